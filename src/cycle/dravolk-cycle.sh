#!/bin/sh
# dravolk-cycle: one robot cycle over the netmail directory, as cron, the
# systemd timer or binkd's exec hook starts it: toss the incoming mail, clear
# the tosser's Sent mark on mail for this node, list the robot's messages
# with Dravolk Init, run the robot once per configuration with a Dravolk
# Tweek between its runs, end the cycle with Dravolk R (or K), and scan the
# robot's replies out.
#
# What it guards against, in short:
# - a step that does not end as planned stops the cycle before the final
#   pass, and the step is recorded in WORK_DIR, so that the next start goes
#   on from there with the same DV.$$$ instead of listing anew (a message
#   that one robot configuration handled must still reach the others and
#   then K or R);
# - one cycle at a time; a start while one runs leaves a note and returns
#   at once (status 3), and the running cycle runs once more at its end;
# - nothing that another local user can change is trusted: the directories,
#   the log, the lock and the state files are checked before use.
#
# Settings come from /etc/dravolk/cycle.conf (or the file that
# DRAVOLK_CYCLE_CONF names); a setting in the environment wins over the
# file. man dravolk-cycle has them all, and the exit statuses:
#   0 done or nothing to do; 1 a step stopped the cycle (recorded, the next
#   start resumes); 2 a setting is wrong or a path is refused, nothing ran;
#   3 handed over to the running cycle; 4 held after RESUME_ATTEMPTS failed
#   attempts at one step, until --clear; 75 the lock was held past
#   LOCK_WAIT by something that is not a running cycle.

PROGRAM=dravolk-cycle
# A setting's name here is taken from the environment before the file.
SETTINGS='ROBOT ROBOT_CONFIGS ROBOT_OK ROBOT_TIMEOUT TOSS TOSS_OK SCAN NETMAIL_DIR WORK_DIR DRAVOLK DRAVOLK_UNSENT CLEAR_SENT_AFTER_TOSS NODE_ADDRESSES FINAL_PASS LOCK_WAIT LOG_FILE LOG_LEVEL SYSLOG RESUME_ATTEMPTS MIN_FREE_KB NUMBER_WARNING RENUMBER RENUMBER_COMMAND'

set -u
# Commands and lists in the settings are split into words at blanks on
# purpose; they are never taken as file-name patterns.
set -f
# Every file the cycle makes (lock, state, note, log) is the runner's alone.
umask 077
PATH=${PATH:-/usr/sbin:/usr/bin:/sbin:/bin}

usage() {
  cat <<'USAGE'
usage: dravolk-cycle [--clear | --detach | --help]
  (no option)  run one cycle: toss, Init, the robot per configuration, K or R, scan
  --clear      allow a held cycle to try its step again (after the cause is mended)
  --detach     start the cycle in the background and return at once (binkd's hook)
  --help       this text
Settings: /etc/dravolk/cycle.conf, or the file in DRAVOLK_CYCLE_CONF; the
environment wins over the file. See man dravolk-cycle.
USAGE
}

mode=cycle
case $# in
  0) ;;
  1)
    case $1 in
      --clear) mode=clear ;;
      --detach) mode=detach ;;
      --help | -h) usage; exit 0 ;;
      *) usage >&2; exit 2 ;;
    esac ;;
  *) usage >&2; exit 2 ;;
esac

if [ "$mode" = detach ]; then
  # binkd waits for its hook; the cycle must not hold up its session.
  setsid -f sh "$0" </dev/null >/dev/null 2>&1 || exit 1
  exit 0
fi

runner=$(id -u)
runner_name=$(id -un 2>/dev/null || echo "$runner")

# Until the log is open, a refusal goes to standard error only.
log_open=no
refuse() {
  echo "$PROGRAM: $1" >&2
  if [ "$log_open" = yes ]; then say "refused: $1"; fi
  exit "${2:-2}"
}

