#!/usr/bin/env bash
# Long fuzz runs: builds the libFuzzer targets with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer on), runs every target at once for the
# given seconds (600 by default) from its kept corpus, then merges what the
# run found back into tests/fuzz/corpus/<target>, minimised, with any crash.
# CI does not run this; it replays the kept corpus (ctest -R fuzz_replay).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_pending_list fuzz_name_check fuzz_message_number fuzz_message_header)

CC=clang CXX=clang++ cmake -S . -B "$build" -DDRAVOLK_FUZZ=ON > /dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" > /dev/null

# Longer than the 4096 bytes the list reader reads ahead; longer than the
# 129 characters of a name; the files of 0 to 400 bytes of the header target.
max_len() {
  case $1 in
    fuzz_pending_list) echo 9000 ;;
    fuzz_name_check) echo 300 ;;
    fuzz_message_number) echo 64 ;;
    fuzz_message_header) echo 400 ;;
  esac
}

for target in "${targets[@]}"; do
  work=$build/fuzz-work/$target
  rm -rf "$work"
  mkdir -p "$work/found" "$work/artifacts"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/found" "tests/fuzz/corpus/$target" > "$work/log" 2>&1 &
done
status=0
wait || status=$?

for target in "${targets[@]}"; do
  work=$build/fuzz-work/$target
  kept=tests/fuzz/corpus/$target
  mkdir -p "$work/merged"
  "$build/tests/fuzz/$target" -merge=1 -max_len="$(max_len "$target")" "$work/merged" "$kept" "$work/found" \
    > "$work/merge.log" 2>&1
  for crash in "$work"/artifacts/*; do
    [ -e "$crash" ] && cp "$crash" "$work/merged/" && status=1
  done
  rm -rf "$kept"
  mv "$work/merged" "$kept"
  echo "$target: $(grep -c . <(ls "$kept")) inputs kept"
  grep -E $'^#[0-9]+\tDONE|stat::number_of_executed_units' "$work/log" || true
  ls "$work/artifacts"
done
exit $status
