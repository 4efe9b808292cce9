#!/usr/bin/env bash
# CI step: the release. release/make-release.sh writes every archive into a
# scratch dist/; then each is opened and run where a user would run it:
# the zip unpacked into a fresh Wine prefix and its cycle run from there,
# each Linux archive unpacked into an otherwise empty root and its programs
# run there by chroot (through the static qemu-user for ARM), each Debian
# package's fields, contents and lintian checked, and the arm64 one
# unpacked into an arm64 root with the libraries it depends on and run
# there. Every run is held to what the Linux build does with the same
# netmail. Last, a second build of x86-64 in another folder, of the amd64
# package, and a second packing of the rest must give the same bytes.
# Needs root (chroot).
#   usage: tests/ci.d/release.sh [LINUX_BUILD_DIR]   (default: build)
set -euo pipefail
started=$SECONDS
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cd "$source_dir"
linux_build=$(realpath -m "${1:-build}")
jobs=$(nproc 2>/dev/null || echo 2)

# shellcheck source=../support/ci_step.sh
source "$source_dir/tests/support/ci_step.sh"
[ "$(id -u)" -eq 0 ] || fail "the release step runs programs in an empty root with chroot and must run as root"

# shellcheck source=tests/support/install_missing_packages.sh
source "$source_dir/tests/support/install_missing_packages.sh"
install_missing_packages qemu-user-static wine64 unzip crashmail lintian file cmake make g++
# tests/run_all.sh's install run beside the suites: make-release.sh's
# packages too, then stop.
if [ "${DRAVOLK_CI_INSTALL_ONLY:-}" = 1 ]; then exec bash release/make-release.sh; fi

# In the tree, not in /tmp: Wine shows a folder that others may write to
# everyone's (it cannot show the sticky bit), and the zip's cycle refuses
# its settings on a way through one.
scratch=$(mktemp -d "$source_dir/build-release-check.XXXXXX")
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
  [ ! -d "$scratch/wine-prefix" ] || WINEPREFIX="$scratch/wine-prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
dist=$scratch/dist
builds=$source_dir/build-release
# One time for every packing of this step, even if a commit comes between.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

echo "-- release/make-release.sh"
phase=$SECONDS
RELEASE_DIST=$dist RELEASE_BUILD=$builds bash release/make-release.sh >"$scratch/release.log" 2>&1 ||
  { cat "$scratch/release.log" >&2; fail "make-release.sh failed"; }
