# Sourced by the test scripts. test_env_home HOME readies a throwaway home;
# in_test_env then runs a command in the environment of tests/test-env.txt
# (ctest applies it as well) with that home; the only display is the one
# xvfb-run makes.
test_env_home() {
  mkdir -m 700 "$1/runtime"
  env_unset=(-u DISPLAY -u XAUTHORITY)
  env_set=()
  while IFS= read -r line; do
    case "$line" in
      '' | '#'*) ;;
      'unset '*) env_unset+=(-u "${line#unset }") ;;
      *) env_set+=("${line//@HOME@/$1}") ;;
    esac
  done < tests/test-env.txt
}
in_test_env() { env "${env_unset[@]}" "${env_set[@]}" "$@"; }
