# shellcheck shell=bash
# Sourced by the shell tests (tests/shell/*.sh) after they have read
# DRAVOLK_SOURCE_DIR: a scratch directory that goes when the test ends
# (after the test's own cleanup, a function named cleanup when it has
# one), the count of failed checks, and the stop for a missing tool or
# program. Also sources message_file.sh.

# shellcheck source=../shell/message_file.sh
source "${DRAVOLK_SOURCE_DIR:?}/tests/shell/message_file.sh"

scratch=$(mktemp -d)
shell_test_exit() {
  if declare -F cleanup >/dev/null; then cleanup; fi
  rm -rf "$scratch"
}
trap shell_test_exit EXIT

# fail TEXT: one failed check, named by the case in $case_name when the
# test sets one; the test goes on to its other checks.
failures=0
case_name=
fail() {
  echo "FAIL${case_name:+ [$case_name]}: $*" >&2
  failures=$((failures + 1))
}

# need_tools TOOL...: when one is not installed the test stops at once:
# skipped (status 77, which ctest counts as a skip) with the reason on its
# own SKIP line, or failed where the whole suite runs and every tool must
# be there (DRAVOLK_REQUIRE_TOOLS=1, set by tests/run_all.sh).
need_tools() {
  local tool package found
  for tool in "$@"; do
    # (bash names a file that cannot run when it finds nothing better.)
    found=$(command -v "$tool") && [ -f "$found" ] && [ -x "$found" ] && continue
    # An ordinary user's PATH lacks the sbin directories, where binkd is.
    if [ -f "/usr/sbin/$tool" ] && [ -x "/usr/sbin/$tool" ] || [ -f "/sbin/$tool" ] && [ -x "/sbin/$tool" ]; then
      PATH=$PATH:/usr/sbin:/sbin
      continue
    fi
    case $tool in
      crashmail | crashwrite | crashmaint) package=crashmail ;;
      groff) package=groff-base ;;
      flock | setsid | setpriv) package=util-linux ;;
      timeout) package=coreutils ;;
      *) package=$tool ;;
    esac
    if [ "${DRAVOLK_REQUIRE_TOOLS:-}" = 1 ]; then
      echo "FAIL: $tool is not installed (Debian package $package); the whole suite needs every tool" >&2
      exit 1
    fi
    echo "SKIP: $tool is not installed (Debian package $package)"
    exit 77
  done
}

# need_programs FILE...: the test stops at once when one is not built.
need_programs() {
  local program
  for program in "$@"; do
    [ -x "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
  done
}

# finish TEXT: the test's last line, "NAME: TEXT; N failures", and its
# status: 0 when no check failed.
finish() {
  echo "$(basename "$0" .sh): $*; $failures failures"
  [ "$failures" -eq 0 ]
}