# trusted PATH: whether every directory from / down to PATH (a directory)
# is owned by root or the runner and writable by nobody else; a directory
# on the way may be writable by others only when sticky (like /tmp), the
# next part being owned by root or the runner. A symbolic link on the way
# is followed only when root or the runner owns it. Leaves the reason in
# $distrust. Relative paths are taken from the current directory.
trusted() {
  t_rest=$1
  case $t_rest in
    /*) ;;
    *) t_rest=$(pwd -P)/$t_rest ;;
  esac
  t_at=/ t_links=0
  trusted_node / directory || return 1
  while :; do
    while :; do
      case $t_rest in
        /*) t_rest=${t_rest#/} ;;
        *) break ;;
      esac
    done
    [ -n "$t_rest" ] || break
    case $t_rest in
      */*) t_name=${t_rest%%/*} t_rest=${t_rest#*/} ;;
      *) t_name=$t_rest t_rest= ;;
    esac
    case $t_name in
      .) continue ;;
      ..) t_at=$(dirname -- "$t_at"); continue ;;
    esac
    t_path=${t_at%/}/$t_name
    if [ -L "$t_path" ]; then
      trusted_node "$t_path" link || return 1
      t_links=$((t_links + 1))
      if [ "$t_links" -gt 40 ]; then distrust="$t_path: too many symbolic links on the way"; return 1; fi
      t_target=$(readlink -- "$t_path") || { distrust="$t_path: the link cannot be read"; return 1; }
      case $t_target in
        /*) t_at=/ ;;
      esac
      t_rest=$t_target/$t_rest
      continue
    fi
    if [ -n "$t_rest" ]; then t_kind=directory; else t_kind=last; fi
    trusted_node "$t_path" "$t_kind" || return 1
    t_at=$t_path
  done
  return 0
}

# trusted_node PATH KIND: one part of the way (KIND directory, last or link).
trusted_node() {
  n_info=$(stat -c '%F|%u|%a' -- "$1" 2>/dev/null) || { distrust="$1: not found"; return 1; }
  n_type=${n_info%%|*} n_info=${n_info#*|}
  n_owner=${n_info%%|*} n_mode=${n_info#*|}
  if [ "$n_owner" != 0 ] && [ "$n_owner" != "$runner" ]; then
    distrust="$1: owned by uid $n_owner, neither root nor the runner (uid $runner)"
    return 1
  fi
  [ "$2" = link ] && return 0
  if [ "$n_type" != directory ]; then distrust="$1: not a directory"; return 1; fi
  if [ $((0$n_mode & 022)) -ne 0 ]; then
    if [ "$2" = last ] || [ $((0$n_mode & 01000)) -eq 0 ]; then
      distrust="$1: writable by group or others (mode $n_mode)"
      return 1
    fi
  fi
  return 0
}

# own_file PATH WHAT: refuses unless PATH is absent or a regular file of
# the runner's (never a link, a FIFO or another user's file).
own_file() {
  if [ -L "$1" ]; then refuse "$2 $1 is a symbolic link"; fi
  [ -e "$1" ] || return 0
  if [ ! -f "$1" ]; then refuse "$2 $1 is not a regular file"; fi
  # (One that another start of the cycle removed just now is absent.)
  o_owner=$(stat -c %u -- "$1" 2>/dev/null) || { [ -e "$1" ] || [ -L "$1" ] || return 0; refuse "$2 $1 cannot be read"; }
  if [ "$o_owner" != "$runner" ]; then refuse "$2 $1 belongs to uid $o_owner, not to the runner (uid $runner)"; fi
}

# --- The settings ---------------------------------------------------------

conf=${DRAVOLK_CYCLE_CONF-/etc/dravolk/cycle.conf}
if [ -n "$conf" ]; then
  if [ -e "$conf" ] || [ -L "$conf" ] || [ "${DRAVOLK_CYCLE_CONF+set}" = set ]; then
    # It is sourced: only root or the runner may have written it.
    conf_dir=$(dirname -- "$conf")
    trusted "$conf_dir" || refuse "the settings file $conf is refused: $distrust"
    [ ! -L "$conf" ] || refuse "the settings file $conf is a symbolic link"
    [ -f "$conf" ] || refuse "the settings file $conf is missing or not a regular file"
    c_info=$(stat -c '%u|%a' -- "$conf") || refuse "the settings file $conf cannot be read"
    c_owner=${c_info%|*} c_mode=${c_info#*|}
    if [ "$c_owner" != 0 ] && [ "$c_owner" != "$runner" ]; then
      refuse "the settings file $conf belongs to uid $c_owner, neither root nor the runner"
    fi
    [ $((0$c_mode & 022)) -eq 0 ] || refuse "the settings file $conf is writable by group or others (mode $c_mode)"
    for name in $SETTINGS; do
      eval "if [ \"\${$name+set}\" = set ]; then env_$name=\$$name; from_env_$name=yes; else from_env_$name=no; fi"
    done
    # shellcheck disable=SC1090
    . "$conf" || refuse "the settings file $conf cannot be read"
    for name in $SETTINGS; do
      eval "if [ \"\$from_env_$name\" = yes ]; then $name=\$env_$name; fi"
    done
  fi
fi

: "${ROBOT=vorn -R}"
: "${ROBOT_CONFIGS=/etc/vorn/vorn.cf1 /etc/vorn/vorn.cf2 /etc/vorn/vorn.cf3}"
: "${ROBOT_OK=0}"
: "${ROBOT_TIMEOUT=1800}"
: "${TOSS=crashmail SETTINGS /var/spool/ftn/crashmail/crashmail.prefs TOSS}"
: "${SCAN=crashmail SETTINGS /var/spool/ftn/crashmail/crashmail.prefs SCAN}"
: "${TOSS_OK=0}"
: "${NETMAIL_DIR=/var/spool/ftn/msg/netmail}"
: "${WORK_DIR=/var/spool/ftn/dravolk}"
: "${DRAVOLK=dravolk}"
: "${DRAVOLK_UNSENT=dravolk-unsent}"
: "${CLEAR_SENT_AFTER_TOSS=yes}"
: "${NODE_ADDRESSES=}"
: "${FINAL_PASS=R}"
: "${LOCK_WAIT=600}"
: "${LOG_FILE=/var/log/dravolk/cycle.log}"
: "${LOG_LEVEL=normal}"
: "${SYSLOG=yes}"
: "${RESUME_ATTEMPTS=3}"
: "${MIN_FREE_KB=4096}"
: "${NUMBER_WARNING=30000}"
: "${RENUMBER=no}"
: "${RENUMBER_COMMAND=crashmaint SETTINGS /var/spool/ftn/crashmail/crashmail.prefs PACK PATTERN NETMAIL}"

is_number() {
  case $1 in
    '' | *[!0-9]*) return 1 ;;
  esac
  # Beyond nine digits the shell's arithmetic is not to be trusted.
  [ ${#1} -le 9 ]
}
is_number_list() {
  for word in $1; do
    is_number "$word" || return 1
  done
  [ -n "$1" ]
}
yes_or_no() {
  case $2 in
    yes | no) ;;
    *) refuse "$1 is yes or no, not '$2'" ;;
  esac
}

case $FINAL_PASS in
  K | R) ;;
  *) refuse "FINAL_PASS is K or R, not '$FINAL_PASS'" ;;
esac
yes_or_no CLEAR_SENT_AFTER_TOSS "$CLEAR_SENT_AFTER_TOSS"
yes_or_no SYSLOG "$SYSLOG"
yes_or_no RENUMBER "$RENUMBER"
case $LOG_LEVEL in
  normal | verbose) ;;
  *) refuse "LOG_LEVEL is normal or verbose, not '$LOG_LEVEL'" ;;
esac
for name in LOCK_WAIT ROBOT_TIMEOUT MIN_FREE_KB NUMBER_WARNING RESUME_ATTEMPTS; do
  eval "value=\$$name"
  is_number "$value" || refuse "$name is a whole number, not '$value'"
done
[ "$RESUME_ATTEMPTS" -ge 1 ] || refuse "RESUME_ATTEMPTS is at least 1, not '$RESUME_ATTEMPTS'"
[ "$NUMBER_WARNING" -lt 32767 ] || refuse "NUMBER_WARNING must stay below 32767, the highest message number, not '$NUMBER_WARNING'"
is_number_list "$TOSS_OK" || refuse "TOSS_OK is a list of exit statuses, not '$TOSS_OK'"
is_number_list "$ROBOT_OK" || refuse "ROBOT_OK is a list of exit statuses, not '$ROBOT_OK'"
# Without a configuration the final pass would follow Init at once.
config_count=0
for config in $ROBOT_CONFIGS; do config_count=$((config_count + 1)); done
[ "$config_count" -gt 0 ] || refuse "ROBOT_CONFIGS names no configuration"
for name in ROBOT TOSS SCAN DRAVOLK; do
  eval "value=\$$name"
  case $value in
    *[![:space:]]*) ;;
    *) refuse "$name names no command" ;;
  esac
done
unsent_addresses=
if [ "$CLEAR_SENT_AFTER_TOSS" = yes ]; then
  # dravolk-unsent clears the Sent mark only on mail for these addresses,
  # so that transit mail is routed on and never reaches the robot.
  for address in $NODE_ADDRESSES; do
    case $address in
      *[!0-9:/.]* | *:*:* | */*/* | *.*.*) refuse "NODE_ADDRESSES holds '$address', not an address like 2:280/1 or 2:280/1.5" ;;
      [0-9]*:[0-9]*/[0-9]* | [0-9]*:[0-9]*/[0-9]*.[0-9]*) ;;
      *) refuse "NODE_ADDRESSES holds '$address', not an address like 2:280/1 or 2:280/1.5" ;;
    esac
    unsent_addresses="$unsent_addresses --address $address"
  done
  [ -n "$unsent_addresses" ] || refuse "NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)"
