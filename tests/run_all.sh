#!/usr/bin/env bash
# Builds the program and runs every test: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the extra steps in
# tests/ci.d/ (the cross builds, the quick start in a fresh root, the
# Debian package, the Windows build). Ends with a summary of what ran.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS
summary=()

# Each step's last line that reads as its own summary, with its time.
note() {
  local name=$1 since=$2 line=$3
  summary+=("$(printf '%-14s %4d s  %s' "$name" $((SECONDS - since)) "$line")")
}

run_suite() {
  local name=$1 dir=$2; shift 2
  local since=$SECONDS log
  log=$(mktemp)
  cmake -S . -B "$dir" "$@" > /dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 | tee "$log"
  note "$name" "$since" "$(grep -E 'tests passed' "$log" | tail -n 1)"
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
  note "$name" "$since" "$(grep -v '^\s*$' "$log" | tail -n 1 | cut -c1-160)"
  rm -f "$log"
done

echo "== summary"
printf '%s\n' "${summary[@]}"
echo "all steps passed in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
