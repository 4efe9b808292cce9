#!/usr/bin/env bash
# The cycle's own time: an idle cycle (no mail; the toss, Init and the scan
# are /bin/true, so every step finds nothing) timed against its floor
# (cycle_floor.c) and against the sh program the cycle once was, in pairs
# run one right after the other in alternating order. Prints the medians;
# asserts nothing.
#
# usage: bench/idle_cycle_bench.sh BENCH_BUILD_DIR [PAIRS]
#   BENCH_BUILD_DIR is a build with -DDRAVOLK_BENCH=ON (it holds
#   dravolk-cycle, bench/child_runner and bench/cycle_floor). The sh program
#   is taken from this clone's history (DRAVOLK_SH_CYCLE names another copy);
#   without it, its column is left out.
set -euo pipefail
build=$(cd "${1:?usage: idle_cycle_bench.sh BENCH_BUILD_DIR [PAIRS]}" && pwd)
pairs=${2:-31}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
runner=$build/bench/child_runner
floor=$build/bench/cycle_floor
cycle=$build/dravolk-cycle
for needed in "$runner" "$floor" "$cycle"; do
  [ -x "$needed" ] || { echo "idle_cycle_bench: $needed is missing: build with -DDRAVOLK_BENCH=ON" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

sh_cycle=${DRAVOLK_SH_CYCLE:-}
if [ -z "$sh_cycle" ] && git -C "$source_dir" cat-file -e de25e63:src/cycle/dravolk-cycle.sh 2>/dev/null; then
  sh_cycle=$scratch/dravolk-cycle.sh
  git -C "$source_dir" show de25e63:src/cycle/dravolk-cycle.sh >"$sh_cycle"
  chmod 755 "$sh_cycle"
fi

# One tree per program, so that neither meets the other's files.
settings_for() {
  local tree=$scratch/$1
  mkdir -p "$tree/work/netmail"
  : >"$tree/cycle.conf"
  printf '%s\n' PATH=/usr/sbin:/usr/bin:/sbin:/bin DRAVOLK_CYCLE_CONF="$tree/cycle.conf" \
    WORK_DIR="$tree/work" NETMAIL_DIR="$tree/work/netmail" LOG_FILE="$tree/cycle.log" \
    TOSS=/bin/true SCAN=/bin/true ROBOT=/bin/true ROBOT_CONFIGS=cf1 DRAVOLK=/bin/true \
    CLEAR_SENT_AFTER_TOSS=no SYSLOG=no MIN_FREE_KB=0 TOSS_BUSY_FILE=
}
mapfile -t cpp_env < <(settings_for cpp)
mapfile -t sh_env < <(settings_for sh)
mkdir -p "$scratch/floor/work"

time_cycle() { env -i "${cpp_env[@]}" "$runner" -1 "$scratch/cpp" "$cycle"; }
time_sh() { env -i "${sh_env[@]}" "$runner" -1 "$scratch/sh" /bin/sh "$sh_cycle"; }
time_floor() { "$runner" -1 "$scratch/floor" "$floor" "$scratch/floor/work" "$scratch/floor/cycle.log" 3 /bin/true; }

# wall seconds of one run; a run that fails stops the bench.
wall_of() {
  local line
  line=$("$@")
  set -- $line
  [ "$4" = 0 ] || { echo "idle_cycle_bench: a run ended with $4" >&2; exit 1; }
  echo "$1"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm the caches once.
wall_of time_cycle >/dev/null
wall_of time_floor >/dev/null
[ -z "$sh_cycle" ] || wall_of time_sh >/dev/null

: >"$scratch/cpp.times" >"$scratch/floor.times" >"$scratch/sh.times" >"$scratch/floor.ratios" >"$scratch/sh.ratios"
# run_pair PAIR OTHER: the cycle and OTHER (floor or sh) one after the other,
# the cycle first in even pairs; their times and the cycle's over OTHER's kept.
run_pair() {
  local pair=$1 other=$2 cycle_time other_time
  if ((pair % 2 == 0)); then
    cycle_time=$(wall_of time_cycle); other_time=$(wall_of "time_$other")
  else
    other_time=$(wall_of "time_$other"); cycle_time=$(wall_of time_cycle)
  fi
  echo "$cycle_time" >>"$scratch/cpp.times"
  echo "$other_time" >>"$scratch/$other.times"
  awk -v c="$cycle_time" -v o="$other_time" 'BEGIN { print c / o }' >>"$scratch/$other.ratios"
}
for ((pair = 0; pair < pairs; pair++)); do
  run_pair "$pair" floor
  [ -z "$sh_cycle" ] || run_pair "$pair" sh
done

ms() { awk '{ printf "%.2f ms", $1 * 1000 }'; }
echo "idle cycle, $pairs pairs each, medians of wall time:"
echo "  dravolk-cycle:     $(median <"$scratch/cpp.times" | ms)"
echo "  floor (C):         $(median <"$scratch/floor.times" | ms)"
echo "  cycle over floor:  $(median <"$scratch/floor.ratios")"
if [ -n "$sh_cycle" ]; then
  echo "  sh program:        $(median <"$scratch/sh.times" | ms)"
  echo "  cycle over sh:     $(median <"$scratch/sh.ratios")"
else
  echo "  sh program:        not measured (no copy of it: set DRAVOLK_SH_CYCLE)"
fi