fi
for tool in flock timeout setsid stat df; do
  command -v "$tool" >/dev/null || refuse "$tool is missing (Debian packages util-linux and coreutils)"
done

# --- The paths ------------------------------------------------------------

case $WORK_DIR in
  /*) ;;
  *) refuse "WORK_DIR is an absolute path, not '$WORK_DIR'" ;;
esac
trusted "$WORK_DIR" || refuse "WORK_DIR is refused: $distrust"
work_owner=$(stat -L -c %u -- "$WORK_DIR") || refuse "WORK_DIR $WORK_DIR cannot be read"
# One runner per node: a cycle as another user (root above all) would
# leave files that the owner's next cycles cannot use.
if [ "$work_owner" != "$runner" ]; then
  refuse "WORK_DIR $WORK_DIR belongs to uid $work_owner; only its owner runs the cycle, not uid $runner ($runner_name)"
fi
cd -P -- "$WORK_DIR" 2>/dev/null || refuse "cannot work in WORK_DIR '$WORK_DIR'"
case $NETMAIL_DIR in
  '' | ' '* | *' ') refuse "NETMAIL_DIR is empty or begins or ends with a blank: '$NETMAIL_DIR'" ;;
esac
# A relative NETMAIL_DIR is taken from WORK_DIR, as Init takes it.
trusted "$NETMAIL_DIR" || refuse "NETMAIL_DIR is refused: $distrust"

if [ "$LOG_FILE" = - ]; then
  # By hand: the log on standard output.
  command exec 8>&1 || refuse "standard output cannot take the log"
else
  case $LOG_FILE in
    /*) ;;
    *) refuse "LOG_FILE is an absolute path or -, not '$LOG_FILE'" ;;
  esac
  log_dir=$(dirname -- "$LOG_FILE")
  trusted "$log_dir" || refuse "LOG_FILE is refused: $distrust"
  own_file "$LOG_FILE" LOG_FILE
  # The directory is trusted, so the file checked is the file opened.
  # (A failed redirection of : would end the shell, and one of exec with
  # standard error redirected would keep that redirection: a subshell tries.)
  (: >>"$LOG_FILE") 2>/dev/null || refuse "LOG_FILE $LOG_FILE cannot be opened for writing"
  command exec 8>>"$LOG_FILE" || refuse "LOG_FILE $LOG_FILE cannot be opened for writing"
fi
syslog=no
if [ "$SYSLOG" = yes ] && [ -S /dev/log ] && command -v logger >/dev/null; then syslog=yes; fi

# say LINE: one time-stamped line to the log (and to syslog when it works).
# Fails when the log cannot be written.
say() {
  s_stamp=$(date '+%Y-%m-%dT%H:%M:%S%z')
  if [ "$syslog" = yes ]; then logger -t "$PROGRAM" --id=$$ -- "$1" 2>/dev/null || :; fi
  printf '%s %s[%s]: %s\n' "$s_stamp" "$PROGRAM" "$$" "$1" >&8 2>/dev/null
}
# log_output STEP FILE: a step's console output into the log, its CR removed.
log_output() {
  tail -n 200 "$2" | tr -d '\r' | while IFS= read -r l_line || [ -n "$l_line" ]; do
    say "$1| $l_line"
  done
}
log_open=yes

# --- One cycle at a time --------------------------------------------------

lock_file=dravolk-cycle.lock
state_file=dravolk-cycle.state
note_file=dravolk-cycle.again
output=dravolk-cycle.out
own_file "$WORK_DIR/$lock_file" "the cycle's file"
# A lock file that others could open could be held by them: the file is
# the runner's alone (one made by an older cycle may still be 0644).
if [ -e "$lock_file" ]; then
  chmod 600 "$lock_file" || refuse "cannot make $WORK_DIR/$lock_file the runner's alone"
fi
# The lock is on this file, never on WORK_DIR itself, which a Dravolk pass
# locks while it runs. The steps inherit it: a step that outlives its
# cycle still keeps the next one out.
(: >>"$lock_file") 2>/dev/null || refuse "cannot open $WORK_DIR/$lock_file"
command exec 9>>"$lock_file" || refuse "cannot open $WORK_DIR/$lock_file"
[ -f "$lock_file" ] && [ ! -L "$lock_file" ] || refuse "$WORK_DIR/$lock_file is not a regular file"

# running_cycle: whether the pid written in the lock file is a cycle that
# runs now, as the runner.
running_cycle() {
  r_pid=
  IFS= read -r r_pid <"$lock_file" 2>/dev/null || :
  is_number "$r_pid" && [ "$r_pid" != $$ ] || return 1
  [ "$(stat -c %u "/proc/$r_pid" 2>/dev/null)" = "$runner" ] || return 1
  tr '\0' ' ' <"/proc/$r_pid/cmdline" 2>/dev/null | grep -q "$PROGRAM"
}

# lock_holder: the processes that hold the lock file open, where the host
# tells (another user's are visible to root only), else the pid that
# /proc/locks names for it.
lock_holder() {
  h_path=$(pwd -P)/$lock_file
  # Without the lock's own descriptor, which this shell's children share.
  h_pids=$(exec 9>&-; set +f; find /proc/[0-9]*/fd -lname "$h_path" 2>/dev/null | awk -F/ -v me=$$ '$3 != me { print $3 }' | sort -un | head -n 3)
  if [ -z "$h_pids" ]; then
    h_id=$(stat -c '%Hd %Ld %i' -- "$lock_file" 2>/dev/null) || return 0
    # shellcheck disable=SC2086 # three numbers, split on purpose
    set -- $h_id
    h_key=$(printf '%02x:%02x:%s' "$1" "$2" "$3")
    h_pids=$(awk -v key="$h_key" '$2 == "FLOCK" && $6 == key { print $5; exit }' /proc/locks 2>/dev/null)
  fi
  # shellcheck disable=SC2086 # one line of pids
  echo $h_pids
}

