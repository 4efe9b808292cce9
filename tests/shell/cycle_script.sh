#!/bin/bash
# Runs examples/cycle.sh over netmail that Debian's crashmail tossed, with a
# stand-in robot that marks the listed messages Received, and checks the
# order of the steps, their exit codes and every byte of every message.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_script=$source_dir/examples/cycle.sh
fixture=$source_dir/tests/support/crashmail_fixture.sh
mark_received=$build_dir/tests/mark_received

for tool in crashmail crashwrite; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (the CI installs crashmail)" >&2; exit 1; }
done
[ -x "$mark_received" ] || { echo "FAIL: $mark_received is not built" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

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
# The robot: notes its configuration and which messages are Received when it
# starts, keeps the list it was given, marks the listed messages, and then
# makes $ROBOT_MAKES_READ_ONLY read-only when that is set.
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
"$MARK_RECEIVED" >/dev/null || exit
if [ -n "${ROBOT_MAKES_READ_ONLY:-}" ]; then chmod a-w "$NETMAIL_HOST_DIR/$ROBOT_MAKES_READ_ONLY"; fi
ROBOT
cat >"$scratch/bin/scan" <<'SCAN'
#!/bin/bash
echo scan >>"$STEP_LOG"
SCAN
# Dravolk itself, logged with its pass letter and exit code.
cat >"$scratch/bin/dravolk" <<'DRAVOLK'
#!/bin/bash
"$DRAVOLK_BINARY" "$@"
code=$?
echo "${1:0:1}=$code" >>"$STEP_LOG"
exit "$code"
DRAVOLK
chmod +x "$scratch"/bin/*

# The bytes a message must have: "same" as tossed, "received" as tossed with
# bit value 4 of the attribute word set, or "gone".
check_message() {
  local number=$1 state=$2 file=$case_dir/spool/netmail/$1.msg tossed=$case_dir/tossed/$1.msg
  case $state in
    gone)
      [ ! -e "$file" ] || fail "$number.msg should be deleted"
      return ;;
    same)
      cp "$tossed" "$case_dir/expected" ;;
    received)
      cp "$tossed" "$case_dir/expected"
      local low
      low=$(od -An -tu1 -j186 -N1 "$tossed" | tr -d ' ')
      printf "\\$(printf '%03o' $((low | 4)))" |
        dd of="$case_dir/expected" bs=1 seek=186 conv=notrunc status=none ;;
  esac
  if [ ! -f "$file" ]; then
    fail "$number.msg is missing"
  elif ! cmp -s "$file" "$case_dir/expected"; then
    fail "$number.msg should be $state; bytes differ at: $(cmp -l "$file" "$case_dir/expected" | head -5 | tr '\n' ' ')"
  fi
}

# Before each case the netmail directory holds two messages from earlier
# cycles, both to the robot and both handled: 2.msg as crashmail leaves it
# (Sent), 3.msg marked Received by the robot. The toss then brings 4.msg to
# 7.msg (for "others" only 4.msg and 5.msg), none of them Sent.
mixed_toss=$'Vorn\nSysop\n vorn \nVORN BOT'
others_toss=$'Sysop\nVORN BOT'
cycle_r="toss;I=1;robot -Ccf1 received:3;T=1;robot -Ccf2 received:3;T=1;robot -Ccf3 received:3;R=1;scan"

# name | toss | netmail dir given to Init | robot | configs | final pass |
#   read-only after the robot | exit | steps | messages 2..7 | DV.$$$ after
cases=(
  "cycle ending with R|mixed|abs|robot|cf1 cf2 cf3|R||0|$cycle_r|same same received same received same|gone"
  "cycle ending with K|mixed|rel|robot|cf1 cf2|K||0|toss;I=1;robot -Ccf1 received:3;T=1;robot -Ccf2 received:3;K=1;scan|same same gone same gone same|gone"
  "one configuration, no Tweek|mixed|abs|robot|cf1|R||0|toss;I=1;robot -Ccf1 received:3;R=1;scan|same same received same received same|gone"
  "nothing for the robot|others|abs|robot|cf1 cf2|K||0|toss;I=0|same same same same|NONE"
  "Init fails: no such netmail directory|mixed|missing|robot|cf1 cf2|K||255|toss;I=255|same same same same same same|absent"
  "Tweek fails on a read-only message|mixed|abs|robot|cf1 cf2|K|4.msg|255|toss;I=1;robot -Ccf1 received:3;T=255|same same received same same same|listed"
  "the robot cannot be run|mixed|abs|no-such-robot|cf1 cf2|K||127|toss;I=1|same same same same same same|listed"
)

case_number=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name toss netmail_arg robot configs final_pass read_only \
    expected_exit expected_steps expected_messages expected_list <<<"$row"
  case_number=$((case_number + 1))
  case_dir=$scratch/case$case_number
  mkdir -p "$case_dir/spool" "$case_dir/tossed" "$case_dir/lists"
  netmail=$case_dir/spool/netmail

  bash "$fixture" "$netmail" "VORN" >/dev/null || { fail "crashmail did not build the netmail"; continue; }
  bash "$fixture" --unsent "$netmail" "Vorn" >/dev/null || { fail "crashmail did not build the netmail"; continue; }
  (cd "$netmail" && "$mark_received" 3.msg >/dev/null) || { fail "3.msg could not be marked"; continue; }
  if [ "$toss" = mixed ]; then printf '%s\n' "$mixed_toss" >"$case_dir/toss_names"; else printf '%s\n' "$others_toss" >"$case_dir/toss_names"; fi

  # The DOS form of the netmail directory, as Init writes it into DV.$$$.
  case $netmail_arg in
    abs) init_dir=$netmail; dos_dir=${netmail^^} ;;
    rel) init_dir=netmail; dos_dir=NETMAIL ;;
    missing) init_dir=$case_dir/spool/nonexistent; dos_dir= ;;
  esac

  : >"$case_dir/steps"
  ROBOT="$scratch/bin/$robot" ROBOT_CONFIGS="$configs" FINAL_PASS="$final_pass" \
    DRAVOLK="$scratch/bin/dravolk" NETMAIL_DIR="$init_dir" WORK_DIR="$case_dir/spool" \
    TOSS="$scratch/bin/toss" SCAN="$scratch/bin/scan" \
    DRAVOLK_BINARY="$binary" FIXTURE="$fixture" MARK_RECEIVED="$mark_received" \
    NETMAIL_HOST_DIR="$netmail" TOSSED_COPY="$case_dir/tossed" TOSS_NAMES="$case_dir/toss_names" \
    LISTS_SEEN="$case_dir/lists" STEP_LOG="$case_dir/steps" ROBOT_MAKES_READ_ONLY="$read_only" \
    sh "$cycle_script" >"$case_dir/stdout" 2>"$case_dir/stderr"
  code=$?

  [ "$code" -eq "$expected_exit" ] || fail "the script ended with $code, not $expected_exit"
  steps=$(paste -sd ';' "$case_dir/steps")
  [ "$steps" = "$expected_steps" ] || fail "steps were '$steps', not '$expected_steps'"
  case $expected_exit in
    0) [ ! -s "$case_dir/stderr" ] || fail "unexpected messages: $(cat "$case_dir/stderr")" ;;
    *) grep -q "ended with errorlevel $expected_exit; the cycle stops here" "$case_dir/stderr" ||
         fail "no stop message on standard error: '$(cat "$case_dir/stderr")'" ;;
  esac
  if [ "$steps" = "toss;I=0" ]; then
    grep -q '^cycle.sh: no messages for the robot$' "$case_dir/stdout" || fail "no word that the robot had nothing"
  fi

  # Every robot run got the same list: the robot's messages, highest first.
  for seen in "$case_dir"/lists/*; do
    [ -e "$seen" ] || continue
    [ "$(cat "$seen")" = "$dos_dir\\6.msg"$'\r\n'"$dos_dir\\4.msg"$'\r' ] ||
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
    listed) [ "$(cat "$list_file" 2>/dev/null)" = "$dos_dir\\6.msg"$'\r\n'"$dos_dir\\4.msg"$'\r' ] ||
              fail "DV.\$\$\$ should still hold the list" ;;
  esac
  [ -z "$(cd "$case_dir/spool" && ls -A | grep -vxE 'netmail|DV\.\$\$\$')" ] ||
    fail "the cycle left other files in its directory: $(ls -A "$case_dir/spool")"
done

echo "cycle_script: ${#cases[@]} cases, $failures failures"
[ "$failures" -eq 0 ]
