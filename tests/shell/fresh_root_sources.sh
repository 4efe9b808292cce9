#!/bin/bash
# The mirror the fresh root's debootstrap takes (tests/fresh-root/lib.sh),
# read from apt's sources in either form: the one-line sources.list that
# the installer and debootstrap write, deb822 *.sources as Debian's images
# have them, both, or neither. Each case is a throwaway apt directory,
# read under set -euo pipefail as the CI step reads it; the first is a copy
# of this machine's own.
set -u
source_dir=${DRAVOLK_SOURCE_DIR:?}
# shellcheck source=../support/shell_test_lib.sh
source "$source_dir/tests/support/shell_test_lib.sh"

# write_sources DIR SOURCES: DIR/sources.list from the part before "||",
# DIR/sources.list.d/a.sources from the part after it ("-" for none);
# "\n" in either stands for a line break.
write_sources() {
  local dir=$1 list=${2%%||*} stanzas=${2#*||}
  mkdir -p "$dir/sources.list.d"
  [ "$list" = - ] || printf '%b' "$list" >"$dir/sources.list"
  [ "$stanzas" = - ] || printf '%b' "$stanzas" >"$dir/sources.list.d/a.sources"
}

debootstrap_list='deb http://deb.debian.org/debian bookworm main\n'
installer_list='# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_]/ bookworm main\n\ndeb http://security.debian.org/debian-security bookworm-security main\ndeb-src http://ftp.de.debian.org/debian/ bookworm main\ndeb http://ftp.de.debian.org/debian/ bookworm main non-free-firmware\n'
image_sources='Types: deb\n# http://snapshot.debian.org/archive/debian/20250520T000000Z\nURIs: http://mirror.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\n\nTypes: deb\nURIs: http://mirror.example/debian-security\nSuites: bookworm-security\nComponents: main\n'

# name | sources.list||a.sources | the mirror
cases=(
  "one-line, as debootstrap writes it|$debootstrap_list||-|http://deb.debian.org/debian"
  "one-line, as the installer writes it: comments, deb-src, a trailing slash|$installer_list||-|http://ftp.de.debian.org/debian"
  "one-line with options in brackets|deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] https://mirror.example/debian bookworm main\n||-|https://mirror.example/debian"
  "one-line with options set apart by blanks|deb [ arch=amd64 ] http://mirror.example/debian bookworm main\n||-|http://mirror.example/debian"
  "deb822, as Debian's images have it|-||$image_sources|http://mirror.example/debian"
  "deb822, the security stanza first|-||Types: deb\nURIs: http://mirror.example/debian-security\nSuites: bookworm-security\n\nTypes: deb deb-src\nURIs: http://mirror.example/debian/\nSuites: bookworm\n|http://mirror.example/debian"
  "deb822 with a stanza of sources only|-||Types: deb-src\nURIs: http://source.example/debian\nSuites: bookworm\n\ntypes: deb\nuris: http://mirror.example/debian\nsuites: bookworm\n|http://mirror.example/debian"
  "deb822 with a field over two lines|-||Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm-updates\n bookworm\n|http://mirror.example/debian"
  "deb822 naming no bookworm: the one-line file's|$debootstrap_list||Types: deb\nURIs: http://mirror.example/debian\nSuites: trixie\n|http://deb.debian.org/debian"
  "both forms: deb822 first|deb http://list.example/debian bookworm main\n||$image_sources|http://mirror.example/debian"
  "neither: Debian's own mirror|-||-|http://deb.debian.org/debian"
  "only other releases: Debian's own mirror|deb http://mirror.example/debian trixie main\n||-|http://deb.debian.org/debian"
)

# This machine's own sources, copied, in whichever form it has them.
own=$scratch/own
mkdir -p "$own/sources.list.d"
cp /etc/apt/sources.list "$own/" 2>/dev/null
cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$own/sources.list.d/" 2>/dev/null
own_mirror=$(set -euo pipefail; source "$source_dir/tests/fresh-root/lib.sh"; fresh_root_mirror "$own") ||
  fail "the copy of this machine's sources stopped the lookup"
[[ $own_mirror == http*://* ]] || fail "this machine's sources gave '$own_mirror'"

number=0
for row in "${cases[@]}"; do
  IFS='|' read -r case_name list _ stanzas expected <<<"$row"
  number=$((number + 1))
  write_sources "$scratch/case$number" "$list||$stanzas"
  mirror=$(set -euo pipefail; source "$source_dir/tests/fresh-root/lib.sh"; fresh_root_mirror "$scratch/case$number") ||
    fail "the lookup stopped with $?"
  [ "$mirror" = "$expected" ] || fail "gave '$mirror', not '$expected'"
done

finish "${#cases[@]} cases and this machine's own sources ($own_mirror)"