take_lock() {
  flock -n 9 && return 0
  if [ "$mode" = cycle ] && running_cycle; then
    # No queue: the running cycle runs once more at its end for this start.
    own_file "$WORK_DIR/$note_file" "the cycle's file"
    : >"$note_file" || refuse "cannot leave a note in $WORK_DIR/$note_file"
    # It may have looked for notes for the last time just now.
    flock -n 9 && return 0
    say "handed over to the running cycle (pid $r_pid), which runs again at its end"
    exit 3
  fi
  if ! flock -w "$LOCK_WAIT" 9; then
    holder=$(exec 9>&-; lock_holder)
    if [ -n "$holder" ]; then
      holder_name=$( (tr '\0' ' ' <"/proc/${holder%% *}/cmdline") 2>/dev/null | cut -c1-80)
      holder_name=${holder_name% }
      holder=" by pid $holder${holder_name:+ ($holder_name)}"
    fi
    refuse "$WORK_DIR/$lock_file has been held for $LOCK_WAIT seconds$holder, which is not a running cycle; this start stops without touching anything" 75
  fi
}
take_lock
# The files that only the lock's holder writes.
for file in "$state_file" "$state_file.new" "$output" "$note_file"; do
  own_file "$WORK_DIR/$file" "the cycle's file"
