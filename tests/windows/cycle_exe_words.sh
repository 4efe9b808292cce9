#!/usr/bin/env bash
# dravolk-cycle.exe under Wine with paths that have blanks in them, as a
# sysop on Windows writes them: the program and its cycle.conf (CR LF, read
# from beside it) in a folder with a blank, the netmail folder, WORK_DIR,
# the log, a robot configuration and every program. Each reaches its step
# as one word: a step that reads its words as the C runtime does gets them
# back as they were written (blanks, quotes, trailing backslashes, an
# empty word), dravolk.exe its tail as DOS had it. A backslash outside
# quotes is refused with the file and line.
#
#   usage: cycle_exe_words.sh WINDOWS_BUILD LINUX_BUILD [CASE_NAME_PATTERN]
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
windows_build=$(realpath "${1:?usage: cycle_exe_words.sh WINDOWS_BUILD LINUX_BUILD}")
linux_build=$(realpath "${2:?usage: cycle_exe_words.sh WINDOWS_BUILD LINUX_BUILD}")
fixture=$source_dir/tests/support/crashmail_fixture.sh

fail_now() {
  echo "FAIL: $*" >&2
  exit 1
}
for file in "$windows_build/dravolk-cycle.exe" "$windows_build/dravolk.exe" "$windows_build/dravolk-unsent.exe" \
  "$windows_build/tests/print_arguments.exe" "$linux_build/dravolk" "$linux_build/tests/mark_received"; do
  [ -f "$file" ] || fail_now "$file is missing"
done

# shellcheck source=cycle_wine_lib.sh
source "$source_dir/tests/windows/cycle_wine_lib.sh"

tools="$scratch/my tools"
node="$scratch/my node"
mkdir -p "$tools" "$node/work dir" "$node/conf dir"
for program in dravolk-cycle.exe dravolk.exe dravolk-unsent.exe; do cp "$windows_build/$program" "$tools/"; done
cp "$windows_build/tests/print_arguments.exe" "$tools/print arguments.exe"
# 2.msg to the robot as crashmail leaves it (Sent), 3.msg handled before.
cp -a "$base/netmail" "$node/net mail"
printer=$(win "$tools/print arguments.exe")

# The settings beside the program, as Windows editors write them (CR LF).
sed 's/$/\r/' >"$tools/cycle.conf" <<CONF
# A node whose folders have blanks in their names.
NODE_ADDRESSES='2:280/1'
NETMAIL_DIR='$(win "$node/net mail")'
WORK_DIR='$(win "$node/work dir")'
LOG_FILE='$(win "$node/cycle log.txt")'
ROBOT_CONFIGS="'$(win "$node/conf dir/vorn one.cf")' vorn2.cf"
TOSS="'$printer' SETTINGS '$(win "$node/conf dir/crash mail.prefs")' TOSS"
SCAN='"$printer" SCAN'
DRAVOLK='$(win "$tools/dravolk.exe")'
DRAVOLK_UNSENT="'$(win "$tools/dravolk-unsent.exe")'"
FINAL_PASS=R
SYSLOG=no
TOSS_BUSY_FILE=
CONF

# cycle [NAME=value...]: one start of the program beside its settings; its
# status in $code, its standard error in $node/stderr.
cycle() {
  env -u DRAVOLK_CYCLE_CONF -u ROBOT -u ROBOT_CONFIGS -u TOSS -u SCAN -u NETMAIL_DIR -u WORK_DIR -u LOG_FILE \
    -u DRAVOLK -u DRAVOLK_UNSENT -u NODE_ADDRESSES -u CLEAR_SENT_AFTER_TOSS -u LOG_LEVEL \
    ARGUMENTS_FILE="$(win "$node/arguments")" "$@" "$wine" "$tools/dravolk-cycle.exe" \
    </dev/null >"$node/stdout" 2>"$node/stderr"
  code=$?
}

case_name="every path with a blank reaches its step as one word"
ran=$((ran + 1))
# The robot's words from the environment: blanks, quotes, trailing
# backslashes and an empty word, each to come back as written.
cycle ROBOT="'$printer' -R 'two words' 'say \"hi\"' 'C:\\dir\\' \"C:\\my dir\\\\\" ''"
[ "$code" -eq 0 ] || fail "the cycle ended with $code: $(tr -d '\r' <"$node/stderr") $(tr -d '\r' <"$node/cycle log.txt" 2>/dev/null)"
robot_words() {
  printf '%s\n' '[-R]' '[two words]' '[say "hi"]' '[C:\dir\]' '[C:\my dir\\]' '[]' "[-C$1]" --
}
expected=$(
  printf '%s\n' '[SETTINGS]' "[$(win "$node/conf dir/crash mail.prefs")]" '[TOSS]' --
  robot_words "$(win "$node/conf dir/vorn one.cf")"
  robot_words vorn2.cf
  printf '%s\n' '[SCAN]' --
)
[ "$(cat "$node/arguments" 2>/dev/null)" = "$expected" ] ||
  fail "the steps were given: $(cat "$node/arguments" 2>/dev/null)"
# dravolk-unsent released 2.msg in the netmail folder, Init listed it, R rewrote it.
grep -q 'counts: 0 tossed, 1 released by dravolk-unsent, 1 listed, ' "$node/cycle log.txt" ||
  fail "the netmail folder did not reach dravolk-unsent and Init: $(tr -d '\r' <"$node/cycle log.txt")"
grep -q 'cycle done: toss 0, unsent 1, Init 1, robot 1 0, robot 2 0, R 1, scan 0' \
  "$node/cycle log.txt" || fail "the cycle did not run every step: $(tr -d '\r' <"$node/cycle log.txt")"

case_name="a backslash outside quotes in cycle.conf"
ran=$((ran + 1))
printf '%s\r\n' 'NETMAIL_DIR=C:\FD\NETMAIL' >>"$tools/cycle.conf"
rm -f "$node/arguments"
cycle ROBOT="'$printer'"
[ "$code" -eq 2 ] || fail "the start ended with $code, not 2"
grep -qF "dravolk-cycle: $(win "$tools/cycle.conf"):14: NETMAIL_DIR has a \\ outside quotes, which a shell drops: put the value in '...'" \
  "$node/stderr" || fail "the refusal said: $(tr -d '\r' <"$node/stderr")"
[ ! -e "$node/arguments" ] || fail "a step ran: $(cat "$node/arguments")"

echo "cycle_exe_words: $ran cases under Wine, $failures failures"
[ "$failures" -eq 0 ]
