#!/usr/bin/env bash
# CI step: the Linux cross builds. For 64-bit ARM (unsigned char), 32-bit
# ARM (unsigned char, 32-bit long) and s390x (big-endian) it cross-builds
# dravolk and the unit tests with Debian's cross compilers, runs the unit
# tests under qemu-user, then reruns the end-to-end tests and the shell
# tests of the Linux build against the cross-built dravolk; among them
# same_bytes_test, which holds every byte that a cycle leaves to what the
# Linux build's own program leaves. The three run side by side.
#   usage: tests/ci.d/cross.sh [LINUX_BUILD_DIR] [TRIPLET ...]   (default: build, all three)
set -euo pipefail
started=$SECONDS
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cd "$source_dir"
linux_build=$(realpath -m "${1:-build}")
shift || true
triplets=("$@")
[ "${#triplets[@]}" -gt 0 ] || triplets=(aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu)
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck source=../support/ci_step.sh
source "$source_dir/tests/support/ci_step.sh"

# What readelf says of each target's program, and the qemu-user it needs.
declare -A machine=([aarch64-linux-gnu]="AArch64" [arm-linux-gnueabihf]="ARM" [s390x-linux-gnu]="IBM S/390")
declare -A data=([aarch64-linux-gnu]="little endian" [arm-linux-gnueabihf]="little endian"
                 [s390x-linux-gnu]="big endian")
declare -A class=([aarch64-linux-gnu]=ELF64 [arm-linux-gnueabihf]=ELF32 [s390x-linux-gnu]=ELF64)
declare -A qemu=([aarch64-linux-gnu]=qemu-aarch64 [arm-linux-gnueabihf]=qemu-arm [s390x-linux-gnu]=qemu-s390x)

packages=(qemu-user googletest cmake make)
for triplet in "${triplets[@]}"; do
  [ -n "${qemu[$triplet]:-}" ] || fail "no cross build for $triplet (known: ${!qemu[*]})"
  packages+=("g++-$triplet")
done
# shellcheck source=tests/support/install_missing_packages.sh
source "$source_dir/tests/support/install_missing_packages.sh"
install_missing_packages "${packages[@]}"
install_only_stop

if [ ! -d "$linux_build/tests" ]; then
  echo "-- Linux build for the end-to-end tests"
  cmake -S . -B "$linux_build" >/dev/null
  cmake --build "$linux_build" -j "$jobs"
fi
for name in $(cat "$linux_build/tests/end_to_end_tests.txt") mark_received; do
  [ -x "$linux_build/tests/$name" ] || fail "$linux_build/tests/$name is not built"
done

# The console cases exec the Linux build's own binary, not the program under
# test; the cross build's LinuxHost console cases run its own under qemu-user.
e2e_limits="ConsoleNeverFails.*"

# One target from start to end; its report goes to its log, its summary to
# the file "summary" beside it.
run_target() {
  local triplet=$1
  local build=$source_dir/build-$triplet
  local started_target=$SECONDS phase=$SECONDS times=""
  echo "-- $triplet: cross build"
  # Optimised as a user's build is, but without debug information, which
  # makes the build take twice as long on two cores.
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { cat "$build/build.log"; return 1; }
  # qemu-user with the target's loader and libraries, as the toolchain has it.
  local launcher
  launcher=$(cat "$build/tests/test_launcher.txt")
  times+="build $((SECONDS - phase)) s" phase=$SECONDS
  local header
  header=$("$triplet-readelf" -h "$build/dravolk")
  grep -q "Class: *${class[$triplet]}" <<<"$header" && grep -q "Machine: *${machine[$triplet]}" <<<"$header" &&
    grep -q "Data: .*${data[$triplet]}" <<<"$header" || { echo "$header"; echo "not a $triplet program"; return 1; }

  echo "-- $triplet: unit tests under ${qemu[$triplet]}"
  # One qemu-user start per test executable (tests/cross/cross_tests.cmake).
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 >"$build/ctest.log" 2>&1 ||
    { cat "$build/ctest.log"; return 1; }
  local unit
  { read -r unit; sed "s/^SKIP: /SKIP: $triplet: /"; } < <(whole_executable_cases "$build")
  times+=", unit $((SECONDS - phase)) s" phase=$SECONDS

  echo "-- $triplet: end-to-end and shell tests of the Linux build against its dravolk"
  export DRAVOLK_TEST_LAUNCHER="$launcher" DRAVOLK_TEST_PROGRAM="$build/dravolk"
  launcher_wrapper "$build/wrapper" "$launcher" "$build/dravolk"
  run_against "$linux_build" "$build" "$e2e_limits" "$build/wrapper/dravolk" >"$build/against.log" ||
    { cat "$build/against.log"; return 1; }
  local e2e=$end_to_end_cases shell=$shell_scripts
  times+=", end-to-end and shell $((SECONDS - phase)) s"
  local elapsed=$((SECONDS - started_target))
  echo "   $triplet: ${unit:-0} unit tests under ${qemu[$triplet]}; against its dravolk ${e2e} end-to-end" \
    "cases and shell scripts: ${shell}; in $((elapsed / 60)) min $((elapsed % 60)) s ($times)" >"$build/summary"
}

declare -A pid
for triplet in "${triplets[@]}"; do
  mkdir -p "build-$triplet"
  run_target "$triplet" >"build-$triplet/step.log" 2>&1 &
  pid[$triplet]=$!
done
failed=()
for triplet in "${triplets[@]}"; do
  if wait "${pid[$triplet]}"; then
    grep -E '^(-- |SKIP: )' "build-$triplet/step.log"
    cat "build-$triplet/summary"
  else
    cat "build-$triplet/step.log"
    failed+=("$triplet")
  fi
done
[ "${#failed[@]}" -eq 0 ] || fail "cross builds: ${failed[*]}"

elapsed=$((SECONDS - started))
echo "-- cross: ${triplets[*]} passed their unit tests under qemu-user and the Linux build's end-to-end" \
  "and shell tests; in $((elapsed / 60)) min $((elapsed % 60)) s"