done

# --- The recorded step ----------------------------------------------------

# The state file names the step that a cycle has reached; it is there only
# while a cycle runs or after one stopped. Read as data, never run.
read_state() {
  st_step='' st_index=0 st_attempts=0 st_ended='' st_status=''
  [ -e "$state_file" ] || return 0
  while IFS='=' read -r key value; do
    case $key in
      step)
        case $value in
          toss | unsent | init | tweek | robot | final | scan | renumber) st_step=$value ;;
          *) refuse "$WORK_DIR/$state_file names no step of the cycle: '$value'" ;;
        esac ;;
      status) [ -z "$value" ] || is_number "$value" || refuse "$WORK_DIR/$state_file holds status '$value', not a number"
        st_status=$value ;;
      index | attempts)
        is_number "$value" || refuse "$WORK_DIR/$state_file holds $key '$value', not a number"
        eval "st_$key=\$value" ;;
      ended)
        case $value in
          running | stopped) st_ended=$value ;;
          *) refuse "$WORK_DIR/$state_file holds ended '$value'" ;;
        esac ;;
    esac
  done <"$state_file"
  [ -n "$st_step" ] || refuse "$WORK_DIR/$state_file names no step"
}

write_state() {
  printf 'step=%s\nindex=%s\nattempts=%s\nended=%s\nstatus=%s\n' "$st_step" "$st_index" "$st_attempts" \
    "$st_ended" "$st_status" >"$state_file.new" && mv -f "$state_file.new" "$state_file"
}

step_label() {
  case $1 in
    robot) echo "robot $2 ($(nth_config "$2"))" ;;
    tweek) echo "Tweek before robot $2" ;;
    init) echo Init ;;
    final) echo "$FINAL_PASS" ;;
    unsent) echo dravolk-unsent ;;
    *) echo "$1" ;;
  esac
}
nth_config() {
  n_index=0
  for n_config in $ROBOT_CONFIGS; do
    n_index=$((n_index + 1))
    [ "$n_index" -eq "$1" ] && { echo "$n_config"; return; }
  done
}

