#!/bin/bash
# Faults that nodes met unattended, each with what caused it, Debian's
# crashmail where it is the tosser: crashmail cut off in the middle of a
# toss (its busy file left, the packet imported again by the next toss);
# a robot run or Init that keeps failing while mail for people and transit
# mail waits in the inbound; an AKA of crashmail's that NODE_ADDRESSES
# lacks; a robot deaf to TERM past ROBOT_TIMEOUT; a stop that must leave no
# process behind; the umask the steps get; a refusal under --detach with
# the log out of reach; a settings file that holds shell code; a host
# without util-linux's tools.
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
unsent=$build_dir/dravolk-unsent
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
# shellcheck source=../support/cycle_node_lib.sh
source "$source_dir/tests/support/cycle_node_lib.sh"
need_programs "$cycle_program" "$unsent"
need_tools crashmail crashwrite perl setsid pgrep

cleanup() {
  # What a failed check left running, by its recorded pid only.
  local pid_file
  for pid_file in "$scratch"/*/*.pid; do
    [ -e "$pid_file" ] && kill -KILL "$(cat "$pid_file")" 2>/dev/null
  done
}

mkdir "$scratch/bin"
# The robot: handles each listed message not yet marked Received, as the
# robot does, noting "CONFIG SUBJECT" in $CASE_DIR/handled ("CONFIG SUBJECT
# partial" for a message cut off by the end of its file). It fails while
# $CASE_DIR/robot-fails is there, and waits (deaf to TERM with
# $CASE_DIR/robot-deaf) while $CASE_DIR/robot-waits is.
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
echo $$ >"$CASE_DIR/robot.pid"
# Held back while $CASE_DIR/robot-held is there: a cut meant for the toss
# that comes late must not land between a reply and its mark.
while [ -e "$CASE_DIR/robot-held" ]; do sleep 0.1; done
[ ! -e "$CASE_DIR/robot-fails" ] || exit 1
if [ -e "$CASE_DIR/robot-waits" ]; then
  [ ! -e "$CASE_DIR/robot-deaf" ] || trap '' TERM
  : >"$CASE_DIR/waiting"
  exec sleep 60
fi
exec "$PERL" -e '
  my ($config) = map { /^-C(.*)/ ? $1 : () } @ARGV;
  open(my $list, "<", "DV.\$\$\$") or exit 0;
  open(my $out, ">>", "$ENV{CASE_DIR}/handled") or die;
  while (my $entry = <$list>) {
    $entry =~ s/[\r\n]+$//;
    next if $entry eq "NONE";
    (my $name = $entry) =~ s/.*\\//;
    open(my $m, "+<:raw", "$ENV{NETMAIL}/$name") or next;
    local $/; my $bytes = <$m>;
    next if length($bytes) < 190;
    my $word = unpack("v", substr($bytes, 186, 2));
    next if $word & 4;
    my $subject = (split /\0/, substr($bytes, 72, 72))[0];
    print $out "$config $subject", (substr($bytes, -2) eq "\r\0" ? "" : " partial"), "\n";
    seek($m, 186, 0); print $m pack("v", $word | 4);
  }' -- "$@"
ROBOT
# Dravolk, but Init fails as on a list it cannot hold while $CASE_DIR/init-fails is there.
cat >"$scratch/bin/dravolk" <<'DRAVOLK'
#!/bin/bash
if [ "$1" = Init ] && [ -e "$CASE_DIR/init-fails" ]; then exit 6; fi
exec "$DRAVOLK_BINARY" "$@"
DRAVOLK
# The toss: crashmail, its pid noted for the case that cuts it off.
cat >"$scratch/bin/toss" <<'TOSS'
#!/bin/bash
echo $$ >"$CASE_DIR/toss.pid"
exec crashmail SETTINGS "$PREFS" TOSS
TOSS
chmod +x "$scratch"/bin/*

perl=$(command -v perl)

# new_node NAME DIR: a node laid out as examples/crashmail/ has it, under
# $scratch/DIR; the settings of its cycle in $settings.
new_node() {
  case_name=$1
  lay_out_crashmail_node "$2"
  settings=(DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 DRAVOLK_UNSENT="$unsent"
            ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2" FINAL_PASS=K DRAVOLK="$scratch/bin/dravolk"
            NETMAIL_DIR="$netmail" WORK_DIR="$spool/dravolk" LOG_FILE="$log" LOCK_WAIT=5
            TOSS="$scratch/bin/toss" SCAN="crashmail SETTINGS $prefs SCAN" TOSS_BUSY_FILE="$prefs.busy"
            STEP_TIMEOUT=60 ROBOT_TIMEOUT=60 CASE_DIR="$root" NETMAIL="$netmail" PREFS="$prefs"
            DRAVOLK_BINARY="$binary" PERL="$perl")
  : >"$root/handled"
}
# cycle [SETTING=value...]: one start to its end (ended, whatever it
# waits for, after two minutes), with nothing of the caller's environment
# but PATH; its status in $code.
cycle() {
  timeout -k 5 120 env -i PATH="$PATH" "${settings[@]}" "$@" "$cycle_program" </dev/null >"$root/stdout" 2>"$root/stderr"
  code=$?
}
# packet TONAME TOADDR SUBJECT: one packet from the uplink in the inbound.
packet() {
  printf 'To %s.\n' "$1" >"$root/text"
  crashwrite DIR "$spool/inb" FROMNAME "Ann Point" FROMADDR 2:280/2 TONAME "$1" TOADDR "$2" \
    SUBJECT "$3" TEXT "$root/text" >/dev/null || fail "crashwrite failed"
}
# each_handled_once FIRST LAST: each configuration handled every request
# FIRST to LAST once; a request may also have been seen as the fragment
# that crashmail was writing when it was cut off (one at most).
each_handled_once() {
  local bad
  bad=$(awk -v first="$1" -v last="$2" '
    { n = $3 + 0; if ($4 == "partial") { partial[$1 " " n]++; fragments++ } else whole[$1 " " n]++ }
    END {
      if (fragments > 2) print fragments " fragments handled"
      for (c = 1; c <= 2; c++) for (n = first; n <= last; n++) {
        key = "cf" c " " n
        if (whole[key] > 1) print key ": handled " whole[key] " times"
        else if (whole[key] + partial[key] == 0) print key ": never handled"
      }
    }' "$root/handled" | head -5)
  [ -z "$bad" ] || fail "$bad"
}

# --- crashmail cut off in the middle of a toss ---------------------------
# A power cut while crashmail tosses a packet: it has written some of its
# messages, keeps the packet (it deletes it at the end) and never wrote its
# dupe file, and its busy file stays behind. After the boot the next start
# tosses the packet again. Each row: name | what the sysop did before it.
crashwrite DIR "$scratch" FROMNAME Sender FROMADDR 2:280/2 TONAME VORN TOADDR 2:280/1 SUBJECT header \
  TEXT /dev/null >/dev/null || fail "crashwrite made no packet"
packet_header=$(ls "$scratch"/*.pkt)
requests=2000
# Requests 1 to $requests to VORN at 2:280/1; every fifth has no MSGID.
perl -e '
  my ($header, $last) = @ARGV;
  open(my $in, "<:raw", $header) or die; read($in, my $bytes, 58) == 58 or die;
  binmode STDOUT; print $bytes;
  for my $n (1 .. $last) {
    my $msgid = $n % 5 ? sprintf("\001MSGID: 2:280/2 %08x\r", $n) : "";
    print pack("v7", 2, 2, 1, 280, 280, 0, 0), "04 Jan 27  08:31:59\0", "VORN\0", "Sender $n\0",
      "Request $n\0", "\001INTL 2:280/1 2:280/2\r$msgid", "Please handle request $n.\r\0";
  }
  print "\0\0";' "$packet_header" "$requests" >"$scratch/requests.pkt"
cut_off=(
  "a toss cut off by a power cut, then the next start|nothing"
  "a toss cut off, its busy file removed by hand|removed the busy file"
)
row_number=0
for row in "${cut_off[@]}"; do
  IFS='|' read -r name mended <<<"$row"
  row_number=$((row_number + 1))
  new_node "$name" "cut-off-$row_number"
  cp "$scratch/requests.pkt" "$spool/inb/00000001.pkt"
  : >"$root/robot-held"
  env -i PATH="$PATH" "${settings[@]}" "$cycle_program" </dev/null >"$root/stdout" 2>"$root/stderr" &
  cycle_pid=$!
  echo "$cycle_pid" >"$root/cycle.pid"
  for _ in $(seq 200000); do
    [ -e "$netmail/500.msg" ] && break
    kill -0 "$cycle_pid" 2>/dev/null || break
  done
  # The power goes: the cycle and crashmail end at once.
  kill -KILL "$cycle_pid" "$(cat "$root/toss.pid" 2>/dev/null)" 2>/dev/null
  wait "$cycle_pid" 2>/dev/null
  rm -f "$root/robot-held"
  written=$(ls "$netmail" | wc -l)
  [ "$written" -gt 0 ] || fail "crashmail wrote nothing before the cut"
  if [ ! -e "$spool/inb/00000001.pkt" ]; then
    # It ended before the cut: the state a cut after its last message leaves.
    cp "$scratch/requests.pkt" "$spool/inb/00000001.pkt"
    : >"$prefs.busy"
  fi
  [ -e "$prefs.busy" ] || fail "crashmail left no busy file"
  # The boot since then: the file is older than it.
  touch -d @1000000 "$prefs.busy"
  if [ "$mended" = "removed the busy file" ]; then rm "$prefs.busy"; fi
  fragment=$(find "$netmail" -name '*.msg' -size 0 | paste -sd ' ')
  cycle
  if [ -n "$fragment" ]; then
    # Cut off between making a message file and writing it: the file holds
    # no mail (the packet is tossed again whole), so the start sets it
    # aside, kept under another name, names it in the log and goes on.
    echo "cycle_field_faults: note [$case_name]: crashmail was cut off between making $fragment and writing it"
    for empty in $fragment; do
      [ -f "$empty.empty" ] && [ ! -s "$empty.empty" ] || fail "$empty was not set aside as $empty.empty"
      grep -qF "set aside $empty as ${empty##*/}.empty: an empty message left by a toss that was cut off" "$log" ||
        fail "the log does not name $empty set aside: $(cat "$log")"
    done
  fi
  [ "$code" -eq 0 ] || fail "the start after the cut ended with $code: $(cat "$root/stderr")"
  [ ! -e "$prefs.busy" ] || fail "the busy file is still there"
  [ -z "$(ls "$spool/inb")" ] || fail "the packet is still in the inbound"
  each_handled_once 1 "$requests"
