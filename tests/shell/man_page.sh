#!/bin/bash
# The man pages must render cleanly with both formatters a sysop may have,
# and keep the sections a reader looks for.
set -u
source_dir=${DRAVOLK_SOURCE_DIR:?}
page=$source_dir/docs/dravolk.1
unsent_page=$source_dir/docs/dravolk-unsent.1
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"
need_tools mandoc groff

for checked in "$page" "$unsent_page"; do
  # mandoc exits 0 only when it found nothing at warning level or above.
  lint=$(mandoc -T lint -W warning "$checked" 2>&1)
  lint_status=$?
  if [ "$lint_status" -ne 0 ] || [ -n "$lint" ]; then
    fail "mandoc -T lint $(basename "$checked") (exit $lint_status):"
    printf '%s\n' "$lint" >&2
  fi
  # groff reports warnings on standard error but still exits 0.
  groff_messages=$(groff -man -ww -z "$checked" 2>&1)
  if [ -n "$groff_messages" ]; then
    fail "groff -man -ww $(basename "$checked"):"
    printf '%s\n' "$groff_messages" >&2
  fi
done

# Plain text: the formatter's overstrikes for bold and underline removed.
rendered=$(mandoc -T ascii "$page" | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES DIAGNOSTICS SECURITY LIMITS EXAMPLES \
  NOTES BUGS "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "section $section is missing"
done
unsent_rendered=$(mandoc -T ascii "$unsent_page" | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
  grep -qx "$section" <<<"$unsent_rendered" || fail "section $section is missing from dravolk-unsent(1)"
done
# Each exit status of dravolk-unsent has its entry.
for code in 0 1 2 3; do
  sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$unsent_rendered" | grep -qE "^ +$code +[A-Z]" ||
    fail "exit status $code of dravolk-unsent is not described"
done

# Every failure number this host can raise has an entry to look it up by.
diagnostics=$(sed -n '/^DIAGNOSTICS$/,/^EXAMPLES$/p' <<<"$rendered")
for number in 5 6 7 9 53 57 61 62 64 67 68 70 71 75 76; do
  grep -qE "^ +$number +[A-Z]" <<<"$diagnostics" || fail "failure $number is not described"
done

# A robot's author finds the list's lines: both forms, their line end,
# the backslash before the file name and the capitals.
files=$(sed -n '/^FILES$/,/^DIAGNOSTICS$/p' <<<"$rendered" | tr -s ' \n' '  ')
for words in "CR LF" "NONE" "in capitals, then a backslash" "highest message number first"; do
  grep -qF "$words" <<<"$files" || fail "FILES does not give the DV.\$\$\$ line format ('$words')"
done

# The Windows page of the zip is plain text for Notepad: every failure
# number Windows raises, no Linux host in it, lines that fit 80 columns.
windows_page=$source_dir/release/windows/dravolk.txt
windows_diagnostics=$(sed -n '/^DIAGNOSTICS$/,/^NOTES$/p' "$windows_page")
for number in 5 6 7 9 25 53 57 61 62 64 67 68 70 71 72 75 76; do
  grep -qE "^ +$number +[A-Z]" <<<"$windows_diagnostics" || fail "failure $number is not in the Windows page"
done
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES DIAGNOSTICS NOTES "SEE ALSO"; do
  grep -qx "$section" "$windows_page" || fail "section $section is missing from the Windows page"
done
linux_words=$(grep -nE 'DRAVOLK_DRIVES|systemd|cron|flock|/var/spool|ulimit' "$windows_page")
[ -z "$linux_words" ] || fail "the Windows page speaks of Linux: $linux_words"
wide=$(awk 'length > 80 || /\t/ { print FILENAME ":" FNR }' "$windows_page")
[ -z "$wide" ] || fail "lines wider than 80 columns or with tabs: $wide"

finish "dravolk(1), dravolk-unsent(1) and the Windows page"
