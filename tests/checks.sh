# Sourced by the shell tests: fail notes a failed check and the test goes on, so
# one run reports every check; the test ends by looking at the count.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
