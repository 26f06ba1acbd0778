#!/usr/bin/env bash
# Runs the links' watch, step and peer-watch tests under ThreadSanitizer
# round after round, each test in a process of its own as CI runs them, and
# counts the runs that failed or hung. Not part of CI: run it by hand after
# a change to liveness, steps or the tests' threads.
#   tests/tsan-soak.sh [rounds] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-20}"
build="${2:-build-tsan}"
# Parameterised suites' names start with their instantiation's name.
pattern='^((Models|PicturesASecond|Recorders)/)?(Watch|WatchQuiet|Steps|StepsAtRate|StepsBothKinds|StepsAsRecordersAre|PlaybackSteps|PeerWatch|DeviceSessionWatch|DevicePictures)\.'

if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON -DVESK_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"${VESK_JOBS:-6}" --target vesk_unit_tests vesk_gui_tests

# The environment of tests/test-env.txt, as scripts/test.sh applies it.
test_home="$(mktemp -d)"
logs="$(mktemp -d)"
trap 'rm -rf "$test_home"' EXIT
source scripts/test-env.sh
test_env_home "$test_home"

failed=0
for round in $(seq 1 "$rounds"); do
  log="$logs/round-$round.log"
  if in_test_env TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
      xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
      ctest --test-dir "$build" --output-on-failure -j4 -R "$pattern" >"$log" 2>&1; then
    echo "round $round: $(grep -o '[0-9]* tests failed out of [0-9]*' "$log")"
  else
    failed=$((failed + 1))
    echo "round $round: FAILED ($log)"
    grep -E '\(Failed\)|\(Timeout\)|\*\*\*' "$log" || true
  fi
done
echo "$((rounds - failed)) of $rounds rounds passed; logs in $logs"
[ "$failed" -eq 0 ]