times="make-release $((SECONDS - phase)) s"
version=$(sed -n 's/^project(dravolk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
expected=("dravolk-$version-win64.zip" "dravolk-$version-linux-x86_64.tar.gz" "dravolk-$version-linux-aarch64.tar.gz"
          "dravolk-$version-linux-armhf.tar.gz" "dravolk_${debian_version}_amd64.deb" "dravolk_${debian_version}_arm64.deb"
          "dravolk_${debian_version}_armhf.deb")
[ "$(cd "$dist" && ls | sort)" = "$(printf '%s\n' "${expected[@]}" SHA256SUMS | sort)" ] ||
  fail "dist/ holds: $(ls "$dist")"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
[ "$(wc -l <"$dist/SHA256SUMS")" -eq "${#expected[@]}" ] || fail "SHA256SUMS does not name every archive"

# The Linux build's program, for what every other one must do alike.
if [ ! -x "$linux_build/dravolk" ] || [ ! -x "$linux_build/tests/mark_received" ]; then
  [ -f "$linux_build/CMakeCache.txt" ] || cmake -S . -B "$linux_build" >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target dravolk mark_received dravolk-unsent >/dev/null
fi

# A short cycle over a copy of the sample netmail in NETMAIL (a host path):
# Init, Tweek, R, Init again (no robot ran, so it lists the same), K, each started as
# "RUN PASS [ARGUMENT]" with ARGUMENT the netmail folder as the program
# sees it; DV.$$$ is in LIST_DIR. The console bytes and statuses go to
# OUT/console and OUT/statuses, the netmail as it is left to OUT/netmail.
sample_cycle() {
  local out=$1 netmail=$2 list_dir=$3 run=$4 argument=$5 pass status
  rm -rf "$netmail" "$list_dir/DV.\$\$\$"
  mkdir -p "$out" "$(dirname "$netmail")"
  cp -a examples/sample-netmail "$netmail"
  rm -f "$netmail/README"
  : >"$out/console"
  : >"$out/statuses"
  for pass in "Init NETMAIL" Tweek R "Init NETMAIL" K; do
    status=0
    # shellcheck disable=SC2086
    $run ${pass/NETMAIL/$argument} >>"$out/console" 2>&1 || status=$?
    echo "${pass%% *}=$status" >>"$out/statuses"
  done
  cp -a "$netmail" "$out/netmail"
  [ ! -e "$list_dir/DV.\$\$\$" ] || fail "K left DV.\$\$\$ in $list_dir"
}
reference=$scratch/reference
mkdir "$scratch/reference-work"
sample_cycle "$reference" "$scratch/reference-work/netmail" "$scratch/reference-work" \
  "env -C $scratch/reference-work $linux_build/dravolk" netmail
[ "$(paste -sd ' ' "$reference/statuses")" = "Init=1 Tweek=1 R=1 Init=1 K=1" ] ||
  fail "the Linux build's cycle ran '$(paste -sd ' ' "$reference/statuses")'"

same_as_reference() {
  local out=$1 what=$2
  cmp -s "$out/statuses" "$reference/statuses" || fail "$what: the passes ended '$(paste -sd ' ' "$out/statuses")'"
  cmp -s "$out/console" "$reference/console" || fail "$what: the console bytes differ from the Linux build's"
  diff -r "$out/netmail" "$reference/netmail" >/dev/null || fail "$what: the netmail differs from the Linux build's"
}

echo "-- the Windows zip"
phase=$SECONDS
zip=$dist/dravolk-$version-win64.zip
unpacked=$scratch/win64
mkdir "$unpacked"
(cd "$unpacked" && unzip -q "$zip")
wanted="LICENSE.txt README.txt dravolk-unsent.exe dravolk-unsent.txt dravolk.exe dravolk.txt"
wanted+=" dravolk-cycle.exe dravolk-cycle.txt cycle.conf cycle.cmd"
[ "$(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort | paste -sd ' ')" = "$(tr ' ' '\n' <<<"$wanted" | sort | paste -sd ' ')" ] ||
  fail "the zip holds: $(cd "$unpacked" && find . -type f | sort | paste -sd ' ')"
for text in LICENSE.txt README.txt dravolk.txt dravolk-unsent.txt dravolk-cycle.txt cycle.conf cycle.cmd; do
  # Every line ends with CR LF, and nothing else is left of a man page's markup.
  [ "$(grep -c $'\r$' "$unpacked/$text")" -eq "$(wc -l <"$unpacked/$text")" ] || fail "$text has lines without CR LF"
  ! grep -q $'\b' "$unpacked/$text" || fail "$text holds backspaces"
done
# dravolk.txt is the Windows page, not the Linux one rendered.
grep -q '^EXIT STATUS' "$unpacked/dravolk.txt" || fail "dravolk.txt is not the manual page"
sed 's/\r*$/\r/' release/windows/dravolk.txt | cmp -s - "$unpacked/dravolk.txt" ||
  fail "dravolk.txt is not release/windows/dravolk.txt"
! grep -qE 'DRAVOLK_DRIVES|systemd|cron|flock|/var/spool' "$unpacked/dravolk.txt" ||
  fail "dravolk.txt speaks of Linux: $(grep -nE 'DRAVOLK_DRIVES|systemd|cron|flock|/var/spool' "$unpacked/dravolk.txt" | head -n 3)"
# The cycle, run from the unpacked folder in a Wine prefix made for it.
export WINEPREFIX=$scratch/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# dravolk-cycle.exe from the zip, also through the zip's cycle.cmd, and its
# cycle.conf as shipped: it parses, its paths left to the environment.
CYCLE_EXE=$unpacked/dravolk-cycle.exe DRAVOLK_EXE=$unpacked/dravolk.exe UNSENT_EXE=$unpacked/dravolk-unsent.exe \
  second_try bash tests/windows/cycle_exe.sh "$builds/win64" "$linux_build" "full cycle ending with K" &&
  CYCLE_EXE=$unpacked/dravolk-cycle.exe DRAVOLK_EXE=$unpacked/dravolk.exe UNSENT_EXE=$unpacked/dravolk-unsent.exe \
    second_try bash tests/windows/cycle_exe.sh "$builds/win64" "$linux_build" "Sent mark cleared" &&
  CYCLE_EXE=$unpacked/dravolk-cycle.exe CYCLE_CMD=$unpacked/cycle.cmd DRAVOLK_EXE=$unpacked/dravolk.exe \
    second_try bash tests/windows/cycle_upgrade.sh "$builds/win64" "$linux_build" "cycle.cmd runs" ||
  fail "the zip's dravolk-cycle.exe under Wine"
mkdir -p "$scratch/zip-work/netmail"
conf_check=$(WORK_DIR="Z:${scratch//\//\\}\\zip-work" NETMAIL_DIR="Z:${scratch//\//\\}\\zip-work\\netmail" \
  LOG_FILE="Z:${scratch//\//\\}\\zip-work\\cycle.log" env -u DRAVOLK_CYCLE_CONF \
  "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$unpacked/dravolk-cycle.exe" --clear 2>&1) ||
  fail "the zip's cycle.conf is refused: $conf_check"
times+=", zip $((SECONDS - phase)) s"

echo "-- each Linux archive in an empty root"
phase=$SECONDS
declare -A qemu=([x86_64]="" [aarch64]=qemu-aarch64-static [armhf]=qemu-arm-static)
declare -A machine=([x86_64]="x86-64" [aarch64]="ARM aarch64" [armhf]="ARM, EABI5")
for arch in x86_64 aarch64 armhf; do
  root=$scratch/root-$arch
  top=dravolk-$version-linux-$arch
  # Unpacked as docs/platforms.md says: into /usr/local, the settings
  # copied to /etc/dravolk/, where the cycle reads them.
  prefix=$root/usr/local
  mkdir -p "$prefix"
  tar -C "$prefix" --strip-components=1 -xzf "$dist/$top.tar.gz"
  [ "$(tar -tzf "$dist/$top.tar.gz" | cut -d / -f 1 | sort -u)" = "$top" ] || fail "$top.tar.gz holds more than $top/"
  for program in dravolk dravolk-unsent; do
    described=$(file -b "$prefix/bin/$program")
    [[ $described == *"${machine[$arch]}"* && $described == *"statically linked"* ]] ||
      fail "$top: bin/$program is $described"
  done
  [ -x "$prefix/sbin/dravolk-cycle" ] || fail "$top has no sbin/dravolk-cycle"
  for page in man1/dravolk.1 man1/dravolk-unsent.1 man8/dravolk-cycle.8; do
    [ -f "$prefix/share/man/$page" ] || fail "$top lacks share/man/$page"
  done
  [ -f "$prefix/share/doc/dravolk/LICENSE" ] || fail "$top lacks share/doc/dravolk/LICENSE"
  [ ! -e "$prefix/etc" ] || fail "$top holds etc/, which the cycle never reads under a prefix"
  [ -f "$prefix/share/doc/dravolk/examples/cycle.conf" ] || fail "$top lacks share/doc/dravolk/examples/cycle.conf"
  install -D -m 644 "$prefix/share/doc/dravolk/examples/cycle.conf" "$root/etc/dravolk/cycle.conf"
  grep -qx 'ExecStart=/usr/local/sbin/dravolk-cycle' "$prefix/lib/systemd/system/dravolk-cycle.service" ||
    fail "$top: the service does not start /usr/local/sbin/dravolk-cycle"
  grep -qF /etc/dravolk/cycle.conf "$prefix/sbin/dravolk-cycle" ||
    fail "$top: the cycle does not read /etc/dravolk/cycle.conf, where the archive's settings are copied"
  # Nothing in the root but the archive (and the static qemu for ARM).
  launcher=""
  if [ -n "${qemu[$arch]}" ]; then
    cp "$(command -v "${qemu[$arch]}")" "$root/qemu"
    launcher=/qemu
  fi
  # chroot starts the program in the root's /, where DV.$$$ is kept.
  out=$scratch/out-$arch
  sample_cycle "$out" "$root/work/netmail" "$root" "chroot $root $launcher /usr/local/bin/dravolk" /work/netmail
  same_as_reference "$out" "$top"
  usage=$(chroot "$root" $launcher /usr/local/bin/dravolk-unsent 2>&1 >/dev/null || true)
  [[ $usage == "usage: dravolk-unsent "* ]] || fail "$top: dravolk-unsent said '$usage'"
done
times+=", Linux archives $((SECONDS - phase)) s"

echo "-- the Debian packages"
phase=$SECONDS
declare -A deb_machine=([amd64]="x86-64" [arm64]="ARM aarch64" [armhf]="ARM, EABI5")
for arch in amd64 arm64 armhf; do
  deb=$dist/dravolk_${debian_version}_$arch.deb
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb"): Architecture is $(dpkg-deb -f "$deb" Architecture)"
  [ "$(dpkg-deb -f "$deb" Package)" = dravolk ] || fail "$(basename "$deb"): Package is $(dpkg-deb -f "$deb" Package)"
  dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$scratch/contents-$arch"
  for path in /usr/bin/dravolk /usr/bin/dravolk-unsent /usr/share/man/man1/dravolk.1.gz \
    /usr/share/man/man1/dravolk-unsent.1.gz /usr/share/doc/dravolk/copyright; do
    grep -qx "$path" "$scratch/contents-$arch" || fail "$(basename "$deb") lacks $path"
  done
  mkdir "$scratch/deb-$arch"
  dpkg-deb -x "$deb" "$scratch/deb-$arch"
  [[ $(file -b "$scratch/deb-$arch/usr/bin/dravolk") == *"${deb_machine[$arch]}"* ]] ||
    fail "$(basename "$deb"): usr/bin/dravolk is $(file -b "$scratch/deb-$arch/usr/bin/dravolk")"
  # Errors, warnings and pedantic tags fail here, in every architecture's
  # package; the package step holds the amd64 build to the info and
  # experimental tags too, so those are shown but do not fail twice.
  lintian --pedantic --display-info --display-experimental "$deb" >"$scratch/lintian-$arch" 2>/dev/null ||
    { cat "$scratch/lintian-$arch"; fail "lintian failed on $(basename "$deb")"; }
  if grep -q '^[EWP]: ' "$scratch/lintian-$arch"; then
    cat "$scratch/lintian-$arch"
    fail "lintian found tags in $(basename "$deb")"
  fi
  sed "s/^/   lintian, $arch: /" "$scratch/lintian-$arch"
  # The same files in every architecture's package.
  if [ "$arch" != amd64 ]; then
    diff "$scratch/contents-amd64" "$scratch/contents-$arch" >/dev/null ||
      fail "$(basename "$deb") holds other files than the amd64 package"
  fi
done
# The arm64 package in an arm64 root: the package and the arm64 libraries
# of its Depends, unpacked as dpkg would, and the static qemu.
root=$scratch/root-arm64
mkdir "$root"
dpkg-deb -x "$dist/dravolk_${debian_version}_arm64.deb" "$root"
for package in libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64; do
  dpkg-query -W "$package" >/dev/null 2>&1 || fail "$package is not installed (make-release.sh installs it)"
  # Its libraries and the loader; its documentation is not needed.
  dpkg -L "$package" | grep -E '^(/usr)?/lib/' | while IFS= read -r file; do
    if [ -f "$file" ] || [ -L "$file" ]; then cp -P --parents "$file" "$root"; fi
  done
done
# Debian 12 keeps /lib in /usr: the loader is looked for by its /lib name.
[ -e "$root/lib" ] || ln -s usr/lib "$root/lib"
cp "$(command -v qemu-aarch64-static)" "$root/qemu"
out=$scratch/out-deb-arm64
sample_cycle "$out" "$root/work/netmail" "$root" "chroot $root /qemu /usr/bin/dravolk" /work/netmail
same_as_reference "$out" "the arm64 package"
times+=", Debian packages $((SECONDS - phase)) s"

echo "-- the same bytes again"
phase=$SECONDS
# The zip and the Linux archives packed a second time from the kept builds,
# the amd64 package built a second time (dpkg-buildpackage always builds
# afresh; the other two take as long and follow the same rules), and
# x86-64 built afresh in another folder.
RELEASE_DIST=$scratch/dist-again RELEASE_BUILD=$builds bash release/make-release.sh \
  win64 linux-x86_64 linux-aarch64 linux-armhf deb-amd64 \
  >"$scratch/again.log" 2>&1 || { cat "$scratch/again.log" >&2; fail "the second make-release.sh failed"; }
grep -v -e '_arm64\.deb$' -e '_armhf\.deb$' "$dist/SHA256SUMS" >"$scratch/sums-first"
cmp "$scratch/sums-first" "$scratch/dist-again/SHA256SUMS" ||
  fail "a second packing gave other bytes: $(diff "$scratch/sums-first" "$scratch/dist-again/SHA256SUMS" | grep '^>')"
RELEASE_DIST=$scratch/dist-fresh RELEASE_BUILD=$scratch/fresh-build bash release/make-release.sh linux-x86_64 \
  >"$scratch/fresh.log" 2>&1 || { cat "$scratch/fresh.log" >&2; fail "the fresh x86-64 build failed"; }
cmp "$dist/dravolk-$version-linux-x86_64.tar.gz" "$scratch/dist-fresh/dravolk-$version-linux-x86_64.tar.gz" ||
  fail "a second build of x86-64 gave another archive"
times+=", again $((SECONDS - phase)) s"

echo "-- release: ${#expected[@]} archives made, opened and run, the same bytes twice;" \
  "in $((SECONDS - started)) s ($times)"
