#!/usr/bin/env bash
# CI step: build the Debian package from a configured build directory, look
# inside it, run the packaged program from a scratch folder, and check what
# `cmake --install` puts under a prefix.
#   usage: tests/ci.d/package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: package.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (dpkg-dev and cmake provide it)"
done

echo "-- cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack did not build the package"; }
packages=("$scratch"/package/*.deb)
if [ "${#packages[@]}" -ne 1 ] || [ ! -f "${packages[0]}" ]; then
  fail "expected one .deb, found: ${packages[*]}"
fi
deb=${packages[0]}
echo "   $(basename "$deb")"

echo "-- dpkg-deb -c"
dpkg-deb -c "$deb" | tee "$scratch/contents"
for path in ./usr/bin/dravolk ./usr/share/man/man1/dravolk.1 ./usr/share/doc/dravolk/examples/cycle.sh; do
  grep -q " $path\$" "$scratch/contents" || fail "the package lacks $path"
done

echo "-- control fields"
field() { dpkg-deb -f "$deb" "$1"; }
dpkg-deb -f "$deb"
[ "$(field Package)" = dravolk ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.4 ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = mail ] || fail "Section is '$(field Section)'"
# Computed by dpkg-shlibdeps from the binary, so it names the C library.
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends is '$(field Depends)', not computed from the binary"
[ "$(field Description | wc -l)" -ge 2 ] || fail "Description has no long text"

echo "-- dpkg-deb -x and the usage run"
dpkg-deb -x "$deb" "$scratch/root"
mkdir "$scratch/run"
set +e
(cd "$scratch/run" && "$scratch/root/usr/bin/dravolk") >"$scratch/usage.out"
code=$?
set -e
[ "$code" -eq 0 ] || fail "the usage run ended with $code, not 0"
# Line ends are CR LF: two empty lines, the banner with its 39-character
# credit, then the usage text.
[ "$(head -c 16 "$scratch/usage.out")" = $'\r\n\r\nDravolk V1.4' ] ||
  fail "the usage run does not begin with two empty lines and the banner"
banner=$(sed -n 3p "$scratch/usage.out")
[ "${#banner}" -eq $((12 + 39 + 1)) ] || fail "the banner line '$banner' is not 51 characters and CR"
[ "$(sed -n 6p "$scratch/usage.out")" = $'Incorrect Command Line Paremetrs!\r' ] ||
  fail "line 6 of the usage run is '$(sed -n 6p "$scratch/usage.out")'"
[ "$(tail -n 1 "$scratch/usage.out")" = $'Exiting with Errorlevel 0\r' ] ||
  fail "the usage run ends with '$(tail -n 1 "$scratch/usage.out")'"
[ -z "$(ls -A "$scratch/run")" ] || fail "the usage run left files behind: $(ls -A "$scratch/run")"
head -n 3 "$scratch/usage.out" | tr -d '\r'

echo "-- cmake --install --prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/dravolk" ] || fail "no executable prefix/bin/dravolk"
cmp "$scratch/prefix/share/man/man1/dravolk.1" "$source_dir/docs/dravolk.1" ||
  fail "prefix/share/man/man1/dravolk.1 is not the man page"
[ -x "$scratch/prefix/share/doc/dravolk/examples/cycle.sh" ] || fail "no example script under prefix/share/doc"
echo "package.sh: the package and the install are good"
