#!/bin/bash
# Starts of dravolk-cycle that overlap, as cron and binkd's hook start them
# while the last cycle's slow robot still runs, with new mail arriving all
# the while: each cycle's toss brings some, and a mailer outside the cycles
# drops more into the netmail directory. Two starts come at the same
# instant, then a burst. A start while a cycle runs must not wait: it hands
# over (status 3) and the running cycle runs once more at its end. After
# the last start, with no cleanup cycle, every message to VORN must have
# been seen once by every robot configuration and then deleted by K, the
# last arrival too; no other message may be gone; cycles never overlap.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_script=$build_dir/dravolk-cycle
mark_received=$build_dir/tests/mark_received
cycles=${OVERLAP_CYCLES:-6}
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_programs "$build_dir/dravolk-cycle"
need_programs "$mark_received"

mailer=
cleanup() {
  if [ -n "$mailer" ]; then kill "$mailer" 2>/dev/null; wait "$mailer" 2>/dev/null; fi
}
work=$scratch/spool
netmail=$work/netmail
mkdir -p "$netmail" "$scratch/bin"
: >"$scratch/created"
: >"$scratch/seen"
: >"$scratch/events"
: >"$scratch/exits"
echo 0 >"$scratch/counter"

# new_message WHO [Vorn]: one new message with a number never used before
# and a subject that names it; every third to a person, the rest (and one
# asked for as Vorn) to the robot.
# It appears under its name at once (written beside, then renamed), as a
# tosser that writes in place would have it at the latest after the write.
cat >"$scratch/bin/new-message" <<'NEW'
#!/bin/bash
source "$SOURCE_DIR/tests/shell/message_file.sh"
exec 8>>"$SCRATCH/counter.lock"
flock 8
number=$(( $(cat "$SCRATCH/counter") + 1 ))
echo "$number" >"$SCRATCH/counter"
if (( number % 3 == 0 )) && [ "${2:-}" != Vorn ]; then to=Sysop; else to=Vorn; fi
id="id-$number-$1"
write_message "$NETMAIL/.new-$number" "Sender $1" "$to" "$id" 1
mv "$NETMAIL/.new-$number" "$NETMAIL/$number.msg"
echo "$id $to" >>"$SCRATCH/created"
NEW
# The cycle's tosser: notes that a cycle holds the lock, then tosses two.
cat >"$scratch/bin/toss" <<'TOSS'
#!/bin/bash
echo "begin $(date +%s.%N)" >>"$SCRATCH/events"
"$SCRATCH/bin/new-message" toss && "$SCRATCH/bin/new-message" toss
TOSS
cat >"$scratch/bin/scan" <<'SCAN'
#!/bin/bash
echo "end $(date +%s.%N)" >>"$SCRATCH/events"
SCAN
# The slow robot: notes the subject of every listed message under its
# configuration, then marks them Received.
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
source "$SOURCE_DIR/tests/shell/message_file.sh"
sleep 0.3
while IFS= read -r entry; do
  entry=${entry%$'\r'}
  [ "$entry" = NONE ] && continue
  file=$NETMAIL/${entry##*\\}
  echo "${1#-C} $(subject "$file")" >>"$SCRATCH/seen"
done <DV.\$\$\$
sleep 0.3
exec "$MARK_RECEIVED" >/dev/null
ROBOT
chmod +x "$scratch"/bin/*
export SCRATCH=$scratch SOURCE_DIR=$source_dir NETMAIL=$netmail MARK_RECEIVED=$mark_received

run_cycle() {
  DRAVOLK_CYCLE_CONF='' CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2 cf3" FINAL_PASS=K LOCK_WAIT=120 \
    DRAVOLK="$binary" NETMAIL_DIR=netmail WORK_DIR="$work" TOSS="$scratch/bin/toss" SCAN="$scratch/bin/scan" \
    LOG_FILE="$scratch/log" "$cycle_script" 2>>"$scratch/stderr"
  echo "exit $?" >>"$scratch/exits"
}

for _ in 1 2 3 4; do "$scratch/bin/new-message" before; done
# The mailer outside the cycles.
( while :; do "$scratch/bin/new-message" mailer; sleep 0.15; done ) &
mailer=$!

pids=()
launch() {
  echo "launch $(date +%s.%N)" >>"$scratch/events"
  run_cycle &
  pids+=($!)
}
# cron and the hook at the same instant, then starts every 0.4 s.
launch
launch
for _ in $(seq "$cycles"); do
  sleep 0.4
  launch
done
# A burst, as after several sessions in a row.
for _ in 1 2 3 4 5; do launch; done
kill "$mailer"
wait "$mailer" 2>/dev/null
mailer=
# The last arrival, and the start that it brings while a cycle runs.
sleep 0.2
"$scratch/bin/new-message" last Vorn
launch
for pid in "${pids[@]}"; do wait "$pid"; done
handed_over=$(grep -c '^exit 3$' "$scratch/exits")
others=$(grep -vcE '^exit (0|3)$' "$scratch/exits")
[ "$others" -eq 0 ] || fail "$others starts ended with neither 0 nor 3: $(sort "$scratch/exits" | uniq -c | paste -sd ' '); $(cat "$scratch/stderr")"
[ "$handed_over" -gt 0 ] || fail "no start handed over to a running cycle"
[ ! -s "$scratch/stderr" ] || fail "the starts said: $(cat "$scratch/stderr")"
# One cycle at a time: no toss begins before the last cycle's scan ended.
nested=$(sort -k2 -n "$scratch/events" | awk '
  $1 == "begin" { if (running) bad++; running = 1 } $1 == "end" { running = 0 } END { print bad + 0 }')
[ "$nested" -eq 0 ] || fail "$nested cycles began while another ran"
twice=$(sort "$scratch/seen" | uniq -d | wc -l)
[ "$twice" -eq 0 ] || fail "$twice messages were handled twice by one configuration: $(sort "$scratch/seen" | uniq -d | head -3 | paste -sd ,)"
grep -q ' id-[0-9]*-last$' "$scratch/seen" || fail "the last arrival was never given to the robot"

# Launches that came while another cycle held the lock.
overlapping=$(sort -k2 -n "$scratch/events" | awk '
  $1 == "begin" { running++ } $1 == "end" { running-- }
  $1 == "launch" && running > 0 { overlaps++ } END { print overlaps + 0 }')
[ "$overlapping" -gt 0 ] || fail "no cycle was started while another ran"

declare -A present=()
for file in "$netmail"/*.msg; do
  [ -e "$file" ] || continue
  present[$(subject "$file")]=$file
done
to_robot=0 deleted_after_all=0 deleted_early=0 stranded=0 others_kept=0 others_lost=0
while read -r id to; do
  if [ "$to" = Sysop ]; then
    if [ -n "${present[$id]+set}" ]; then others_kept=$((others_kept + 1)); else others_lost=$((others_lost + 1)); fi
    continue
  fi
  to_robot=$((to_robot + 1))
  if [ -n "${present[$id]+set}" ]; then
    stranded=$((stranded + 1))
    echo "stranded: $id, attributes $(attribute_word "${present[$id]}")" >&2
    continue
  fi
  configs=$(awk -v id="$id" '$2 == id { print $1 }' "$scratch/seen" | sort -u | paste -sd ' ')
  if [ "$configs" = "cf1 cf2 cf3" ]; then
    deleted_after_all=$((deleted_after_all + 1))
  else
    deleted_early=$((deleted_early + 1))
    echo "deleted early: $id, seen by '${configs}'" >&2
  fi
done <"$scratch/created"

[ "$deleted_early" -eq 0 ] || fail "$deleted_early messages to VORN were deleted before every configuration had seen them"
[ "$stranded" -eq 0 ] || fail "$stranded messages to VORN were left behind"
[ "$others_lost" -eq 0 ] || fail "$others_lost messages to a person were deleted"
[ "$to_robot" -gt 0 ] && [ "$deleted_after_all" -eq "$to_robot" ] || fail "only $deleted_after_all of $to_robot messages to VORN were handled"
[ ! -e "$work/DV.\$\$\$" ] || fail "a list was left behind"

finish "${#pids[@]} starts, $overlapping while another ran, $handed_over handed over;" \
  "$to_robot messages to VORN: $deleted_after_all deleted after all 3 configurations," \
  "$deleted_early deleted early, $stranded stranded; $others_kept to a person kept, $others_lost lost"
