#!/usr/bin/env bash
# CI step: dravolk-unsent.exe. Cross-builds it with MinGW-w64 and runs it
# under Wine's cmd on a sample netmail folder, as a batch file on Windows
# would: the Sent mark cleared on the robot's mail for the node, transit
# mail left byte for byte, a hidden file, a read-only one, a hard-linked one
# and a folder named like a message left alone, and each exit status seen
# in %ERRORLEVEL%.
#   usage: tests/ci.d/unsent_windows.sh [LINUX_BUILD_DIR]   (not needed; the
#   CI runner passes it to every step)
# It builds dravolk-unsent.exe alone in build-windows/, where windows.sh
# builds the rest on the same objects.
windows_packages=()
# shellcheck source=../windows/windows_step.sh
source "$(dirname "$0")/../windows/windows_step.sh"

echo "-- cross build of dravolk-unsent.exe in ${windows_build#"$source_dir"/}"
cmake --build "$windows_build" -j "$jobs" --target dravolk-unsent >/dev/null
unsent=$windows_build/dravolk-unsent.exe
[ -f "$unsent" ] || fail "no dravolk-unsent.exe"
if command -v x86_64-w64-mingw32-objdump >/dev/null &&
  x86_64-w64-mingw32-objdump -p "$unsent" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  fail "dravolk-unsent.exe needs MinGW DLLs"
fi

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEPREFIX=$windows_build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sample=$(mktemp -d "$windows_build/unsent-sample.XXXXXX")
finish() {
  rm -rf "$sample"
  stop_wine
}
trap finish EXIT

# The shared runner makes the prefix on first use and keeps its server up.
echo "-- dravolk-unsent.exe under Wine"
help_code=0
bash "$source_dir/tests/windows/wine-run.sh" "$unsent" --help >"$sample/help.txt" 2>&1 || help_code=$?
[ "$help_code" -eq 0 ] || fail "--help ended with $help_code: $(cat "$sample/help.txt")"
grep -q '^usage: dravolk-unsent --address' "$sample/help.txt" || fail "--help printed: $(cat "$sample/help.txt")"

# shellcheck source=tests/shell/message_file.sh
source "$source_dir/tests/shell/message_file.sh"
# The node is 2:999/1; Sent (8) and Private (1), as a tosser leaves them.
tossed=$((8 | 1))
net=$sample/NET
mkdir "$net" "$sample/RO" "$sample/LINKED" "$sample/out"
write_message "$net/1.msg" "Sender" "VORN" "for the node" $tossed 2:999/2 2:999/1
write_message "$net/2.msg" "Sender" "VORN" "transit" $tossed 2:999/2 2:999/3
write_message "$net/3.msg" "Sender" "Sysop" "for the sysop" $tossed 2:999/2 2:999/1
write_message "$net/4.msg" "Sender" "VORN" "hidden" $tossed 2:999/2 2:999/1
mkdir "$net/5.msg"
write_message "$net/6.MSG" "Sender" "vorn" "an upper-case name" $tossed 2:999/2 2:999/1
write_message "$net/notes.txt" "Sender" "VORN" "no message name" $tossed 2:999/2 2:999/1
# Cut after the attribute word's low byte: that byte alone is written.
write_message "$sample/whole" "Sender" "VORN" "cut short" $tossed 2:999/2 2:999/1
head -c 187 "$sample/whole" >"$net/7.msg" && rm "$sample/whole"
write_message "$sample/RO/1.msg" "Sender" "VORN" "read-only" $tossed 2:999/2 2:999/1
write_message "$sample/LINKED/1.msg" "Sender" "VORN" "with a second name" $tossed 2:999/2 2:999/1
ln "$sample/LINKED/1.msg" "$sample/LINKED/9.msg"
cp -a "$sample" "$sample.before"
trap 'finish; rm -rf "$sample.before"' EXIT

