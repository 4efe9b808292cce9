#!/usr/bin/env bash
# Builds the program and runs every test: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the extra steps in
# tests/ci.d/ (the cross builds; a fresh Debian 12 root with the quick
# start, the package built and a node run under systemd; the Debian package
# with lintian and its autopkgtest; the release; the Windows build). What
# waits on the network or leaves a core idle runs beside the rest (below).
# Ends with a summary of what ran: each step's last line, whole, with its
# time, and every skipped test with its reason.
# What it installs and changes on the machine is listed at the top of
# docs/TESTING.md; it refuses to start where the dravolk package is.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=support/suite_refusal.sh
source tests/support/suite_refusal.sh
refuse_where_dravolk_is_installed
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
summary=()
skipped=()

# Each step's last line that reads as its own summary, with its time, whole.
note() {
  local name=$1 since=$2 line=$3
  summary+=("$(printf '%-14s %4d s  %s' "$name" $((SECONDS - since)) "$line")")
}

# The tests that ctest skipped in a suite, each with the reason it gave:
# the line after GoogleTest's "Skipped", or a shell test's own SKIP line.
note_skipped() {
  local suite=$1 dir=$2 log=$3 name reason
  while IFS= read -r name; do
    reason=$(awk -v want="$name" '
      /^[0-9]+\/[0-9]+ Test: / { block = (substr($0, index($0, "Test: ") + 6) == want); take = 0; next }
      !block { next }
      /^<end of output>/ { block = 0; next }
      take { print; exit }
      /: Skipped$/ { take = 1; next }
      /^(SKIP|Skip|skip)/ { print; exit }
    ' "$dir"/Testing/Temporary/LastTest*.log 2>/dev/null | head -n 1)
    skipped+=("$suite: $name: ${reason:-no reason given}")
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
}

run_suite() {
  local name=$1 dir=$2; shift 2
  local since=$SECONDS log
  log=$(mktemp)
  cmake -S . -B "$dir" "$@" > /dev/null
  cmake --build "$dir" -j "$jobs"
  # Every outside tool is installed here: a test that misses one fails
  # instead of skipping.
  DRAVOLK_REQUIRE_TOOLS=1 ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 | tee "$log"
  note "$name" "$since" "$(grep -E 'tests passed' "$log" | tail -n 1)"
  note_skipped "$name" "$dir" "$log"
  rm -f "$log"
}

# While the suites compile, the steps' packages are installed and the fresh
# root's base system is made: each step run with DRAVOLK_CI_INSTALL_ONLY=1
# installs what it needs and stops (their apt runs one after another, the
# fresh root's debootstrap beside them). Its output joins the log before
# the first step, and its failure fails the run there.
prepared=$(mktemp -d)
export DRAVOLK_CI_PREPARED=$prepared
trap 'wait "$prepare_pid" 2>/dev/null; rm -rf "$prepared"' EXIT
prepare() {
  local step status=0 beside= made
  DRAVOLK_CI_INSTALL_ONLY=1 bash tests/ci.d/fresh_root.sh build >"$prepared/fresh_root.log" 2>&1 &
  beside=$!
  for step in tests/ci.d/*.sh; do
    [ "$step" != tests/ci.d/fresh_root.sh ] || continue
    echo "-- $(basename "$step" .sh)"
    DRAVOLK_CI_INSTALL_ONLY=1 bash "$step" build ||
      { made=$?; echo "FAIL: installing what $step needs (it ended with status $made; its reason above)"; status=1; }
  done
  echo "-- fresh_root"
  made=0
  wait "$beside" || made=$?
  cat "$prepared/fresh_root.log"
  if [ "$made" -ne 0 ]; then
    # Its own reason is above; a step that stopped without one still names its status.
    echo "FAIL: the fresh root's base system (tests/ci.d/fresh_root.sh with DRAVOLK_CI_INSTALL_ONLY=1" \
      "ended with status $made)"
    [ -s "$prepared/fresh_root.log" ] || echo "   it printed nothing"
    status=1
  fi
  echo "$((SECONDS - prepare_started))" >"$prepared/seconds"
  return "$status"
}
prepare_started=$SECONDS
prepare >"$prepared/prepare.log" 2>&1 &
prepare_pid=$!

# Optimised as the default build is, with line tables only for the debug
# information: a sanitizer's report still names file and line, and the
# compiler spends a third less time (half the sanitizer build's time went
# to full debug information).
line_tables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
echo "== plain build"
run_suite plain build "${line_tables[@]}"
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite sanitizers build-sanitize -DDRAVOLK_SANITIZE=ON "${line_tables[@]}"

echo "== prepare (beside the suites)"
prepare_status=0
wait "$prepare_pid" || prepare_status=$?
cat "$prepared/prepare.log"
[ "$prepare_status" -eq 0 ] || { echo "FAIL: the installs for the steps (above)"; exit 1; }
summary+=("$(printf '%-14s %4d s  %s' prepare "$(cat "$prepared/seconds")" \
  "the steps' packages installed and the fresh root's base system made, beside the suites")")

# Two steps run beside others, where those leave a core idle: the fresh
# root, which waits mostly on Debian's mirror, from the first step on; the
# release, which builds, beside the Windows steps, whose tests under Wine
# run one program after another (and which give Wine's rare failure to
# start a program under load a second try). Each starts with the step named first
# and is waited for at the step named second (its own place, or the end);
# its output and its line in the summary (with the time it took) come
# there.
declare -A beside_from=([fresh_root]=cross [release]=windows) beside_until=([fresh_root]=fresh_root [release]=end)
declare -A beside_pid=() beside_since=()
start_beside() {
  local name
  for name in "${!beside_from[@]}"; do
    [ "${beside_from[$name]}" = "$1" ] && [ -e "tests/ci.d/$name.sh" ] || continue
    beside_since[$name]=$SECONDS
    (
      status=0
      bash "tests/ci.d/$name.sh" build >"$prepared/$name.log" 2>&1 || status=$?
      echo "$((SECONDS - beside_since[$name]))" >"$prepared/$name.seconds"
      exit "$status"
    ) &
    beside_pid[$name]=$!
  done
}
# finish_beside UNTIL: waits for each step that is to end by UNTIL, shows
# its output and notes its line.
finish_beside() {
  local name status log
  for name in "${!beside_pid[@]}"; do
    [ "${beside_until[$name]}" = "$1" ] || continue
    echo "== $name (beside the other steps since $((SECONDS - beside_since[$name])) s)"
    status=0
    wait "${beside_pid[$name]}" || status=$?
    log=$prepared/$name.log
    cat "$log"
    [ "$status" -eq 0 ] || exit "$status"
    summary+=("$(printf '%-14s %4d s  %s' "$name" "$(cat "$prepared/$name.seconds")" \
      "$(grep -v '^\s*$' "$log" | tail -n 1)")")
    note_step_skips "$name" "$log"
  done
}
# A step names what it leaves out on a line of its own: SKIP: what, why.
note_step_skips() {
  local line
  while IFS= read -r line; do skipped+=("$1: ${line#SKIP: }"); done < <(grep '^SKIP: ' "$2" || true)
}
trap 'wait "$prepare_pid" "${beside_pid[@]}" 2>/dev/null; rm -rf "$prepared"' EXIT

for step in tests/ci.d/*.sh; do
  [ -e "$step" ] || continue
  name=$(basename "$step" .sh)
  finish_beside "$name"
  start_beside "$name"
  [ -z "${beside_from[$name]:-}" ] || continue
  echo "== $name"
  since=$SECONDS
  log=$(mktemp)
  bash "$step" build 2>&1 | tee "$log"
  note "$name" "$since" "$(grep -v '^\s*$' "$log" | tail -n 1)"
  note_step_skips "$name" "$log"
  rm -f "$log"
done
finish_beside end

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ "${#skipped[@]}" -gt 0 ]; then
  echo "skipped (${#skipped[@]}):"
  printf '  %s\n' "${skipped[@]}"
else
  echo "skipped: none"
fi
echo "all steps passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
