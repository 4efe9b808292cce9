#!/usr/bin/env bash
# Writes the release archives of this tree into dist/: the Windows zip, a
# tar.gz of static programs for each Linux architecture, the Debian
# packages for amd64, arm64 and armhf, and SHA256SUMS over them. The same
# tree gives the same bytes: every time stamp is SOURCE_DATE_EPOCH (the last
# commit's time unless it is set), names are sorted, owners and modes fixed.
# As root on Debian it installs what it needs first.
#
#   usage: release/make-release.sh [PART ...]
#     PART: win64, linux-x86_64, linux-aarch64, linux-armhf, deb-amd64,
#     deb-arm64, deb-armhf (default: all of them, then SHA256SUMS)
#   RELEASE_DIST=DIR     write there instead of dist/
#   RELEASE_BUILD=DIR    build there instead of build-release/ (kept, so a
#                        second run only packs again)
#   RELEASE_WITHOUT_UNSENT=1  a zip without dravolk-unsent.exe, while the
#                        Windows build has no such program
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
dist=$(realpath -m "${RELEASE_DIST:-$source_dir/dist}")
builds=$(realpath -m "${RELEASE_BUILD:-$source_dir/build-release}")
jobs=$(nproc 2>/dev/null || echo 2)
all_parts=(win64 linux-x86_64 linux-aarch64 linux-armhf deb-amd64 deb-arm64 deb-armhf)
parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=("${all_parts[@]}")

fail() {
  echo "make-release.sh: $*" >&2
  exit 1
}
for part in "${parts[@]}"; do
  [[ " ${all_parts[*]} " == *" $part "* ]] || fail "no part '$part' (known: ${all_parts[*]})"
done
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