read_state

if [ "$mode" = clear ]; then
  if [ -z "$st_step" ]; then
    echo "$PROGRAM: nothing to clear; no cycle is stopped"
    exit 0
  fi
  label=$(step_label "$st_step" "$st_index")
  st_attempts=0 st_ended=stopped
  write_state || refuse "cannot write $WORK_DIR/$state_file"
  say "cleared by $runner_name: the next start resumes at $label"
  echo "$PROGRAM: cleared; the next start resumes at $label"
  exit 0
fi

if [ "$st_ended" = running ]; then
  # The last cycle ended without a word (killed outright, or the machine
  # went down): that counts as a failed attempt.
  st_attempts=$((st_attempts + 1)) st_ended=stopped
  say "the last cycle (at $(step_label "$st_step" "$st_index")) ended without recording a stop" || :
  write_state || refuse "cannot write $WORK_DIR/$state_file"
fi
if [ -n "$st_step" ] && [ "$st_attempts" -ge "$RESUME_ATTEMPTS" ]; then
  line="held: $(step_label "$st_step" "$st_index") failed $st_attempts times (last status ${st_status:-unknown}); nothing is touched until the cause is mended and '$PROGRAM --clear' is run"
  echo "$PROGRAM: $line" >&2
  say "$line"
  exit 4
fi
if [ "$st_step" = robot ] || [ "$st_step" = tweek ]; then
  [ "$st_index" -ge 1 ] && [ "$st_index" -le "$config_count" ] ||
    refuse "the stopped cycle was at $st_step $st_index, but ROBOT_CONFIGS has $config_count configurations; put them back as they were"
fi

# --- The steps ------------------------------------------------------------

child=
current=
final_pass_done=no
trap 'rm -f "$output" "$state_file.new"' EXIT
trap 'on_signal HUP 1' HUP
trap 'on_signal INT 2' INT
trap 'on_signal TERM 15' TERM

# enter STEP INDEX: records the step that the cycle has reached.
enter() {
  if [ "$st_step" != "$1" ] || [ "$st_index" != "$2" ]; then st_attempts=0; fi
  st_step=$1 st_index=$2 st_ended=running st_status=
  current=$(step_label "$1" "$2")
  write_state || fail_hard "cannot record the step in $WORK_DIR/$state_file"
}

fail_hard() {
  echo "$PROGRAM: $1" >&2
  say "$1"
  exit 1
}

# stopped STATUS WHY: the current step did not end as planned; nothing after
# it runs, above all not the final pass.
stopped() {
  halt "$1" "$current ended with status $1 ($2)"
}

# halt STATUS TEXT: records the stop at the current step and ends the start.
halt() {
  st_attempts=$((st_attempts + 1)) st_ended=stopped st_status=$1
  if [ "$final_pass_done" = yes ]; then
    rest="the final pass had run; the next start resumes at this step"
  else
    rest="the final pass did not run; the next start resumes at this step"
  fi
  if [ "$st_attempts" -ge "$RESUME_ATTEMPTS" ]; then
    rest="$rest; it failed $st_attempts times, so the cycle is held until '$PROGRAM --clear'"
  fi
  write_state || rest="$rest (and the step could not be recorded)"
  line="stopped: $2; $rest"
  echo "$PROGRAM: $line" >&2
  say "$line"
  exit 1
}

on_signal() {
  trap '' HUP INT TERM
  if [ -n "$child" ]; then
    # The step runs under timeout, which leads its own process group.
    kill -TERM "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null
    # (Without the lock: it must not outlive the cycle holding it.)
    (exec 9>&-; sleep 10; kill -KILL "-$child") 2>/dev/null &
    reaper=$!
    wait "$child" 2>/dev/null
    kill "$reaper" 2>/dev/null
  fi
  if [ -n "$current" ]; then
    stopped $((128 + $2)) "the cycle got SIG$1 and ended the step"
  fi
  say "got SIG$1 before any step; nothing ran"
  exit 1
}

# The shell gives a command ended by signal N the status 128 + N.
by_signal() {
  [ "$1" -gt 128 ] && [ "$1" -lt 193 ]
}
why() {
  if [ "$1" = 124 ] && [ "$3" != 0 ]; then
    echo "it ran longer than ROBOT_TIMEOUT ($3 seconds) and was ended"
  elif by_signal "$1"; then
    echo "ended by signal SIG$(kill -l "$1" 2>/dev/null || echo "$(($1 - 128))")"
  else
    case $1 in
      126) echo "could not be run" ;;
      127) echo "not found" ;;
      *) echo "$2" ;;
    esac
  fi
}
in_list() {
  case " $2 " in
    *" $1 "*) return 0 ;;
  esac
  return 1
}

