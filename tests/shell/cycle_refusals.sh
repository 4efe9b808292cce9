#!/bin/bash
# What dravolk-cycle refuses before it touches anything, and what another
# local user cannot do to it: directories, links, the log, the lock and
# the settings file that someone other than root and the runner could
# change; a runner that does not own the working directory; wrong
# settings. Each refusal must name the path and the reason on standard
# error, end with its status, and run no step (the toss stand-in notes
# every run). Cases that need a second user run as nobody (setpriv), with
# copies of the programs (tests/support/other_user.sh).
set -u
binary=${DRAVOLK_BINARY:?}
source_dir=${DRAVOLK_SOURCE_DIR:?}
build_dir=${DRAVOLK_BUILD_DIR:?}
cycle_program=$build_dir/dravolk-cycle
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_programs "$build_dir/dravolk-cycle"

holder=
cleanup() {
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; fi
}
# shellcheck source=../support/other_user.sh
source "$source_dir/tests/support/other_user.sh"
# nobody must be able to reach the cases' directories.
chmod 755 "$scratch"
as_root=yes
[ "$(id -u)" -eq 0 ] || as_root=no
nobody_uid=$other_uid
as_nobody() { as_other_user "$@"; }

# nobody's runs take copies of the programs, in a place of root's.
printf '#!/bin/sh\necho toss >>"$CASE_DIR/word/steps"\n' >"$scratch/toss"
cp "$cycle_program" "$scratch/dravolk-cycle"
copy_for_other_user "$scratch/bin" "$scratch/toss" "$scratch/dravolk-cycle" || fail "no copies for nobody"
cycle_program=$scratch/bin/dravolk-cycle
binary=$scratch/bin/dravolk
# A program that nobody cannot run (under Wine) leaves out the cases where
# nobody's cycle gets as far as the program, each with a SKIP line.
nobody_cannot_run=
if [ "$as_root" = yes ]; then
  why=$(program_for_other_user "$scratch/bin" 2>&1)
  case $? in
    0) ;;
    2) nobody_cannot_run=$why ;;
    *) fail "$why" ;;
  esac
fi
[ -x "$binary" ] || cp "$DRAVOLK_BINARY" "$binary"

# Each case: its directories (owned by the runner), one message for the
# robot, and the settings of a cycle that would run if nothing were wrong.
new_case() {
  case_dir=$scratch/case$case_number
  work=$case_dir/node/work
  log=$case_dir/node/log/cycle.log
  mkdir -p "$work/netmail" "$case_dir/node/log"
  write_message "$work/netmail/2.msg" "Sender" "Vorn" "m2" 0
  cp "$work/netmail/2.msg" "$case_dir/2.msg"
  chmod -R go-w "$case_dir"
  chmod 755 "$case_dir" "$case_dir/node"
  # Where the stand-ins note what ran, beside the node, off the path that is checked.
  mkdir -m 777 "$case_dir/word"
  conf=
  settings=(DRAVOLK_CYCLE_CONF= CLEAR_SENT_AFTER_TOSS=no ROBOT=true ROBOT_CONFIGS=cf1 FINAL_PASS=R
            DRAVOLK="$binary" NETMAIL_DIR=netmail WORK_DIR="$work" TOSS="$scratch/bin/toss" SCAN=true
            LOG_FILE="$log" LOCK_WAIT=1 CASE_DIR="$case_dir")
}
give_to_nobody() { chown -R "$nobody_uid" "$case_dir/node"; }

