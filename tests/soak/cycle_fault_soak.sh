#!/bin/bash
# A fault soak of the cycle, of the kinds a node meets: robot runs that
# fail before or after their work or hang past ROBOT_TIMEOUT, tosses that
# fail, TERMs and KILLs to the cycle, starts that overlap; mail for the
# robot, transit mail and mail for the sysop arriving every round with the
# tosser's Sent mark, cleared by dravolk-unsent for this node's address
# only. A short HOLD_RETRY, and never a --clear. Then calm: starts until
# one ends clean. Every message to the robot must have been handled exactly
# once by each configuration and deleted by K; transit and sysop mail as it
# came, never handed to the robot; nothing else left.
# Not part of the suite (minutes, random); run it by hand after changing
# the cycle:
#   tests/soak/cycle_fault_soak.sh build/dravolk [ROUNDS] [SEED]
# Needs python3 for its robot. Exit 0 when every message is accounted for.
set -u
binary=$(realpath "${1:?usage: cycle_fault_soak.sh DRAVOLK [ROUNDS] [SEED]}")
rounds=${2:-300}
RANDOM=${3:-11}
build_dir=$(dirname "$binary")
cycle_program=$build_dir/dravolk-cycle
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/shell/message_file.sh
source "$source_dir/tests/shell/message_file.sh"

scratch=$(mktemp -d)
[ -n "${KEEP_SCRATCH:-}" ] && echo "scratch: $scratch" >&2
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/work/netmail" "$scratch/handled" "$scratch/inbound" "$scratch/arrived"
cp "$source_dir/tests/soak/cycle_kill_soak.py" "$scratch/bin/robot.py"
# The robot: until calm, fails before its work, after it, or hangs.
cat >"$scratch/bin/robot" <<'ROBOT'
#!/bin/bash
if [ ! -e "$CASE_DIR/calm" ]; then
  roll=$((RANDOM % 100))
  if [ "$roll" -lt 12 ]; then exit 1; fi
  if [ "$roll" -lt 18 ]; then python3 "$CASE_DIR/bin/robot.py" "$@"; exit 3; fi
  if [ "$roll" -lt 20 ]; then exec sleep 5; fi