# run LIMIT COMMAND...: runs the current step's command, its output into
# $output, under timeout (0: no limit), and leaves its exit status in
# $status. It runs in the background so that a signal to the cycle is
# handled at once.
run() {
  r_limit=$1
  shift
  if [ "$LOG_LEVEL" = verbose ]; then say "$current: $*"; fi
  timeout -k 10 "$r_limit" "$@" </dev/null >"$output" 2>&1 &
  child=$!
  # (The shell's own word on a step ended by a signal is not wanted.)
  wait "$child" 2>/dev/null
  status=$?
  child=
  if [ "$LOG_LEVEL" = verbose ]; then
    log_output "$current" "$output"
    say "$current: status $status"
  fi
}

# check ACCEPTED WHY [LIMIT]: stops the cycle unless the status is accepted.
check() {
  c_failed=no
  if by_signal "$status"; then
    c_failed=yes
  elif [ "$status" = 124 ] && [ "${3:-0}" != 0 ]; then
    c_failed=yes
  elif ! in_list "$status" "$1"; then
    c_failed=yes
  fi
  if [ "$c_failed" = yes ]; then
    if [ "$LOG_LEVEL" != verbose ]; then log_output "$current" "$output"; fi
    stopped "$status" "$(why "$status" "$2" "${3:-0}")"
  fi
}

# highest_number: the highest message number in the netmail directory.
highest_number() {
  ls -f -- "$NETMAIL_DIR" 2>/dev/null | awk '
    tolower($0) ~ /^[0-9]+\.msg$/ { n = substr($0, 1, length($0) - 4) + 0; if (n > top) top = n }
    END { print top + 0 }'
}

list_pending() {
  [ -f 'DV.$$$' ] && [ "$(tr -d '\r\n' <'DV.$$$' 2>/dev/null)" != NONE ]
}

