# shellcheck shell=bash
# Sourced by the steps of tests/ci.d/ that hold another build's program to
# the Linux build's tests: the end-to-end executables and the shell tests,
# run against that program through a launcher (qemu-user, Wine).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# install_only_stop: with DRAVOLK_CI_INSTALL_ONLY=1 (tests/run_all.sh's
# install run beside the suites) a step stops once it has installed what
# it needs.
install_only_stop() {
  if [ "${DRAVOLK_CI_INSTALL_ONLY:-}" = 1 ]; then exit 0; fi
}

# second_try COMMAND...: COMMAND, and once more when it fails: Wine on a
# busy machine now and then fails to start a program at all, and a
# failure that is the test's own fails the second time too.
second_try() {
  "$@" && return 0
  echo "-- once more: $*"
  "$@"
}

# ensure_linux_build DIR TARGET...: the Linux build's TARGETs, built when
# the suites have not built them (a step run alone).
ensure_linux_build() {
  local dir=$1 target missing=()
  shift
  for target in "$@"; do
    case $target in
      dravolk | dravolk-unsent) [ -x "$dir/$target" ] || missing+=("$target") ;;
      *) [ -x "$dir/tests/$target" ] || missing+=("$target") ;;
    esac
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "-- Linux build of ${missing[*]}"
  [ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" >/dev/null
  cmake --build "$dir" -j "${jobs:-2}" --target "${missing[@]}" >/dev/null
}

# run_against LINUX_BUILD LOG_DIR FILTER WRAPPER: the Linux build's
# end-to-end executables, with DRAVOLK_TEST_LAUNCHER and DRAVOLK_TEST_PROGRAM
# as the caller exported them and all cases but those of the negative gtest
# FILTER, and every tests/shell/*.sh that runs the program, with WRAPPER as
# DRAVOLK_BINARY. All of them at once: most of their time is waiting for
# the program under its launcher, for robots that sleep and for timeouts,
# and each keeps to a scratch directory of its own. Sets end_to_end_cases
# and shell_scripts to what ran, and prints the SKIP lines of the shell
# tests. Each failure's log is printed, and then it returns 1.
run_against() {
  local linux_build=$1 log_dir=$2 filter=$3 wrapper=$4 name script ran failed=()
  local -A pids=()
  local executables
  executables=$(cat "$linux_build/tests/end_to_end_tests.txt")
  for name in $executables; do
    [ -x "$linux_build/tests/$name" ] || { echo "$linux_build/tests/$name is not built"; return 1; }
    (cd "$linux_build/tests" && exec "./$name" --gtest_filter="-$filter") </dev/null >"$log_dir/$name.log" 2>&1 &
    pids[$name]=$!
  done
  local scripts=()
  for script in tests/shell/*.sh; do
    grep -q 'DRAVOLK_BINARY' "$script" || continue
    name=shell.$(basename "$script" .sh)
    scripts+=("$name")
    DRAVOLK_BINARY="$wrapper" DRAVOLK_SOURCE_DIR="$PWD" DRAVOLK_BUILD_DIR="$linux_build" \
      bash "$script" </dev/null >"$log_dir/$name.log" 2>&1 &
    pids[$name]=$!
  done
  end_to_end_cases=0
  shell_scripts=0
  for name in $executables "${scripts[@]}"; do
    if ! wait "${pids[$name]}"; then
      cat "$log_dir/$name.log"
      failed+=("$name")
    elif [ "${name#shell.}" != "$name" ]; then
      shell_scripts=$((shell_scripts + 1))
      # What a script left out, with its reason, for the run's summary.
      grep '^SKIP: ' "$log_dir/$name.log" || true
    else
      ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log_dir/$name.log")
      echo "   $name: ${ran:-0} cases"
      end_to_end_cases=$((end_to_end_cases + ${ran:-0}))
    fi
  done
  [ "${#failed[@]}" -eq 0 ] || { echo "against $DRAVOLK_TEST_PROGRAM: ${failed[*]} failed"; return 1; }
}

# launcher_wrapper DIR LAUNCHER PROGRAM: DIR/dravolk, a script that runs
# PROGRAM through LAUNCHER, for the shell tests.
launcher_wrapper() {
  mkdir -p "$1"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$2" "$3" >"$1/dravolk"
  chmod +x "$1/dravolk"
}

# whole_executable_cases BUILD: the cases that the last ctest run of BUILD
# ran: of each GoogleTest executable the cases of its last try, of any
# other test one; then each case GoogleTest skipped, with the reason it
# gave, as a "SKIP: " line.
whole_executable_cases() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { test = substr($0, index($0, "Test: ") + 6); seen[test] = 1; next }
    /^\[==========\] [0-9]+ tests? from .* ran\./ { ran[test] = $2 }
    /^\[ RUN      \] / { current = $4; take = 0; next }
    take { reason[current] = $0; take = 0; next }
    /: Skipped$/ { take = 1; next }
    /^\[  SKIPPED \] [A-Za-z_].*\./ { skipped[$4] = test }
    END {
      for (t in seen) total += (t in ran) ? ran[t] : 1
      print total + 0
      for (s in skipped) print "SKIP: " s " (" skipped[s] "): " ((s in reason) ? reason[s] : "no reason given")
    }
  ' "$1"/Testing/Temporary/LastTest*.log
}