fi
exec python3 "$CASE_DIR/bin/robot.py" "$@"
ROBOT
# The tosser: until calm, fails one time in ten; else moves what arrived
# into the netmail area, as crashmail imports it.
cat >"$scratch/bin/toss" <<'TOSS'
#!/bin/bash
if [ ! -e "$CASE_DIR/calm" ] && [ $((RANDOM % 10)) -eq 0 ]; then exit 1; fi
for message in "$CASE_DIR/inbound"/*.msg; do
  [ -e "$message" ] || continue
  mv "$message" "$NETMAIL/"
done
TOSS
# The scan notes its run: how often the replies left.
printf '#!/bin/sh\necho scan >>"$CASE_DIR/scans"\n' >"$scratch/bin/scan"
chmod +x "$scratch"/bin/*
export CASE_DIR=$scratch NETMAIL=$scratch/work/netmail

# launch: one start in the background, the cycle itself (not a shell) in $launched.
launch() {
  env DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=yes NODE_ADDRESSES=2:280/1 DRAVOLK_UNSENT="$build_dir/dravolk-unsent" \
    ROBOT="$scratch/bin/robot" ROBOT_CONFIGS="cf1 cf2 cf3" FINAL_PASS=K DRAVOLK="$binary" NETMAIL_DIR=netmail \
    WORK_DIR="$scratch/work" TOSS="$scratch/bin/toss" SCAN="$scratch/bin/scan" LOG_FILE="$scratch/log" LOCK_WAIT=30 \
    ROBOT_TIMEOUT=1 RESUME_ATTEMPTS=3 HOLD_RETRY=1 "$cycle_program" >/dev/null 2>>"$scratch/stderr" &
  launched=$!
}
start() {
  launch
  wait "$launched"
}
declare -A ended=()
note_end() { ended[$1]=$(( ${ended[$1]:-0} + 1 )); }

# The Sent mark (8) on all, as crashmail leaves what it imports.
next=1
arrive() {
  local kind
  for kind in r r t s; do
    case $kind in
      r) write_message "$scratch/inbound/$next.msg" Sender Vorn "r$next" 8 2:280/2 2:280/1 ;;
      t) write_message "$scratch/inbound/$next.msg" Sender Vorn "t$next" 8 2:280/2 2:280/7 ;;
      s) write_message "$scratch/inbound/$next.msg" Sender Sysop "s$next" 8 2:280/2 2:280/1 ;;
    esac
    cp "$scratch/inbound/$next.msg" "$scratch/arrived/$next.msg"
    next=$((next + 1))
  done
}

exec 3>&2 2>/dev/null
began=$(date +%s)
for _ in $(seq "$rounds"); do
  arrive
  roll=$((RANDOM % 100))
  if [ "$roll" -lt 65 ]; then
    start; note_end $?
  elif [ "$roll" -lt 80 ]; then
    launch; first=$launched
    launch; second=$launched
    wait "$first"; note_end $?
    wait "$second"; note_end $?
  elif [ "$roll" -lt 95 ]; then
    launch; cycle=$launched
    sleep "0.$((RANDOM % 4))$((RANDOM % 10))"
    kill -TERM "$cycle" 2>/dev/null
    wait "$cycle"; note_end $?
  else
    launch; cycle=$launched
    sleep "0.$((RANDOM % 4))$((RANDOM % 10))"
    kill -KILL "$cycle" 2>/dev/null
    wait "$cycle"; note_end $?
  fi
done
: >"$scratch/calm"
clean=no
# A hold's wait doubles with each failed try: calm lasts long enough for
# the tries it leads to (a start a second, five minutes at most).
calm_began=$(date +%s)
while [ $(( $(date +%s) - calm_began )) -lt 300 ]; do
  start
  code=$?
  note_end "$code"
  if [ "$code" -eq 0 ] && [ ! -e "$scratch/work/dravolk-cycle.state" ] && [ -z "$(ls "$scratch/inbound")" ]; then
    clean=yes
    break
  fi
  sleep 1
done
calm_took=$(( $(date +%s) - calm_began ))
exec 2>&3 3>&-

bad=0
problem() {
  echo "$*"
  bad=$((bad + 1))
}
[ "$clean" = yes ] || problem "no clean cycle once calm (last status $code): $(tail -n 3 "$scratch/log")"
robot=0 transit=0 sysop=0
for number in $(seq 1 $((next - 1))); do
  file=$scratch/work/netmail/$number.msg
  subject=$(subject "$scratch/arrived/$number.msg")
  case $subject in
    r*)
      robot=$((robot + 1))
      for config in cf1 cf2 cf3; do
        record=$scratch/handled/$config.$subject
        if [ ! -e "$record" ]; then
          problem "message $number never handled by $config"
        elif [ "$(wc -l <"$record")" -ne 1 ]; then
          problem "message $number handled $(wc -l <"$record") times by $config"
        fi
      done
      [ ! -e "$file" ] || problem "message $number left behind after K" ;;
    *)
      if [ "${subject:0:1}" = t ]; then transit=$((transit + 1)); else sysop=$((sysop + 1)); fi
      compgen -G "$scratch/handled/*.$subject" >/dev/null && problem "message $number ($subject) was handed to the robot"
      cmp -s "$scratch/arrived/$number.msg" "$file" || problem "message $number ($subject) changed or gone" ;;
  esac
done
[ -e "$scratch/listed-but-missing" ] && problem "listed but missing: $(sort -u "$scratch/listed-but-missing" | paste -sd ' ')"
for file in "$scratch/work/netmail"/*; do
  [ -e "$file" ] || continue
  name=${file##*/}
  [ -e "$scratch/arrived/$name" ] || problem "another file in the netmail directory: $name"
done
starts=0
summary=
for code in $(printf '%s\n' "${!ended[@]}" | sort -n); do
  starts=$((starts + ended[$code]))
  summary+=" $code:${ended[$code]}"
done
holds=$(grep -c 'held: .* failed [0-9]* times' "$scratch/log")
retries=$(grep -c 'trying it again by itself' "$scratch/log")
timeouts=$(grep -c 'ran longer than ROBOT_TIMEOUT' "$scratch/log")
left=$(grep -c 'left running by the last cycle' "$scratch/log")
scans=$(cat "$scratch/scans" 2>/dev/null | wc -l)
echo "$rounds rounds, $starts starts in $(( $(date +%s) - began )) s (exit status:count$summary); $holds held starts," \
  "$retries retries of a hold by itself, $timeouts robot time-outs, $left left-over groups ended, $scans scans, no --clear, clean $calm_took s after the faults stopped;" \
  "$robot messages to the robot, $transit transit, $sysop to the sysop: $bad problems"
[ "$bad" -eq 0 ]
