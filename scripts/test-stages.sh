# Sourced by the test scripts after test-env.sh: how each stage of the test
# command configures, builds and runs its tests, so that every script runs
# them alike. KIND is plain, asan (AddressSanitizer and
# UndefinedBehaviorSanitizer) or tsan (ThreadSanitizer).

# The threaded suites ThreadSanitizer runs. The names of parameterised
# suites start with their instantiation's name.
tsan_tests='^((Models|PicturesASecond|Recorders)/)?(Session|Connect|SendRing|RingBuffer|DecodePool|AudioOutTest|AudioEndToEnd|Delivery|Controller|LiveView|Playback|DeviceSession|DdnsLookup|SecondDevice|Mailbox|SiteEditorControlBar|TsanPlanted|Watch|PeerWatch|Steps|DevicePictures)'

# stage_configure KIND DIR
stage_configure() {
  case "$1" in
    plain) cmake -S . -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan) cmake -S . -B "$2" -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BENCH=OFF ;;
    tsan) cmake -S . -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON -DVESK_BENCH=OFF ;;
  esac >/dev/null
}

# stage_build KIND DIR JOBS: what the stage's tests need.
stage_build() {
  if [ "$1" = tsan ]; then
    cmake --build "$2" -j"$3" --target vesk_unit_tests vesk_gui_tests vesk_tsan_mailbox_race
  else
    cmake --build "$2" -j"$3"
  fi
}

# stage_ctest KIND DIR [ctest arguments]: the stage's tests under Xvfb, in
# the environment of tests/test-env.txt. The server does not reset when its
# last client leaves: between two tests a reset refused the next test's
# connection now and then.
stage_ctest() {
  local kind="$1" dir="$2"
  shift 2
  local opts=()
  case "$kind" in
    # A callback or thread that uses a local of a function that has returned
    # is reported at once, rather than reading whatever the stack holds.
    asan) opts=(ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1 UBSAN_OPTIONS=print_stacktrace=1) ;;
    # Any report fails the threaded suites; TsanPlanted passes only when the
    # checker reports the race it plants, under these suppressions.
    tsan)
      opts=("TSAN_OPTIONS=halt_on_error=1 suppressions=$PWD/tests/tsan.supp")
      set -- -R "$tsan_tests" "$@"
      ;;
  esac
  in_test_env env "${opts[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$dir" --output-on-failure "$@"
}