# name | runner | what is changed | exit | what standard error says (@W@ the
# working directory, @L@ the log, @C@ the case directory, @N@ nobody's uid,
# @U@ nobody's name: a refusal as root names the owner to run as)
cases=(
  "a sound node runs|root|nothing|0|"
  "a sound node of another user runs as its owner|nobody|owned|0|"
  "another user's working directory|root|work-nobody|2|WORK_DIR is refused: @W@: owned by uid @N@, neither root nor the runner (uid 0) (as its owner: runuser -u @U@ -- dravolk-cycle)"
  "a runner who does not own the working directory|nobody|nothing|2|WORK_DIR @W@ belongs to uid 0; only its owner runs the cycle, not uid @N@ (nobody)"
  "a group-writable parent whose group holds another user|root|parent-g+w|2|WORK_DIR is refused: @C@/node: writable by group or others (mode 775)"
  "a group-writable parent whose group holds only its owner|root|parent-g+w-alone|0|"
  "a parent writable by others but sticky|root|parent-sticky|0|"
  "a working directory writable by others and sticky|root|work-sticky|2|WORK_DIR is refused: @W@: writable by group or others (mode 1777)"
  "a link on the way owned by another user|root|link-nobody|2|WORK_DIR is refused: @C@/via: owned by uid @N@, neither root nor the runner (uid 0)"
  "a link on the way owned by root|root|link-root|0|"
  "a link on the way to a writable directory|root|link-to-writable|2|WORK_DIR is refused: @C@/elsewhere: writable by group or others (mode 777)"
  "the log a symbolic link|root|log-link|2|LOG_FILE @L@ is a symbolic link"
  "the log another user's file|root|log-nobody|2|LOG_FILE @L@ belongs to uid @N@, not to the runner (uid 0) (as its owner: runuser -u @U@ -- dravolk-cycle)"
  "the log /dev/stdout, a link|root|set:LOG_FILE=/dev/stdout|2|LOG_FILE /dev/stdout is a symbolic link"
  "the log's directory writable by others|root|log-dir-o+w|2|LOG_FILE is refused: @C@/node/log: writable by group or others (mode 757)"
  "a log that cannot be written|nobody|log-read-only|2|LOG_FILE @L@ cannot be opened for writing"
  "the lock file a FIFO|root|lock-fifo|2|the cycle's file @W@/dravolk-cycle.lock is not a regular file"
  "the lock file a symbolic link|root|lock-link|2|the cycle's file @W@/dravolk-cycle.lock is a symbolic link"
  "another user cannot open the lock|root|lock-nobody-tries|0|"
  "another user holding an old lock file opened before|root|lock-nobody-holds|75|@W@/dravolk-cycle.lock has been held for 1 seconds by pid @H@ (sleep 60), which is not a running cycle; this start stops without touching anything"
  "the record of a stop a FIFO|root|state-fifo|2|the cycle's file @W@/dravolk-cycle.state is not a regular file"
  "a settings file writable by others|root|conf-o+w|2|the settings file @C@/cycle.conf is writable by group or others (mode 646)"
  "a settings file of another user|root|conf-nobody|2|the settings file @C@/cycle.conf belongs to uid @N@, neither root nor the runner"
  "a settings file that is a link|root|conf-link|2|the settings file @C@/cycle.conf is a symbolic link"
  "a settings file that is missing|root|conf-missing|2|the settings file @C@/cycle.conf is missing or not a regular file"
  "the environment wins over the settings file|root|conf-overridden|0|"
  "the shipped settings file, not yet filled in|root|conf-shipped|2|NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)"
  "FINAL_PASS neither K nor R|root|set:FINAL_PASS=X|2|FINAL_PASS is K or R, not 'X'"
  "no address for dravolk-unsent|root|set:CLEAR_SENT_AFTER_TOSS=yes|2|NODE_ADDRESSES names no address of this node (needed with CLEAR_SENT_AFTER_TOSS=yes)"
  "an address that is none|root|set:CLEAR_SENT_AFTER_TOSS=yes,NODE_ADDRESSES=2:280|2|NODE_ADDRESSES holds '2:280', not an address like 2:280/1 or 2:280/1.5"
  "a warning mark at the top number|root|set:NUMBER_WARNING=32767|2|NUMBER_WARNING must stay below 32767, the highest message number, not '32767'"
  "a timeout that is no number|root|set:ROBOT_TIMEOUT=1h|2|ROBOT_TIMEOUT is a whole number, not '1h'"
  "no robot configuration|root|set:ROBOT_CONFIGS= |2|ROBOT_CONFIGS names no configuration"
  "a relative working directory|root|set:WORK_DIR=work|2|WORK_DIR is an absolute path, not 'work'"
)

