#!/usr/bin/env bash
# Builds the program and runs every test: a plain build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the extra steps in
# tests/ci.d/ (the package, the Windows build, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" > /dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== plain build"
run_suite build
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite build-sanitize -DDRAVOLK_SANITIZE=ON

for step in tests/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== $(basename "$step" .sh)"
  bash "$step" build
done
echo "== all tests passed"