done

# --- mail keeps moving while a step keeps failing ------------------------
# After the robot run or Init fails, mail for a person and transit mail
# come in; the next start, resumed or held, must toss them and scan.
# name | the fault | RESUME_ATTEMPTS | the status of the start after it
failing=(
  "a robot run that keeps failing|robot-fails|3|1"
  "a hold at Init (a list it cannot make)|init-fails|1|4"
)
row_number=0
for row in "${failing[@]}"; do
  IFS='|' read -r name fault attempts expected <<<"$row"
  row_number=$((row_number + 1))
  new_node "$name" "failing-$row_number"
  : >"$root/$fault"
  packet VORN 2:280/1 "for the robot"
  cycle RESUME_ATTEMPTS="$attempts"
  [ "$code" -eq 1 ] || fail "the failing start ended with $code, not 1: $(cat "$root/stderr")"
  packet Sysop 2:280/1 "for a person"
  packet "Bob Far" 2:280/5 "transit"
  cycle RESUME_ATTEMPTS="$attempts"
  [ "$code" -eq "$expected" ] || fail "the start after it ended with $code, not $expected: $(cat "$root/stderr")"
  [ -z "$(ls "$spool/inb")" ] || fail "the inbound still holds $(ls "$spool/inb" | paste -sd ' ')"
  grep -lqa 'for a person' "$netmail"/*.msg 2>/dev/null || fail "the person's mail was not tossed"
  [ -n "$(find "$spool/outb" -type f)" ] || fail "the transit mail was not routed on"
done

# --- an AKA of crashmail's that NODE_ADDRESSES lacks ---------------------
new_node "robot mail to an AKA that NODE_ADDRESSES lacks" new-aka
sed -i 's|^AKA 2:280/1.0$|AKA 2:280/1.0\nAKA 2:280/9.0|' "$prefs"
packet VORN 2:280/9 "to the new AKA"
cycle
[ "$code" -eq 0 ] || fail "ended with $code: $(cat "$root/stderr")"
grep -q 'Not for this node (2:280/9' "$log" || fail "the log at the normal level does not name 2:280/9: $(cat "$log")"
# Told once, not every cycle; a second message is told when it comes.
cycle
packet VORN 2:280/9 "to the new AKA again"
cycle
[ "$code" -eq 0 ] || fail "the later starts ended with $code: $(cat "$root/stderr")"
[ "$(grep -c 'Not for this node (2:280/9' "$log")" -eq 2 ] ||
  fail "the log does not name each message once: $(grep 'Not for this node' "$log")"

# --- the umask of the steps ----------------------------------------------
new_node "the steps get STEP_UMASK, not the cycle's own" umask
packet Sysop 2:280/1 "for a person"
cycle
[ "$code" -eq 0 ] || fail "ended with $code: $(cat "$root/stderr")"
for file in "$netmail"/*.msg "$root/var/log/dravolk/crashmail.log"; do
  [ "$(stat -c %a "$file")" = 640 ] || fail "$file has mode $(stat -c %a "$file"), not 640 (STEP_UMASK 027)"
done
[ "$(stat -c %a "$spool/dravolk/dravolk-cycle.lock")" = 600 ] || fail "the cycle's lock file is not the runner's alone"

# --- a robot deaf to TERM past ROBOT_TIMEOUT -----------------------------
new_node "a robot deaf to TERM past ROBOT_TIMEOUT" deaf
: >"$root/robot-waits"
: >"$root/robot-deaf"
packet VORN 2:280/1 "for the robot"
cycle ROBOT_TIMEOUT=1
[ "$code" -eq 1 ] || fail "ended with $code, not 1"
grep -qF "robot 1 (cf1) ended with status 124 (it ran longer than ROBOT_TIMEOUT (1 seconds) and was ended)" "$root/stderr" ||
  fail "the time-out is not told as one: $(cat "$root/stderr")"

# --- a stop leaves no process behind -------------------------------------
# systemctl stop waits for every process of the unit; the cycle in a
# session of its own stands for the unit here.
new_node "a TERM to the cycle leaves nothing running" stop
: >"$root/robot-waits"
packet VORN 2:280/1 "for the robot"
setsid env -i PATH="$PATH" "${settings[@]}" "$cycle_program" </dev/null >"$root/stdout" 2>"$root/stderr" &
cycle_pid=$!
for _ in $(seq 1200); do [ -e "$root/waiting" ] && break; sleep 0.05; done
[ -e "$root/waiting" ] || fail "the robot never started"
kill -TERM "$cycle_pid"
wait "$cycle_pid"
left=$(pgrep -s "$cycle_pid" | paste -sd ' ')
[ -z "$left" ] || fail "the stopped cycle left processes $left running: $(ps -o pid=,args= -p "${left// /,}")"
! kill -0 "$(cat "$root/robot.pid")" 2>/dev/null || fail "the robot still runs"

# --- a refusal under --detach with the log out of reach -----------------
# binkd starts the cycle with --detach (standard error gone); after a
# reinstall its sandbox had the log directory read-only. A listener of its
# own in the place of /dev/log, in a mount namespace of this case alone
# (its mounts private); where that cannot be had the case is skipped.
case_name="--detach with the log directory read-only: the refusal reaches the system log"
if ! system_log_catchable; then
  echo "cycle_field_faults: skipped [$case_name]: $system_log_needs"
else
  new_node "$case_name" read-only-log
  start_system_log "$root/log.sock" "$root/syslog"
  echo "$listener" >"$root/listener.pid"
  unshare -m --propagation private sh -c "$system_log_bind"'
    mount --bind "$3" "$3" && mount -o remount,bind,ro "$3" || exit 99
    shift 3
    exec env -i PATH="$PATH" "$@" --detach' _ "$root/log.sock" "$syslog_target" "${log%/*}" "${settings[@]}" \
    "$cycle_program" </dev/null >"$root/stdout" 2>&1
  code=$?
  [ "$code" -eq 0 ] && [ ! -s "$root/stdout" ] || fail "--detach ended with $code: $(cat "$root/stdout")"
  stop_system_log "$root/syslog"
  grep -q "dravolk-cycle\[[0-9]*\]: refused: .*$log" "$root/syslog" ||
    fail "the system log got: $(cat "$root/syslog" 2>/dev/null)"
fi

# --- the settings file is data -------------------------------------------
new_node "a settings file that holds shell code" code
printf 'FINAL_PASS=K\n$(touch %s/ran)\n' "$root" >"$root/cycle.conf"
cycle DRAVOLK_CYCLE_CONF="$root/cycle.conf"
[ "$code" -eq 2 ] || fail "ended with $code, not 2"
grep -qF "$root/cycle.conf:2" "$root/stderr" || fail "the refusal does not name the line: $(cat "$root/stderr")"
[ ! -e "$root/ran" ] || fail "a line of the settings file was run"

# --- a host without util-linux's tools -----------------------------------
new_node "a PATH without flock, timeout, setsid or stat" no-tools
if [ "$(head -c 4 "$binary" | od -An -c | tr -d ' ')" != '177ELF' ]; then
  # Under a launcher (Wine, qemu) the program is a script that needs PATH.
  echo "SKIP: cycle_field_faults [$case_name]: the program runs through a launcher that needs PATH"
else
  mkdir "$root/empty-path"
  packet VORN 2:280/1 "for the robot"
  (cd "$netmail" && crashmail SETTINGS "$prefs" TOSS >/dev/null) || fail "crashmail did not toss"
  cycle PATH="$root/empty-path" TOSS=/bin/true SCAN=/bin/true
  [ "$code" -eq 0 ] || fail "ended with $code: $(cat "$root/stderr")"
  [ "$(wc -l <"$root/handled")" -eq 2 ] || fail "the robot handled: $(cat "$root/handled")"
fi

finish "done"
