#!/bin/bash
# Runs dravolk-cycle over netmail that Debian's crashmail tossed, with a
# stand-in robot that marks the listed messages Received, and checks the
# order of the steps, their exit codes and every byte of every message.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_script=$build_dir/dravolk-cycle
fixture=$source_dir/tests/support/crashmail_fixture.sh
mark_received=$build_dir/tests/mark_received
unsent=$build_dir/dravolk-unsent
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_programs "$build_dir/dravolk-cycle"
need_tools crashmail crashwrite
need_programs "$mark_received"

# The stand-ins, written once. Each logs one line per call to $STEP_LOG.
mkdir "$scratch/bin"
# The tosser: imports the netmails named in $TOSS_NAMES (one per line) with
# crashmail, then keeps a copy of the netmail directory as it was tossed.
cat >"$scratch/bin/toss" <<'TOSS'
#!/bin/bash
set -e
mapfile -t names <"$TOSS_NAMES"
bash "$FIXTURE" --unsent "$NETMAIL_HOST_DIR" "${names[@]}" >/dev/null
cp -a "$NETMAIL_HOST_DIR/." "$TOSSED_COPY"
echo toss >>"$STEP_LOG"
TOSS
# The same toss with crashmail's own Sent mark left on.
cat >"$scratch/bin/toss-sent" <<'TOSS'
#!/bin/bash
set -e
mapfile -t names <"$TOSS_NAMES"
bash "$FIXTURE" "$NETMAIL_HOST_DIR" "${names[@]}" >/dev/null
cp -a "$NETMAIL_HOST_DIR/." "$TOSSED_COPY"
echo toss >>"$STEP_LOG"
TOSS
# crashmail without its configuration, which ends with 10.
cat >"$scratch/bin/toss-fails" <<'TOSS'
#!/bin/bash
echo toss >>"$STEP_LOG"
exec crashmail SETTINGS "$NETMAIL_HOST_DIR/../no-such.prefs" TOSS
TOSS
# The robot: notes its configuration and which messages are Received when it
# starts, keeps the list it was given, marks the listed messages, and then
# makes $ROBOT_MAKES_READ_ONLY read-only when that is set. $ROBOT_FAULT makes
# it fail on its first run: exit 1 or be killed before it marks anything,
# exit 3 after marking, or remove the list.
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
received=()
for message in "$NETMAIL_HOST_DIR"/*.msg; do
  low=$(od -An -tu1 -j186 -N1 "$message" | tr -d ' ')
  if (( low & 4 )); then received+=("$(basename "$message" .msg)"); fi
done
runs=$(grep -c '^robot' "$STEP_LOG")
cp DV.\$\$\$ "$LISTS_SEEN/$((runs + 1))"
echo "robot $* received:${received[*]}" >>"$STEP_LOG"
if [ "$runs" -eq 0 ]; then
  case ${ROBOT_FAULT:-} in
    exit1) exit 1 ;;
    kill) kill -KILL $$ ;;
  esac
fi
"$MARK_RECEIVED" >/dev/null || exit
if [ -n "${ROBOT_MAKES_READ_ONLY:-}" ]; then chmod a-w "$NETMAIL_HOST_DIR/$ROBOT_MAKES_READ_ONLY"; fi
if [ "$runs" -eq 0 ]; then
  case ${ROBOT_FAULT:-} in
    exit3) exit 3 ;;
    drop-list) rm DV.\$\$\$ ;;
  esac
fi
exit 0
ROBOT
cat >"$scratch/bin/scan" <<'SCAN'
#!/bin/bash
echo scan >>"$STEP_LOG"
SCAN
# Dravolk itself, logged with its pass letter and exit code. With
# DRAVOLK_FAULT=tweek-term its first Tweek is ended by SIGTERM.
cat >"$scratch/bin/dravolk" <<'DRAVOLK'
#!/bin/bash
if [ "${DRAVOLK_FAULT:-}" = tweek-term ] && [ "${1:0:1}" = T ]; then
  echo "T=143" >>"$STEP_LOG"
  kill -TERM $$
fi
"$DRAVOLK_BINARY" "$@"
code=$?
echo "${1:0:1}=$code" >>"$STEP_LOG"
exit "$code"
DRAVOLK
chmod +x "$scratch"/bin/*

cat >"$scratch/bin/scan-fails" <<'SCAN'
#!/bin/bash
echo scan >>"$STEP_LOG"
exit 10
SCAN
chmod +x "$scratch"/bin/*

# The bytes a message must have: "same" as tossed, "received" as tossed with
# bit value 4 of the attribute word set, "unsent" with bit value 8 cleared,
# "unsent-received" both, or "gone".
check_message() {
  local number=$1 state=$2 file=$case_dir/spool/netmail/$1.msg tossed=$case_dir/tossed/$1.msg
  local set_bits=0 clear_bits=0
  case $state in
    gone)
      [ ! -e "$file" ] || fail "$number.msg should be deleted"
      return ;;
    same) ;;
    received) set_bits=4 ;;
    unsent) clear_bits=8 ;;
    unsent-received) set_bits=4 clear_bits=8 ;;
  esac
  cp "$tossed" "$case_dir/expected"
  local low
  low=$(od -An -tu1 -j186 -N1 "$tossed" | tr -d ' ')
  printf "\\$(printf '%03o' $(((low | set_bits) & ~clear_bits & 255)))" |
    dd of="$case_dir/expected" bs=1 seek=186 conv=notrunc status=none
  if [ ! -f "$file" ]; then
    fail "$number.msg is missing"
  elif ! cmp -s "$file" "$case_dir/expected"; then
    fail "$number.msg should be $state; bytes differ at: $(cmp -l "$file" "$case_dir/expected" | head -5 | tr '\n' ' ')"
  fi
}

# Before each case the netmail directory holds two messages from earlier
# cycles, both to the robot: 2.msg as crashmail leaves it (Sent), 3.msg
# marked Received by the robot. The toss then brings 4.msg to 7.msg (for
# "others" only 4.msg and 5.msg), none of them Sent unless the toss is
# toss-sent.
mixed_toss=$'Vorn\nSysop\n vorn \nVORN BOT'
others_toss=$'Sysop\nVORN BOT'
cycle_r="toss;I=1;robot -Ccf1 received:3;T=1;robot -Ccf2 received:3;T=1;robot -Ccf3 received:3;R=1;scan"
cycle_k="toss;I=1;robot -Ccf1 received:3;T=1;robot -Ccf2 received:3;K=1;scan"
untouched="same same same same same same"
stopped="the final pass did not run; the next start resumes at this step"

# name | toss | netmail dir given to Init | robot | configs | final pass |
#   read-only after the robot | settings (, between them) | exit |
#   what standard error says | steps | messages 2..7 | the robot's list | DV.$$$ after
cases=(
  "cycle ending with R|mixed|abs|robot|cf1 cf2 cf3|R|||0||$cycle_r|same same received same received same|6 4|gone"
  "cycle ending with K|mixed|rel|robot|cf1 cf2|K|||0||$cycle_k|same same gone same gone same|6 4|gone"
  "one configuration, no Tweek|mixed|abs|robot|cf1|R|||0||toss;I=1;robot -Ccf1 received:3;R=1;scan|same same received same received same|6 4|gone"
  "nothing for the robot|others|abs|robot|cf1 cf2|K|||0||toss;I=0;scan|same same same same||NONE"
  "an idle cycle logs two lines|others|abs|robot|cf1 cf2|K||QUIET|0||toss;I=0;scan|same same same same||NONE"
  "a robot status in ROBOT_OK|mixed|rel|robot|cf1 cf2|K||ROBOT_FAULT=exit3,ROBOT_OK=0 3|0||$cycle_k|same same gone same gone same|6 4|gone"
  "crashmail's Sent mark left on|mixed-sent|abs|robot|cf1 cf2|K|||0||toss;I=0;scan|$untouched||NONE"
  "crashmail's Sent mark cleared after the toss|mixed-sent|abs|robot|cf1 cf2|R||UNSENT,CLEAR_SENT_AFTER_TOSS=yes,NODE_ADDRESSES=2:280/1|0||toss;I=1;robot -Ccf1 received:3;T=1;robot -Ccf2 received:3;R=1;scan|unsent-received same unsent-received same unsent-received same|6 4 2|gone"
  "the toss fails|fails|abs|robot|cf1 cf2|K|||1|stopped: toss ended with status 10 (not in TOSS_OK (0)); $stopped|toss;scan|same same||absent"
  "no such netmail directory|mixed|missing|robot|cf1 cf2|K||MISSING|2|NETMAIL_DIR is refused: @MISSING@: not found||same same||absent"
  "the robot cannot be run|mixed|abs|no-such-robot|cf1 cf2|K|||1|stopped: robot 1 (cf1) ended with status 127 (not found); $stopped|toss;I=1;scan|$untouched|6 4|listed"
  "the robot exits 1|mixed|abs|robot|cf1 cf2|K||ROBOT_FAULT=exit1|1|stopped: robot 1 (cf1) ended with status 1 (not in ROBOT_OK (0)); $stopped|toss;I=1;robot -Ccf1 received:3;scan|$untouched|6 4|listed"
  "the robot is killed by SIGKILL|mixed|abs|robot|cf1 cf2|K||ROBOT_FAULT=kill|1|stopped: robot 1 (cf1) ended with status 137 (ended by signal SIGKILL); $stopped|toss;I=1;robot -Ccf1 received:3;scan|$untouched|6 4|listed"
  "a Tweek killed by SIGTERM|mixed|abs|robot|cf1 cf2|K||DRAVOLK_FAULT=tweek-term|1|stopped: Tweek before robot 2 ended with status 143 (ended by signal SIGTERM); $stopped|toss;I=1;robot -Ccf1 received:3;T=143;scan|same same received same received same|6 4|listed"
  "Tweek fails on a read-only message|mixed|abs|robot|cf1 cf2|K|4.msg||1|stopped: Tweek before robot 2 ended with status 255 (a Dravolk failure; its number is in the log); $stopped|toss;I=1;robot -Ccf1 received:3;T=255;scan|same same received same same same|6 4|listed"
  "the list is gone before a Tweek|mixed|abs|robot|cf1 cf2|K||ROBOT_FAULT=drop-list|1|stopped: Tweek before robot 2 ended with status 0 (the list DV.\$\$\$ is gone); $stopped|toss;I=1;robot -Ccf1 received:3;T=0;scan|same same received same received same|6 4|absent"
  "the scan fails after the final pass|mixed|abs|robot|cf1 cf2|K||SCAN=scan-fails|1|stopped: scan ended with status 10 (not in TOSS_OK (0)); the final pass had run; the next start resumes at this step|$cycle_k|same same gone same gone same|6 4|gone"
  "others can write the netmail directory|mixed|abs|robot|cf1 cf2|K||WORLD_WRITABLE|2|NETMAIL_DIR is refused: @NETMAIL@: writable by group or others (mode 757)||same same||absent"
  "a process that is no cycle holds the lock|mixed|abs|robot|cf1 cf2|K||HOLD_LOCK,LOCK_WAIT=1|75|@WORK@/dravolk-cycle.lock has been held for 1 seconds by pid @HOLDER@ (sleep 60), which is not a running cycle; this start stops without touching anything||same same||absent"
)

case_number=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name toss netmail_arg robot configs final_pass read_only settings \
    expected_exit expected_stop expected_steps expected_messages expected_selection expected_list <<<"$row"
  case_number=$((case_number + 1))
  # dravolk-unsent learns --address on its own branch; until then the
  # case that needs it is left out.
  if [[ $settings == *UNSENT* ]] && ! "$unsent" --help 2>&1 | grep -q -e --address; then
    echo "cycle_script: skipped [$case_name]: $unsent does not take --address yet"
    continue
  fi
  case_dir=$scratch/case$case_number
  mkdir -p "$case_dir/spool" "$case_dir/tossed" "$case_dir/lists"
  netmail=$case_dir/spool/netmail

  bash "$fixture" "$netmail" "VORN" >/dev/null || { fail "crashmail did not build the netmail"; continue; }
  bash "$fixture" --unsent "$netmail" "Vorn" >/dev/null || { fail "crashmail did not build the netmail"; continue; }
  (cd "$netmail" && "$mark_received" 3.msg >/dev/null) || { fail "3.msg could not be marked"; continue; }
  cp -a "$netmail/." "$case_dir/tossed"
  toss_command=$scratch/bin/toss
  case $toss in
    mixed) printf '%s\n' "$mixed_toss" >"$case_dir/toss_names" ;;
    mixed-sent) printf '%s\n' "$mixed_toss" >"$case_dir/toss_names"; toss_command=$scratch/bin/toss-sent ;;
    others) printf '%s\n' "$others_toss" >"$case_dir/toss_names" ;;
    fails) toss_command=$scratch/bin/toss-fails ;;
  esac

  # The DOS form of the netmail directory, as Init writes it into DV.$$$.
  case $netmail_arg in
    abs) init_dir=$netmail; dos_dir=${netmail^^} ;;
    rel) init_dir=netmail; dos_dir=NETMAIL ;;
    missing) init_dir=$case_dir/spool/nonexistent; dos_dir= ;;
  esac
  expected_listing=
  for number in $expected_selection; do expected_listing+="$dos_dir\\$number.msg"$'\r\n'; done

  extra=(SCAN="$scratch/bin/scan" LOG_LEVEL=verbose)
  holder=
  IFS=',' read -r -a assignments <<<"$settings"
  for assignment in "${assignments[@]}"; do
    case $assignment in
      HOLD_LOCK)
        # Another cycle's lock, held until this case is over.
        bash -c 'exec 8>>"$1" && flock 8 && exec sleep 60' _ "$case_dir/spool/dravolk-cycle.lock" &
        holder=$!
        for _ in $(seq 100); do flock -n "$case_dir/spool/dravolk-cycle.lock" true || break; sleep 0.05; done
        expected_stop=${expected_stop/@HOLDER@/$holder}
        expected_stop=${expected_stop/@WORK@/$case_dir/spool} ;;
      WORLD_WRITABLE)
        chmod o+w "$netmail"
        expected_stop=${expected_stop/@NETMAIL@/$init_dir} ;;
      QUIET) extra+=(LOG_LEVEL=normal) ;;
      MISSING) expected_stop=${expected_stop/@MISSING@/$init_dir} ;;
      UNSENT) ;;
      SCAN=*) extra+=(SCAN="$scratch/bin/${assignment#SCAN=}") ;;
      *) extra+=("$assignment") ;;
    esac
  done

  : >"$case_dir/steps"
  env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT="$scratch/bin/$robot" ROBOT_CONFIGS="$configs" FINAL_PASS="$final_pass" \
    DRAVOLK="$scratch/bin/dravolk" DRAVOLK_UNSENT="$unsent" NETMAIL_DIR="$init_dir" WORK_DIR="$case_dir/spool" \
    TOSS="$toss_command" LOG_FILE="$case_dir/log" \
    DRAVOLK_BINARY="$binary" FIXTURE="$fixture" MARK_RECEIVED="$mark_received" \
    NETMAIL_HOST_DIR="$netmail" TOSSED_COPY="$case_dir/tossed" TOSS_NAMES="$case_dir/toss_names" \
    LISTS_SEEN="$case_dir/lists" STEP_LOG="$case_dir/steps" ROBOT_MAKES_READ_ONLY="$read_only" \
    "${extra[@]}" "$cycle_script" >"$case_dir/stdout" 2>"$case_dir/stderr"
  code=$?
  if [ -n "$holder" ]; then kill "$holder"; wait "$holder" 2>/dev/null; fi

  [ "$code" -eq "$expected_exit" ] || fail "the script ended with $code, not $expected_exit"
  steps=$(paste -sd ';' "$case_dir/steps")
  [ "$steps" = "$expected_steps" ] || fail "steps were '$steps', not '$expected_steps'"
  [ ! -s "$case_dir/stdout" ] || fail "the script printed: $(cat "$case_dir/stdout")"
  if [ -z "$expected_stop" ]; then
    [ ! -s "$case_dir/stderr" ] || fail "unexpected messages: $(cat "$case_dir/stderr")"
  else
    [ "$(cat "$case_dir/stderr")" = "dravolk-cycle: $expected_stop" ] ||
      fail "standard error said '$(cat "$case_dir/stderr")', not '$expected_stop'"
    # A refusal of the log's own path cannot be logged; the others are.
    if [ "$expected_exit" -ne 2 ]; then
      grep -qF -- "$expected_stop" "$case_dir/log" || fail "the log does not say why the cycle stopped"
    fi
  fi
  # Every step's output and status are in the log, without the CR of Dravolk's lines.
  if grep -qs $'\r' "$case_dir/log"; then fail "the log holds CR bytes"; fi
  if [[ $settings == *QUIET* ]]; then
    # A cycle that finds nothing says so in two lines, not in every step's output.
    [ "$(wc -l <"$case_dir/log")" -eq 2 ] && grep -q 'cycle done: toss 0, Init 0 (nothing for the robot), scan 0$' "$case_dir/log" ||
      fail "an idle cycle logged: $(cat "$case_dir/log")"
  elif [[ $steps == *I=* ]]; then
    grep -q "dravolk-cycle\[[0-9]*\]: Init| Scanning Netmail Directory\.*$" "$case_dir/log" &&
      grep -q "dravolk-cycle\[[0-9]*\]: Init: status $(grep -o 'I=[0-9]*' <<<"$steps" | cut -c3-)$" "$case_dir/log" ||
      fail "the log lacks Init's lines: $(cat "$case_dir/log")"
  fi
  if [[ $steps == *I=0* ]]; then
    grep -q 'nothing for the robot' "$case_dir/log" || fail "no word that the robot had nothing"
  fi

  # Every robot run got the same list: the robot's messages, highest first.
  for seen in "$case_dir"/lists/*; do
    [ -e "$seen" ] || continue
    [ "$(cat "$seen")" = "${expected_listing%$'\n'}" ] ||
      fail "robot run $(basename "$seen") was given the list '$(cat -A "$seen")'"
  done

  read -r -a states <<<"$expected_messages"
  for index in "${!states[@]}"; do
    check_message $((index + 2)) "${states[index]}"
  done
  actual_files=$(cd "$netmail" && ls | sort -n | paste -sd ' ')
  expected_files=$(for index in "${!states[@]}"; do
                     [ "${states[index]}" = gone ] || echo "$((index + 2)).msg"; done | paste -sd ' ')
  [ "$actual_files" = "$expected_files" ] || fail "the netmail directory holds '$actual_files', not '$expected_files'"

  list_file=$case_dir/spool/DV.\$\$\$
  case $expected_list in
    gone | absent) [ ! -e "$list_file" ] || fail "DV.\$\$\$ should not be there" ;;
    NONE) [ "$(cat "$list_file" 2>/dev/null)" = $'NONE\r' ] || fail "DV.\$\$\$ should hold NONE" ;;
    listed) [ "$(cat "$list_file" 2>/dev/null)" = "${expected_listing%$'\n'}" ] ||
              fail "DV.\$\$\$ should still hold the list" ;;
  esac
  # A stopped cycle leaves the record of its step, and nothing else.
  kept='netmail|DV\.\$\$\$|dravolk-cycle\.lock|\.dravolk-pass\.lock|dravolk-unsent\.record'
  if [ "$expected_exit" -eq 1 ]; then
    kept="$kept|dravolk-cycle\.state"
    [ -f "$case_dir/spool/dravolk-cycle.state" ] || fail "the stop was not recorded"
  fi
  [ -z "$(cd "$case_dir/spool" && ls -A | grep -vxE "$kept")" ] ||
    fail "the cycle left other files in its directory: $(ls -A "$case_dir/spool")"
done

finish "${#cases[@]} cases"
