#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build under
# Xvfb, the suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
# the threaded tests with ThreadSanitizer, then every fuzz target for a short
# while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs="$(nproc)"
summary="$(mktemp)"
test_home="$(mktemp -d)"
trap 'rm -rf "$summary" "$test_home"' EXIT

# Tests run in the environment of tests/test-env.txt with a throwaway home;
# each stage as scripts/test-stages.sh says.
source scripts/test-env.sh
source scripts/test-stages.sh
test_env_home "$test_home"

# Runs a stage's tests and keeps their count of passed tests.
run_ctest() {
  stage_ctest "$@" | tee -a "$summary"
  return "${PIPESTATUS[0]}"
}

echo "== build and test"
stage_configure plain build
# Everything configure found must come from deps.sh or the base system.
bash scripts/check-deps.sh build
stage_build plain build "$jobs"
run_ctest plain build -j4

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
stage_configure asan build-asan
stage_build asan build-asan "$jobs"
run_ctest asan build-asan -j4

echo "== LeakSanitizer at the window's exit"
# The window tests again with leak detection, over their whole process.
in_test_env xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash tests/lsan-exit-check.sh build-asan

echo "== ThreadSanitizer"
stage_configure tsan build-tsan
stage_build tsan build-tsan "$jobs"
run_ctest tsan build-tsan -j4

echo "== fuzz targets"
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVESK_FUZZ=ON -DVESK_GUI=OFF -DVESK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
bash scripts/check-deps.sh build-fuzz
fuzz_targets=$(cat build-fuzz/tests/fuzz/targets.txt)
cmake --build build-fuzz -j"$jobs" --target $fuzz_targets
fuzz_seconds="${VESK_FUZZ_SECONDS:-30}"
for t in $fuzz_targets; do
  name="${t#fuzz_}"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  seeds=""
  [ -d "tests/fuzz/corpus/$name" ] && seeds="tests/fuzz/corpus/$name"
  dict=""
  [ -f "tests/fuzz/$name.dict" ] && dict="-dict=tests/fuzz/$name.dict"
  echo "-- $t for ${fuzz_seconds}s"
  # Leaks are looked for once, over the corpus the run leaves, rather than
  # after every input that allocated more than it freed.
  in_test_env "./build-fuzz/tests/fuzz/$t" -max_total_time="$fuzz_seconds" -detect_leaks=0 -rss_limit_mb=4096 \
    $dict "$work" $seeds
  echo "-- $t: leak check over its corpus"
  in_test_env "./build-fuzz/tests/fuzz/$t" -runs=0 -rss_limit_mb=4096 "$work" $seeds
done

passed=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\).*/\1/p' "$summary" | awk '{ s += $1 } END { print s + 0 }')
echo "total: ${passed:-0} passed, 0 failed"
