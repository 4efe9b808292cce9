#!/bin/bash
# dravolk-cycle's settings in their places must agree: the names the
# program takes from the environment, its defaults, the shipped
# cycle.conf (every setting with the same default) and the man page
# (every setting under SETTINGS, every exit status under EXIT STATUS),
# which must render cleanly with both formatters. The README points to
# them and keeps no third copy that could fall out of step.
set -u
source_dir=${DRAVOLK_SOURCE_DIR:?}
# The program's table of settings and defaults.
program=$source_dir/src/cycle/cycle_settings.cpp
conf=$source_dir/src/cycle/cycle.conf
page=$source_dir/docs/dravolk-cycle.8
readme=$source_dir/README.md
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"

need_tools mandoc groff
lint=$(mandoc -T lint -W warning "$page" 2>&1) && [ -z "$lint" ] || fail "mandoc -T lint: $lint"
messages=$(groff -man -ww -z "$page" 2>&1)
[ -z "$messages" ] || fail "groff -man -ww: $messages"

names=$(sed -n 's/^ *{"\([A-Z_]*\)", ".*"},$/\1/p' "$program")
[ -n "$names" ] || fail "no table of settings in $program"
settings_section=$(sed -n '/^\.SH SETTINGS$/,/^\.SH /p' "$page")
for name in $names; do
  # The program's default: {"NAME", "value"},
  default=$(sed -n "s/^ *{\"$name\", \"\(.*\)\"},$/\1/p" "$program")
  grep -q "^ *{\"$name\", " "$program" || fail "$name has no default in the program"
  # The shipped file's line: #NAME=value or #NAME="value"
  line=$(grep -E "^#?$name=" "$conf")
  if [ -z "$line" ]; then
    fail "$name is missing from cycle.conf"
  else
    value=${line#*=}
    value=${value#\"}
    value=${value%\"}
    [ "$value" = "$default" ] || fail "$name: cycle.conf says '$value', the program '$default'"
  fi
  grep -qx "\.B $name" <<<"$settings_section" || fail "$name is not under SETTINGS in the man page"
  ! grep -qE "^\| *\`$name\`" "$readme" || fail "README.md has a row for $name: the settings are documented in the page and cycle.conf"
done
status_section=$(sed -n '/^\.SH EXIT STATUS$/,/^\.SH /p' "$page")
for status in 0 1 2 3 4 75; do
  grep -qx "\.B $status" <<<"$status_section" || fail "exit status $status is not under EXIT STATUS"
done
# The program reads it as data; it stays valid shell for the scripts that source it.
sh -n "$conf" || fail "cycle.conf is not valid shell"

finish "$(wc -w <<<"$names") settings"