case_number=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name runner change expected_exit expected_error <<<"$row"
  case_number=$((case_number + 1))
  if [ "$as_root" = no ]; then
    echo "cycle_refusals: skipped [$case_name]: needs root to play the second user"
    continue
  fi
  if [ -n "$nobody_cannot_run" ] && [ "$runner" = nobody ] && [ -z "$expected_error" ]; then
    echo "SKIP: cycle_refusals [$case_name]: $nobody_cannot_run"
    continue
  fi
  new_case
  # (A runner who does not own the working directory keeps root's.)
  if [ "$runner" = nobody ] && [ "$change" != nothing ]; then give_to_nobody; fi
  extra=()
  case $change in
    nothing | owned) ;;
    work-nobody) chown "$nobody_uid" "$work" ;;
    # nogroup is nobody's: a group with a member other than root.
    parent-g+w) chgrp nogroup "$case_dir/node"; chmod g+w "$case_dir/node" ;;
    # root's group, where no one but root has it or is listed in it.
    parent-g+w-alone)
      if [ -n "$(getent passwd | awk -F: '$4 == 0 && $1 != "root"')$(getent group root | cut -d: -f4)" ]; then
        echo "SKIP: cycle_refusals [$case_name]: root's group holds another user on this machine"
        continue
      fi
      chgrp root "$case_dir/node"; chmod g+w "$case_dir/node" ;;
    parent-sticky) chmod 1777 "$case_dir/node" ;;
    work-sticky) chmod 1777 "$work" ;;
    link-nobody | link-root | link-to-writable)
      mv "$case_dir/node" "$case_dir/elsewhere"
      ln -s elsewhere "$case_dir/via"
      [ "$change" = link-nobody ] && chown -h "$nobody_uid" "$case_dir/via"
      [ "$change" = link-to-writable ] && chmod 777 "$case_dir/elsewhere"
      work=$case_dir/via/work log=$case_dir/via/log/cycle.log
      extra=(WORK_DIR="$work" LOG_FILE="$log") ;;
    log-link) printf 'not the log\n' >"$case_dir/target"; ln -s "$case_dir/target" "$log" ;;
    log-nobody) : >"$log"; chown "$nobody_uid" "$log" ;;
    log-dir-o+w) chmod o+w "$case_dir/node/log" ;;
    log-read-only) : >"$log"; chown "$nobody_uid" "$log"; chmod 400 "$log" ;;
    lock-fifo) mkfifo "$work/dravolk-cycle.lock" ;;
    lock-link) : >"$case_dir/target"; ln -s "$case_dir/target" "$work/dravolk-cycle.lock" ;;
    lock-nobody-tries | lock-nobody-holds)
      : >"$work/dravolk-cycle.lock"
      if [ "$change" = lock-nobody-holds ]; then
        # A lock file as older cycles left it, 0644, opened by nobody
        # while it was so, and held.
        chmod 644 "$work/dravolk-cycle.lock"
      else
        # Made by an earlier cycle: 0600, so nobody cannot open it at all.
        chmod 600 "$work/dravolk-cycle.lock"
      fi
      setpriv --reuid="$other_uid" --regid="$other_gid" --clear-groups -- bash -c 'exec 8<"$1" || { echo refused >"$2"; exit 0; }; flock 8 && echo held >"$2" && exec sleep 60' \
        _ "$work/dravolk-cycle.lock" "$case_dir/word/held" 2>/dev/null &
      holder=$!
      for _ in $(seq 100); do [ -e "$case_dir/word/held" ] && break; sleep 0.05; done
      if [ "$change" = lock-nobody-tries ]; then
        [ "$(cat "$case_dir/word/held" 2>/dev/null)" = refused ] || fail "nobody could open the cycle's lock file"
      else
        [ "$(cat "$case_dir/word/held" 2>/dev/null)" = held ] || fail "nobody could not hold the old lock file"
      fi ;;
    state-fifo) mkfifo "$work/dravolk-cycle.state" ;;
    conf-*)
      conf=$case_dir/cycle.conf
      printf 'FINAL_PASS=K\nLOG_FILE=%s\n' "$log" >"$conf"
      chmod 644 "$conf"
      case $change in
        conf-o+w) chmod 646 "$conf" ;;
        conf-nobody) chown "$nobody_uid" "$conf" ;;
        conf-link) mv "$conf" "$case_dir/real.conf"; ln -s real.conf "$conf" ;;
        conf-missing) rm "$conf" ;;
        conf-overridden)
          # The file's FINAL_PASS would be refused; the environment's wins,
          # and the file's ROBOT_CONFIGS, given nowhere else, is taken.
          printf 'FINAL_PASS=X\nROBOT_CONFIGS="from-file"\n' >"$conf"
          kept=()
          for setting in "${settings[@]}"; do [ "$setting" = ROBOT_CONFIGS=cf1 ] || kept+=("$setting"); done
          settings=("${kept[@]}") ;;
        conf-shipped)
          # As the package installs it, with the tosser's Sent mark to clear.
          cp "$source_dir/src/cycle/cycle.conf" "$conf"
          kept=()
          for setting in "${settings[@]}"; do [ "$setting" = CLEAR_SENT_AFTER_TOSS=no ] || kept+=("$setting"); done
          settings=("${kept[@]}") ;;
      esac
      extra=(DRAVOLK_CYCLE_CONF="$conf") ;;
    set:*)
      IFS=',' read -r -a assignments <<<"${change#set:}"
      extra=("${assignments[@]}") ;;
  esac
  expected_error=${expected_error//@W@/$work}
  expected_error=${expected_error//@L@/$log}
  expected_error=${expected_error//@C@/$case_dir}
  expected_error=${expected_error//@N@/$nobody_uid}
  expected_error=${expected_error//@U@/$(id -un "$nobody_uid")}
  expected_error=${expected_error//@H@/$holder}

  command=(env "${settings[@]}" "${extra[@]}" timeout 30 "$cycle_program")
  if [ "$runner" = nobody ]; then command=(as_nobody "${command[@]}"); fi
  "${command[@]}" >"$case_dir/stdout" 2>"$case_dir/stderr"
  code=$?
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; holder=; fi

  [ "$code" -eq "$expected_exit" ] || fail "ended with $code, not $expected_exit: $(cat "$case_dir/stderr")"
  if [ -n "$expected_error" ]; then
    [ "$(cat "$case_dir/stderr")" = "dravolk-cycle: $expected_error" ] ||
      fail "standard error said '$(cat "$case_dir/stderr")', not '$expected_error'"
    [ ! -e "$case_dir/word/steps" ] || fail "a step ran: $(cat "$case_dir/word/steps")"
    cmp -s "$work/netmail/2.msg" "$case_dir/2.msg" || fail "the message changed"
    [ ! -e "$work/DV.\$\$\$" ] || fail "a list was written"
  else
    [ ! -s "$case_dir/stderr" ] || fail "unexpected words: $(cat "$case_dir/stderr")"
    [ "$(cat "$case_dir/word/steps" 2>/dev/null)" = toss ] || fail "the cycle did not run"
    grep -q 'cycle done: toss 0, Init 1, robot 1 0, [KR] 1, scan 0$' "$log" || fail "the log lacks the cycle: $(cat "$log" 2>/dev/null)"
  fi
  case $change in
    log-link) [ "$(cat "$case_dir/target")" = "not the log" ] || fail "the link's target was written" ;;
    lock-link) [ ! -s "$case_dir/target" ] || fail "the link's target was written" ;;
    lock-nobody-tries | nothing | owned)
      if [ "$code" -eq 0 ]; then
        # The runner's alone, whoever the runner is.
        for made in "$work/dravolk-cycle.lock" "$log"; do
          [ "$(stat -c '%a %U' "$made")" = "600 $(id -un "$( [ "$runner" = nobody ] && echo "$nobody_uid" || echo 0)")" ] ||
            fail "$made is $(stat -c '%a %U' "$made")"
        done
      fi ;;
    conf-overridden) grep -q 'cycle done: .*, R 1, scan 0$' "$log" && [ -e "$work/netmail/2.msg" ] ||
                       fail "the environment did not win over the settings file" ;;
  esac
done

# The default settings file where the runner may not look (/etc/dravolk
# not searchable by it) is refused, never taken for absent: the defaults
# would run a cycle that is not the sysop's. /etc is a copy, in a mount
# namespace of the case's own.
default_case="the default settings file, where the runner may not look"
if [ "$as_root" = no ] || ! command -v unshare >/dev/null; then
  echo "SKIP: cycle_refusals [$default_case]: needs root and unshare"
elif [ -n "$nobody_cannot_run" ]; then
  echo "SKIP: cycle_refusals [$default_case]: $nobody_cannot_run"
else
  case_number=$((case_number + 1))
  new_case
  give_to_nobody
  cp -a /etc "$case_dir/etc" 2>/dev/null
  mkdir -p "$case_dir/etc/dravolk"
  printf 'FINAL_PASS=K\n' >"$case_dir/etc/dravolk/cycle.conf"
  chmod 700 "$case_dir/etc/dravolk"
  kept=()
  for setting in "${settings[@]}"; do [ "$setting" = DRAVOLK_CYCLE_CONF= ] || kept+=("$setting"); done
  unshare -m bash -c 'mount --bind "$1" /etc && shift && exec "$@"' _ "$case_dir/etc" \
    setpriv --reuid="$other_uid" --regid="$other_gid" --clear-groups -- \
    env -u DRAVOLK_CYCLE_CONF "${kept[@]}" timeout 30 "$cycle_program" >"$case_dir/stdout" 2>"$case_dir/stderr"
  code=$?
  [ "$code" -eq 2 ] || fail "[$default_case] ended with $code, not 2: $(cat "$case_dir/stderr")"
  grep -q "^dravolk-cycle: the settings file /etc/dravolk/cycle.conf is refused: " "$case_dir/stderr" ||
    fail "[$default_case] standard error said '$(cat "$case_dir/stderr")'"
  [ ! -e "$case_dir/word/steps" ] || fail "[$default_case] a step ran: $(cat "$case_dir/word/steps")"
fi

finish "${#cases[@]} cases and the default settings file"