# cycle FROM INDEX: one cycle, from its first step or from a recorded one.
cycle() {
  from=$1 from_index=$2
  case $from in
    toss) from_order=0 ;;
    unsent) from_order=1 ;;
    init) from_order=2 ;;
    tweek | robot) from_order=3 ;;
    final) from_order=4 ;;
    scan) from_order=5 ;;
    renumber) from_order=6 ;;
  esac
  summary=
  final_pass_done=no
  if [ "$from_order" -gt 0 ]; then
    say "resuming the stopped cycle at $(step_label "$from" "$from_index") (attempt $((st_attempts + 1)) of $RESUME_ATTEMPTS)"
  fi

  if [ "$from_order" -le 0 ]; then
    # crashmail on a full disk writes empty messages and deletes the packets.
    free=$(df -Pk -- "$NETMAIL_DIR" 2>/dev/null | awk 'NR == 2 { print $4 }')
    if ! is_number "$free" || [ "$free" -lt "$MIN_FREE_KB" ]; then
      line="stopped before the toss: the netmail file system has ${free:-an unknown number of} KB free, less than MIN_FREE_KB ($MIN_FREE_KB); nothing was touched"
      echo "$PROGRAM: $line" >&2
      say "$line"
      # Nothing ran, so there is nothing to resume.
      [ "$st_step" != toss ] || rm -f "$state_file"
      exit 1
    fi
    enter toss 0
    # shellcheck disable=SC2086
    run 0 $TOSS
    check "$TOSS_OK" "not in TOSS_OK ($TOSS_OK)"
    summary="toss $status"
  fi

  if [ "$from_order" -le 1 ] && [ "$CLEAR_SENT_AFTER_TOSS" = yes ]; then
    enter unsent 0
    # shellcheck disable=SC2086
    run 0 "$DRAVOLK_UNSENT" $unsent_addresses "$NETMAIL_DIR"
    check "0 1" "it could not read or write the netmail directory"
    summary="$summary, unsent $status"
  fi

  listed=yes
  if [ "$from_order" -le 2 ]; then
    enter init 0
    # An empty message is what a tosser leaves on a full disk: the mail in
    # it is gone, and the robot must not be given it.
    empty=$(find "$NETMAIL_DIR/" -maxdepth 1 -type f -iname '*.msg' -size 0 2>/dev/null | sort | head -n 5 | tr '\n' ' ')
    if [ -n "$empty" ]; then
      halt 0 "Init not run: empty message files after the toss: ${empty% } (the tosser may have lost mail: a full disk?); remove or mend them"
    fi
    run 0 "$DRAVOLK" Init "$NETMAIL_DIR"
    if [ "$status" -eq 0 ]; then
      listed=no
      summary="$summary, Init 0 (nothing for the robot)"
    else
      check 1 "a Dravolk failure; its number is in the log"
      summary="$summary, Init 1"
    fi
  fi

  if [ "$listed" = yes ] && [ "$from_order" -le 4 ]; then
    if [ "$from_order" -le 3 ]; then
      index=0
      for config in $ROBOT_CONFIGS; do
        index=$((index + 1))
        if [ "$from_order" -eq 3 ] && [ "$index" -lt "$from_index" ]; then continue; fi
        # The robot marks what it handled Received; Tweek clears the marks so
        # that its next configuration sees the same messages. A robot run
        # resumed after it stopped goes on without one: what it handled
        # before is still marked.
        if [ "$index" -gt 1 ] && ! { [ "$from" = robot ] && [ "$index" -eq "$from_index" ]; }; then
          enter tweek "$index"
          run 0 "$DRAVOLK" Tweek
          if [ "$status" -eq 0 ]; then
            log_output "$current" "$output"
            stopped 0 "the list DV.\$\$\$ is gone"
          fi
          check 1 "a Dravolk failure; its number is in the log"
        fi
        enter robot "$index"
        # shellcheck disable=SC2086
        run "$ROBOT_TIMEOUT" $ROBOT "-C$config"
        check "$ROBOT_OK" "not in ROBOT_OK ($ROBOT_OK)" "$ROBOT_TIMEOUT"
        summary="$summary, robot $index $status"
      done
    fi
    if [ "$from" = final ] && [ ! -e 'DV.$$$' ] && [ ! -L 'DV.$$$' ]; then
      # K and R delete the list last: without it, the final pass had ended
      # when the cycle was stopped (just before the scan was recorded).
      say "the final pass had ended before the stop; going on with the scan"
      final_pass_done=yes
    else
      enter final 0
      run 0 "$DRAVOLK" "$FINAL_PASS"
      if [ "$status" -eq 0 ]; then
        log_output "$current" "$output"
        stopped 0 "the list DV.\$\$\$ is gone"
      fi
      check 1 "a Dravolk failure; its number is in the log"
      final_pass_done=yes
      summary="$summary, $FINAL_PASS 1"
    fi
  fi

  if [ "$from_order" -le 5 ]; then
    # The robot's replies leave also when Init found nothing new.
    enter scan 0
    # shellcheck disable=SC2086
    run 0 $SCAN
    check "$TOSS_OK" "not in TOSS_OK ($TOSS_OK)"
    summary="$summary, scan $status"
  fi

  top=$(highest_number)
  if [ "$top" -gt "$NUMBER_WARNING" ]; then
    if [ "$RENUMBER" = yes ] && ! list_pending; then
      enter renumber 0
      # shellcheck disable=SC2086
      run 0 $RENUMBER_COMMAND
      check 0 "the renumbering failed"
      summary="$summary, renumbered ($top was the highest message number)"
      top=$(highest_number)
    fi
    if [ "$top" -gt "$NUMBER_WARNING" ]; then
      say "warning: the highest message number is $top, above NUMBER_WARNING ($NUMBER_WARNING); at 32767 the tosser and Dravolk stop: renumber the netmail area (RENUMBER=yes, or by hand: man dravolk-cycle)"
    fi
  fi

  current=
  rm -f "$state_file"
  st_step='' st_index=0 st_attempts=0
  say "cycle done: ${summary#, }"
}

# Who holds the lock, for a later start to tell a running cycle (a held
# start or --clear is none: a start waits for them instead of handing over).
printf '%s\n' $$ >"$lock_file" || refuse "cannot write $WORK_DIR/$lock_file"
say "cycle starts as $runner_name in $WORK_DIR" || {
  echo "$PROGRAM: LOG_FILE $LOG_FILE cannot be written; the cycle stops before the toss" >&2
  exit 2
}

# A resumed cycle is followed by a whole one: the start that found the
# stop may have brought mail of its own.
if [ -n "$st_step" ]; then cycle "$st_step" "$st_index"; fi
while :; do
  rm -f "$note_file"
  cycle toss 0
  [ -e "$note_file" ] && continue
  # A start that handed over just before the lock is let go is taken up
  # here: its note is seen after the release, and the lock taken again
  # unless that start (or another) took it.
  flock -u 9
  [ -e "$note_file" ] || break
  flock -n 9 || break
  printf '%s\n' $$ >"$lock_file"
done
exit 0