version=$(sed -n 's/^project(dravolk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

# What each part needs from Debian.
packages=(cmake make git mandoc bsdextrautils file)
wants win64 && packages+=(g++-mingw-w64-x86-64-posix zip)
wants linux-x86_64 && packages+=(g++)
wants linux-aarch64 && packages+=(g++-aarch64-linux-gnu)
wants linux-armhf && packages+=(g++-arm-linux-gnueabihf)
deb_arches=()
for arch in amd64 arm64 armhf; do wants "deb-$arch" && deb_arches+=("$arch"); done
if [ "${#deb_arches[@]}" -gt 0 ]; then packages+=(dpkg-dev debhelper lintian fakeroot); fi
for arch in "${deb_arches[@]}"; do
  # A cross build reads the dependencies off the target's own libraries.
  [ "$arch" = "$(dpkg --print-architecture)" ] ||
    packages+=("crossbuild-essential-$arch" "libc6:$arch" "libstdc++6:$arch" "libgcc-s1:$arch")
done
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || fail "missing Debian packages: ${missing[*]} (run as root to install them)"
  for arch in "${deb_arches[@]}"; do
    [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
      dpkg --add-architecture "$arch"
  done
  # shellcheck source=tests/support/install_missing_packages.sh
  source "$source_dir/tests/support/install_missing_packages.sh"
  install_missing_packages "${missing[@]}"
fi
# Only the packages, for tests/run_all.sh's install run beside the suites.
[ "${DRAVOLK_CI_INSTALL_ONLY:-}" != 1 ] || exit 0

mkdir -p "$dist" "$builds"
stage_root=$(mktemp -d)
trap 'rm -rf "$stage_root"' EXIT

# Every file of a staged tree gets the epoch as its time and one of two
# modes, so that nothing of the machine it was made on is left in it.
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -perm /111 -exec chmod 0755 {} +
  find "$1" -type f ! -perm /111 -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

pack_tar() {
  local stage=$1 top=$2 archive=$3
  normalise "$stage/$top"
  tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$top" | gzip -9 -n >"$archive.new"
  mv "$archive.new" "$archive"
}

pack_zip() {
  local stage=$1 archive=$2
  normalise "$stage"
  rm -f "$archive.new"
  (cd "$stage" && find . -type f | sed 's|^\./||' | sort | zip -q -X -D "$archive.new" -@)
  mv "$archive.new" "$archive"
}

# Text for Windows: CR LF line ends, whatever the file had.
crlf() {
  sed 's/\r*$/\r/' "$1" >"$2"
}

# A man page as plain text: no bold or underline, no tabs.
man_text() {
  mandoc -T ascii "$1" | col -bx
}

# build NAME [CMAKE ARGUMENTS]: the release build NAME, without the tests.
build() {
  local name=$1
  shift
  local dir=$builds/$name
  echo "-- $name: build"
  # No debug information, and with it no path of this machine in the
  # programs. (The compile flags reach the link too, where a path in them
  # changes the program's bytes, so none is given.)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; fail "$name: cmake could not configure"; }
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -n 50 "$dir.build.log" >&2; fail "$name: the build failed"; }
}

if wants win64; then
  build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_EXE_LINKER_FLAGS="-static -Wl,--no-insert-timestamp"
  # Static: the .exe must not need MinGW's own DLLs beside it.
  for program in "$builds"/win64/*.exe; do
    if x86_64-w64-mingw32-objdump -p "$program" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
      fail "$(basename "$program") needs MinGW's DLLs"
    fi
  done
  stage=$stage_root/win64
  mkdir -p "$stage"
  x86_64-w64-mingw32-strip -o "$stage/dravolk.exe" "$builds/win64/dravolk.exe"
  # The Windows page, not the Linux one: drives, names, failures and the
  # cycle as Windows has them.
  crlf release/windows/dravolk.txt "$stage/dravolk.txt"
  pages=()
  if [ -f "$builds/win64/dravolk-unsent.exe" ]; then
    x86_64-w64-mingw32-strip -o "$stage/dravolk-unsent.exe" "$builds/win64/dravolk-unsent.exe"
    pages+=(docs/dravolk-unsent.1)
  elif [ "${RELEASE_WITHOUT_UNSENT:-}" = 1 ]; then
    echo "-- win64: without dravolk-unsent.exe (RELEASE_WITHOUT_UNSENT=1)"
  else
    fail "the Windows build made no dravolk-unsent.exe, which the zip must hold; RELEASE_WITHOUT_UNSENT=1 makes the zip without it"
  fi
  # The cycle, with its settings for a Windows node beside it.
  [ -f "$builds/win64/dravolk-cycle.exe" ] || fail "the Windows build made no dravolk-cycle.exe, which the zip must hold"
  x86_64-w64-mingw32-strip -o "$stage/dravolk-cycle.exe" "$builds/win64/dravolk-cycle.exe"
  crlf release/windows/cycle.conf "$stage/cycle.conf"
  # The former batch cycle's name, for the tasks and scripts that call it.
  crlf examples/windows/cycle.cmd "$stage/cycle.cmd"
  [ ! -f docs/dravolk-cycle.8 ] || pages+=(docs/dravolk-cycle.8)
  crlf release/windows/README.txt "$stage/README.txt"
  crlf LICENSE "$stage/LICENSE.txt"
  for page in ${pages[@]+"${pages[@]}"}; do
    text=$stage/$(basename "${page%.*}").txt
    man_text "$page" >"$text.lf"
    crlf "$text.lf" "$text"
    rm "$text.lf"
  done
  pack_zip "$stage" "$dist/dravolk-$version-win64.zip"
  echo "   dist/dravolk-$version-win64.zip"
fi

# The Linux archives: the programs linked statically, so that they need no
# library of the system they run on, with what `cmake --install` puts under
# the prefix /usr/local (the pages, the cycle, its units, the examples),
# unpacked with `tar -C /usr/local --strip-components=1`. The cycle reads
# its settings from /etc/dravolk/cycle.conf whatever the prefix, so the
# archive carries that file as an example to copy there once: a settings
# file under the prefix would never be read, and one for /etc would be
# overwritten by every newer archive unpacked over the sysop's edits.
declare -A toolchain=([x86_64]="" [aarch64]=cmake/aarch64-linux-gnu.cmake [armhf]=cmake/arm-linux-gnueabihf.cmake)
for arch in x86_64 aarch64 armhf; do
  wants "linux-$arch" || continue
  arguments=(-DCMAKE_EXE_LINKER_FLAGS="-static" -DCMAKE_INSTALL_PREFIX=/usr/local)
  [ -z "${toolchain[$arch]}" ] || arguments+=(-DCMAKE_TOOLCHAIN_FILE="${toolchain[$arch]}")
  build "linux-$arch" "${arguments[@]}"
  top=dravolk-$version-linux-$arch
  stage=$stage_root/linux-$arch
  mkdir -p "$stage"
  DESTDIR="$stage/install" cmake --install "$builds/linux-$arch" --strip >/dev/null
  mv "$stage/install/usr/local" "$stage/$top"
  # Nothing may land outside the prefix: the archive unpacks into it alone.
  rmdir "$stage/install/usr" "$stage/install" 2>/dev/null ||
    fail "$top: the install put files outside /usr/local: $(cd "$stage/install" && find . ! -type d | head -n 5)"
  examples=$stage/$top/share/doc/dravolk/examples
  if [ -f "$stage/$top/etc/dravolk/cycle.conf" ]; then
    install -D -m 0644 "$stage/$top/etc/dravolk/cycle.conf" "$examples/cycle.conf"
    rm -r "$stage/$top/etc/dravolk"
    rmdir "$stage/$top/etc" 2>/dev/null || fail "$top: more than cycle.conf under etc/: $(ls -A "$stage/$top/etc")"
  fi
  [ -f "$examples/cycle.conf" ] || install -D -m 0644 src/cycle/cycle.conf "$examples/cycle.conf"
  [ -e "$stage/$top/sbin/dravolk-cycle" ] || fail "$top: the install made no sbin/dravolk-cycle"
  [ -e "$stage/$top/share/man/man8/dravolk-cycle.8" ] || fail "$top: the install made no dravolk-cycle(8)"
  cp LICENSE "$stage/$top/share/doc/dravolk/LICENSE"
  for program in "$stage/$top"/bin/* "$stage/$top"/sbin/*; do
    [ -f "$program" ] || continue
    if file -b "$program" | grep -q 'ELF' && ! file -b "$program" | grep -q 'statically linked'; then
      fail "$top: $(basename "$program") is not linked statically"
    fi
  done
  pack_tar "$stage" "$top" "$dist/$top.tar.gz"
  echo "   dist/$top.tar.gz"
done

# The Debian packages, from a copy of the tree as dpkg-buildpackage wants
# it; the tests ran in CI already, so the builds skip them.
if [ "${#deb_arches[@]}" -gt 0 ]; then
  debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
  tree=$builds/debian-tree/dravolk-$version
  rm -rf "$builds/debian-tree"
  mkdir -p "$tree"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | xargs -0 cp -P --parents -t "$tree"
  for arch in "${deb_arches[@]}"; do
    echo "-- deb-$arch: dpkg-buildpackage --host-arch $arch"
    rm -rf "$tree"/obj-* "$tree/debian/.debhelper" "$tree/debian/dravolk" "$tree/debian/files"
    if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
            dpkg-buildpackage --host-arch "$arch" -Pnocheck -b -us -uc) >"$builds/deb-$arch.log" 2>&1; then
      tail -n 60 "$builds/deb-$arch.log" >&2
      fail "deb-$arch: dpkg-buildpackage failed (its log: $builds/deb-$arch.log)"
    fi
    deb=dravolk_${debian_version}_$arch.deb
    cp "$builds/debian-tree/$deb" "$dist/$deb"
    cp "$builds/debian-tree/dravolk_${debian_version}_$arch.changes" "$builds/deb-$arch.changes"
    echo "   dist/$deb"
  done
fi

# The checksums cover whatever dist/ holds of this version.
(cd "$dist" && find . -maxdepth 1 -type f \( -name "dravolk-$version-*" -o -name "dravolk_*.deb" \) |
  sed 's|^\./||' | sort | xargs -r sha256sum >SHA256SUMS)
echo "-- dist/SHA256SUMS: $(wc -l <"$dist/SHA256SUMS") files"
