#!/usr/bin/env bash
# Builds the program and runs every test: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the extra steps in
# tests/ci.d/ (the cross builds; a fresh Debian 12 root with the quick
# start, the package built and a node run under systemd; the Debian package
# with lintian and its autopkgtest; the Windows build). Ends with a summary
# of what ran: each step's last line, whole, and every skipped test with
# its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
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
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 | tee "$log"
  note "$name" "$since" "$(grep -E 'tests passed' "$log" | tail -n 1)"
  note_skipped "$name" "$dir" "$log"
  rm -f "$log"
}

echo "== plain build"
run_suite plain build
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite sanitizers build-sanitize -DDRAVOLK_SANITIZE=ON

for step in tests/ci.d/*.sh; do
  [ -e "$step" ] || continue
  name=$(basename "$step" .sh)
  echo "== $name"
  since=$SECONDS
  log=$(mktemp)
  bash "$step" build 2>&1 | tee "$log"
  note "$name" "$since" "$(grep -v '^\s*$' "$log" | tail -n 1)"
  # A step names what it leaves out on a line of its own: SKIP: what, why.
  while IFS= read -r line; do skipped+=("$name: ${line#SKIP: }"); done < <(grep '^SKIP: ' "$log" || true)
  rm -f "$log"
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [ "${#skipped[@]}" -gt 0 ]; then
  echo "skipped (${#skipped[@]}):"
  printf '  %s\n' "${skipped[@]}"
else
  echo "skipped: none"
fi
echo "all steps passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