# Each case: the program's standard output and error into out\NAME.txt and
# out\NAME.err, its status as the batch file sees it.
cat >"$sample/cases.cmd" <<'BATCH'
@echo off
attrib +h NET\4.msg
attrib +r RO\1.msg
attrib NET\4.msg
attrib RO\1.msg
"%UNSENT_EXE%" --address 2:999/1 NET >out\first.txt 2>out\first.err
echo first=%ERRORLEVEL%
"%UNSENT_EXE%" --address=2:999/1 %CD%\NET >out\again.txt 2>out\again.err
echo again=%ERRORLEVEL%
"%UNSENT_EXE%" NET >out\usage.txt 2>out\usage.err
echo usage=%ERRORLEVEL%
"%UNSENT_EXE%" --address 2:999/1 NOPE >out\missing.txt 2>out\missing.err
echo missing=%ERRORLEVEL%
"%UNSENT_EXE%" --address 2:999/1 RO >out\readonly.txt 2>out\readonly.err
echo readonly=%ERRORLEVEL%
"%UNSENT_EXE%" --address 2:999/1 LINKED >out\linked.txt 2>out\linked.err
IF ERRORLEVEL 4 GOTO ABOVE
IF ERRORLEVEL 3 GOTO THREE
echo linked=below 3
GOTO END
:ABOVE
echo linked=above 3
GOTO END
:THREE
echo linked=3
:END
exit /b 0
BATCH
status=0
(cd "$sample" && UNSENT_EXE="Z:${unsent//\//\\}" "$wine" cmd /c cases.cmd) >"$sample/cases.log" 2>&1 || status=$?
tr -d '\r' <"$sample/cases.log" >"$sample/cases.txt"
[ "$status" -eq 0 ] || fail "cmd ended with $status: $(cat "$sample/cases.txt")"

failures=0
check() {
  local what=$1 expected=$2 actual=$3
  [ "$actual" = "$expected" ] || {
    echo "FAIL: $what: '$actual', not '$expected'" >&2
    failures=$((failures + 1))
  }
}
output() { tr -d '\r' <"$sample/out/$1"; }
attribute_line() { grep -F "$1" "$sample/cases.txt" | head -1 | cut -c1-12 | tr -s ' '; }
level() { sed -n "s/^$1=//p" "$sample/cases.txt"; }

check "4.msg's attributes" "A H " "$(attribute_line 'NET\4.msg')"
check "RO\\1.msg's attributes" "A R " "$(attribute_line 'RO\1.msg')"
check "the first run's status" 1 "$(level first)"
check "the first run's output" \
  $'Sent cleared: 1.msg\nNot for this node (2:999/3), left Sent: 2.msg\nSent cleared: 6.MSG\nSent cleared: 7.msg\n3 messages changed' \
  "$(output first.txt)"
check "the first run's complaints" "" "$(output first.err)"
check "the second run's status" 0 "$(level again)"
check "the second run's output" $'Not for this node (2:999/3), left Sent: 2.msg\n0 messages changed' "$(output again.txt)"
check "no address: status" 2 "$(level usage)"
check "no address: first line" "usage: dravolk-unsent --address ZONE:NET/NODE[.POINT] [--address ...] [--record FILE] NETMAILDIR" \
  "$(output usage.err | head -1)"
check "a missing folder: status" 3 "$(level missing)"
check "a missing folder: complaint" "dravolk-unsent: NOPE: No such file or directory" "$(output missing.err)"
check "a read-only message: status" 3 "$(level readonly)"
check "a read-only message: output" "0 messages changed, then stopped" "$(output readonly.txt)"
check "a read-only message: complaint" "dravolk-unsent: 1.msg: Permission denied" "$(output readonly.err)"
check "a linked message: IF ERRORLEVEL" 3 "$(level linked)"
check "a linked message: output" "0 messages changed, then stopped" "$(output linked.txt)"
# Refused by the file system's own open for writing, as on Linux.
check "a linked message: complaint" "dravolk-unsent: 1.msg: Permission denied" "$(output linked.err)"

# Byte for byte: the node's robot mail lost its Sent mark and nothing else;
# everything else is as it was.
cleared() {
  cp "$sample.before/$1" "$sample/expected"
  printf '\001' | dd of="$sample/expected" bs=1 seek=186 conv=notrunc status=none
  cmp -s "$sample/$1" "$sample/expected" || {
    echo "FAIL: $1 should have lost its Sent mark only" >&2
    failures=$((failures + 1))
  }
}
cleared NET/1.msg
cleared NET/6.MSG
cleared NET/7.msg
check "7.msg's size" 187 "$(stat -c %s "$net/7.msg")"
for name in NET/2.msg NET/3.msg NET/4.msg NET/notes.txt RO/1.msg LINKED/1.msg; do
  cmp -s "$sample/$name" "$sample.before/$name" || {
    echo "FAIL: $name changed" >&2
    failures=$((failures + 1))
  }
done
[ -d "$net/5.msg" ] && [ -z "$(ls -A "$net/5.msg")" ] || {
  echo "FAIL: the folder 5.msg changed" >&2
  failures=$((failures + 1))
}
check "the folder's names" "1.msg 2.msg 3.msg 4.msg 5.msg 6.MSG 7.msg notes.txt" "$(cd "$net" && ls | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"

[ "$failures" -eq 0 ] || fail "$failures checks of dravolk-unsent.exe failed"
elapsed=$((SECONDS - started))
echo "-- dravolk-unsent.exe: every case as on Linux, in $((elapsed / 60)) min $((elapsed % 60)) s"
