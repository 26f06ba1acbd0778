#!/usr/bin/env bash
# Runs the test command's stages side by side, with more tests at once than
# the machine has cores, as on a busy laptop or a shared runner: each round
# the plain stage at -j16 beside the ThreadSanitizer stage at -j12, then the
# plain stage beside the AddressSanitizer and UndefinedBehaviorSanitizer
# stage at -j12. Each stage runs as scripts/test.sh runs it (its
# environment, Xvfb); one that outlives VESK_STAGE_LIMIT seconds (default
# 2400) counts as hung. Builds the trees first (incrementally). Not part of
# CI: run it by hand after a change to timing, liveness or the tests'
# threads.
#   tests/busy-machine.sh [rounds] [plain build] [asan build] [tsan build]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
plain="${2:-build}"
asan="${3:-build-asan}"
tsan="${4:-build-tsan}"
limit="${VESK_STAGE_LIMIT:-2400}"
jobs="${VESK_JOBS:-$(nproc)}"

source scripts/test-env.sh
source scripts/test-stages.sh
for stage in "plain $plain" "asan $asan" "tsan $tsan"; do
  set -- $stage
  [ -f "$2/CMakeCache.txt" ] || stage_configure "$1" "$2"
  echo "building $2"
  stage_build "$1" "$2" "$jobs" >/dev/null
done

logs="$(mktemp -d)"
homes="$(mktemp -d)"
trap 'rm -rf "$homes"' EXIT

# stage NAME KIND DIR JOBS: runs a stage in the background, in a home of its
# own, within the limit; its log is $logs/NAME.log, its result NAME.rc.
stage() {
  local name="$1" kind="$2" dir="$3" j="$4"
  mkdir -p "$homes/$name"
  (
    start=$(date +%s)
    rc=0
    timeout --kill-after=30 "$limit" bash -c '
      source scripts/test-env.sh
      source scripts/test-stages.sh
      test_env_home "$1"
      stage_ctest "$2" "$3" -j"$4"' _ "$homes/$name" "$kind" "$dir" "$j" >"$logs/$name.log" 2>&1 || rc=$?
    echo "$rc $(($(date +%s) - start))" >"$logs/$name.rc"
  ) &
}

# Says how a stage ended: passed, failed with the tests that failed, or hung.
report() {
  local name="$1" rc secs
  read -r rc secs <"$logs/$name.rc"
  local counts
  counts=$(grep -o '[0-9]* tests failed out of [0-9]*' "$logs/$name.log" || true)
  if [ "$rc" -eq 0 ]; then
    echo "  $name: passed in ${secs}s ($counts)"
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "  $name: HUNG, stopped after ${secs}s"
  else
    echo "  $name: FAILED in ${secs}s ($counts)"
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$logs/$name.log" | sed 's/^/    /' || true
  fi
  return "$rc"
}

failed=0
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  ok=1
  for pair in "tsan $tsan" "asan $asan"; do
    set -- $pair
    stage "r$round-plain-beside-$1" plain "$plain" 16
    # Two displays started at the same moment may pick the same number.
    sleep 3
    stage "r$round-$1" "$1" "$2" 12
    wait
    report "r$round-plain-beside-$1" || ok=0
    report "r$round-$1" || ok=0
  done
  [ "$ok" -eq 1 ] || failed=$((failed + 1))
done
echo "$((rounds - failed)) of $rounds rounds passed; logs in $logs"
[ "$failed" -eq 0 ]
