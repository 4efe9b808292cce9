#!/usr/bin/env bash
# CI step: the Debian package, built as Debian builds its packages. From a
# copy of the tree, dpkg-buildpackage builds dravolk_VERSION_ARCH.deb (the
# test suite runs inside the build), lintian --pedantic must find nothing
# that debian/dravolk.lintian-overrides does not explain, then the package
# is installed with apt-get, its program, manual page and example cycle are
# run, and it is purged again without a trace. Needs root.
#   usage: tests/ci.d/package.sh
# (The build directory that tests/run_all.sh passes is not used: the
# package is built from the source alone.)
set -euo pipefail
started=$SECONDS
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
scratch=$(mktemp -d)
installed_here=no

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cleanup() {
  # A step that failed after the install must not leave the package behind.
  if [ "$installed_here" = yes ]; then
    apt-get purge -y -qq dravolk >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "the package step installs a package and must run as root"
if dpkg-query -W -f='${Status}' dravolk 2>/dev/null | grep -q "ok installed"; then
  fail "dravolk is installed already; this step installs and purges its own package, so remove that one first"
fi

export DEBIAN_FRONTEND=noninteractive
lists_updated=no
apt_install() {
  echo "-- installing $*"
  if [ "$lists_updated" = no ]; then
    apt-get update -qq
    lists_updated=yes
  fi
  apt-get install -y -qq --no-install-recommends "$@" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get could not install $*"; }
}
missing=()
for package in dpkg-dev lintian man-db git; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] || apt_install "${missing[@]}"

echo "-- a copy of the tree"
# What git tracks and what is new but not ignored: no build directories.
tree=$scratch/dravolk
mkdir "$tree"
# A file that git lists but that is deleted in the work tree is left out.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done | xargs -0 cp -P --parents -t "$tree")

if ! (cd "$tree" && dpkg-checkbuilddeps) 2>/dev/null; then
  echo "-- installing the build dependencies"
  [ "$lists_updated" = yes ] || { apt-get update -qq; lists_updated=yes; }
  (cd "$tree" && apt-get build-dep -y -qq --no-install-recommends ./) >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get could not install the build dependencies"; }
fi

version=$(cd "$tree" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
deb=$scratch/dravolk_${version}_${arch}.deb
changes=$scratch/dravolk_${version}_${arch}.changes

echo "-- dpkg-buildpackage -b -us -uc -j$jobs"
build_started=$SECONDS
if ! (cd "$tree" && dpkg-buildpackage -b -us -uc -j"$jobs") >"$scratch/build.log" 2>&1; then
  tail -n 100 "$scratch/build.log" >&2
  fail "dpkg-buildpackage failed (the last 100 lines of its log are above)"
fi
build_seconds=$((SECONDS - build_started))
[ -f "$deb" ] || fail "no $(basename "$deb"); the build made: $(cd "$scratch" && ls ./*.deb)"
# The one line in which ctest sums up the test run inside the build.
tests_line=$(grep -E '^[0-9]+% tests passed' "$scratch/build.log" | tail -n 1 || true)
case " ${DEB_BUILD_OPTIONS:-} " in
  *" nocheck "*) ;;
  *) [ -n "$tests_line" ] || fail "the package build ran no tests" ;;
esac
echo "   $(basename "$deb") in ${build_seconds}s; ${tests_line:-tests not run (nocheck)}"

echo "-- lintian --pedantic"
# Every tag of every level counts; an override in debian/ says why for the
# few that must stay. lintian's remark on running as root goes to stderr.
lintian_status=0
lintian --pedantic --display-info --display-experimental "$changes" >"$scratch/lintian.out" 2>"$scratch/lintian.err" ||
  lintian_status=$?
cat "$scratch/lintian.out"
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.err" >&2 || true
[ "$lintian_status" -eq 0 ] || fail "lintian ended with $lintian_status"
[ ! -s "$scratch/lintian.out" ] || fail "lintian found the tags above"
echo "   no tags"

echo "-- control fields and contents"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dravolk ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[[ $version == *-* ]] || fail "the version $version has no Debian revision"
[ "$(field Section)" = mail ] || fail "Section is '$(field Section)'"
for suggested in crashmail binkd; do
  grep -qw "$suggested" <<<"$(field Suggests)" || fail "Suggests '$(field Suggests)' lacks $suggested"
done
# Computed by dpkg-shlibdeps from the binary: the C and C++ libraries are
# the system's shared ones, as Debian links them.
for library in libc6 libstdc++6; do
  grep -qw "$library" <<<"$(field Depends)" || fail "Depends '$(field Depends)' lacks $library"
done
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/contents"
for path in /usr/bin/dravolk /usr/share/man/man1/dravolk.1.gz /usr/share/doc/dravolk/copyright \
  /usr/share/doc/dravolk/changelog.Debian.gz /usr/share/doc/dravolk/README.md.gz \
  /usr/share/doc/dravolk/src/cycle/dravolk-cycle.sh /usr/bin/dravolk-unsent /usr/share/man/man1/dravolk-unsent.1.gz \
  /usr/share/doc/dravolk/examples/systemd/dravolk-cycle.service \
  /usr/share/doc/dravolk/examples/systemd/dravolk-cycle.timer /usr/share/doc/dravolk/examples/cron.d/dravolk \
  /usr/share/doc/dravolk/examples/binkd/dravolk-binkd-hook.sh; do
  grep -qx "$path" "$scratch/contents" || fail "the package lacks $path"
done

# One packaging: the package holds what `cmake --install` installs, with
# the manual pages compressed, and adds only Debian's own files.
cmake --install "$tree"/obj-* --prefix "$scratch/prefix" --strip >/dev/null
(cd "$scratch/prefix" && find . -type f -o -type l) | sed 's|^\.|/usr|; s|\(/man/man[0-9]/.*\)$|\1.gz|' |
  sort >"$scratch/cmake-install"
grep -v -x -e /usr/share/doc/dravolk/copyright -e /usr/share/doc/dravolk/changelog.Debian.gz \
  -e /usr/share/doc/dravolk/README.md.gz -e /usr/share/lintian/overrides/dravolk \
  "$scratch/contents" >"$scratch/contents-from-cmake"
diff -u "$scratch/cmake-install" "$scratch/contents-from-cmake" >&2 ||
  fail "the package and \`cmake --install\` install different files (- cmake, + package)"

echo "-- apt-get install ./$(basename "$deb")"
installed_here=yes
apt-get install -y -qq --no-install-recommends "$deb" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "apt-get could not install the package"; }
dpkg -L dravolk | sort >"$scratch/listed"
[ "$(command -v dravolk)" = /usr/bin/dravolk ] || fail "dravolk on PATH is '$(command -v dravolk)'"
# Linked as Debian links: the system's shared C++ library, not a static copy.
readelf -d /usr/bin/dravolk | grep -q 'NEEDED.*libstdc++\.so' || fail "/usr/bin/dravolk does not use the shared libstdc++"

echo "-- dravolk, the usage row"
mkdir "$scratch/run"
usage_status=0
(cd "$scratch/run" && dravolk) >"$scratch/usage.out" || usage_status=$?
[ "$usage_status" -eq 0 ] || fail "the usage run ended with $usage_status, not 0"
# Line ends are CR LF: two empty lines, the banner, then the usage text.
[ "$(head -c 16 "$scratch/usage.out")" = $'\r\n\r\nDravolk V1.4' ] ||
  fail "the usage run does not begin with two empty lines and the banner"
[ "$(sed -n 6p "$scratch/usage.out")" = $'Incorrect Command Line Paremetrs!\r' ] ||
  fail "line 6 of the usage run is '$(sed -n 6p "$scratch/usage.out")'"
[ "$(tail -n 1 "$scratch/usage.out")" = $'Exiting with Errorlevel 0\r' ] ||
  fail "the usage run ends with '$(tail -n 1 "$scratch/usage.out")'"
[ -z "$(ls -A "$scratch/run")" ] || fail "the usage run left files behind: $(ls -A "$scratch/run")"

echo "-- man -w dravolk"
[ "$(man -w dravolk)" = /usr/share/man/man1/dravolk.1.gz ] || fail "man -w dravolk gives '$(man -w dravolk)'"
man dravolk 2>/dev/null | grep -q 'EXIT STATUS' || fail "man dravolk does not show the page"

echo "-- the installed example cycle on a scratch netmail directory"
# The robot's stand-in notes each run; the toss and scan do nothing. The
# sample netmail has three messages for the robot: 1, 10 and 12.
mkdir "$scratch/spool" "$scratch/spool/netmail"
cp "$source_dir"/examples/sample-netmail/*.msg "$scratch/spool/netmail/"
cp -a "$scratch/spool/netmail" "$scratch/netmail-before"
cat >"$scratch/robot.sh" <<'ROBOT'
#!/bin/sh
# A stand-in robot: notes its configuration and the list it was given.
echo "$1 $(grep -c . DV.\$\$\$)" >>"$ROBOT_LOG"
ROBOT
cycle_status=0
(cd "$scratch" && ROBOT="sh $scratch/robot.sh" ROBOT_CONFIGS="first second third" ROBOT_LOG="$scratch/robot.log" \
  NETMAIL_DIR="$scratch/spool/netmail" WORK_DIR="$scratch/spool" TOSS=true SCAN=true FINAL_PASS=K \
  LOG_FILE="$scratch/cycle.log" sh /usr/share/doc/dravolk/src/cycle/dravolk-cycle.sh) >"$scratch/cycle.out" 2>&1 ||
  cycle_status=$?
[ "$cycle_status" -eq 0 ] || { cat "$scratch/cycle.out" >&2; fail "the example cycle ended with $cycle_status"; }
[ "$(cat "$scratch/robot.log")" = $'-Cfirst 3\n-Csecond 3\n-Cthird 3' ] ||
  fail "the robot's runs were: $(cat "$scratch/robot.log")"
for message in 1 10 12; do
  [ ! -e "$scratch/spool/netmail/$message.msg" ] || fail "K left $message.msg, which the robot had"
done
for message in 2 3 4 5 7; do
  cmp -s "$scratch/spool/netmail/$message.msg" "$scratch/netmail-before/$message.msg" ||
    fail "$message.msg, not the robot's, changed"
done
[ ! -e "$scratch/spool/DV.\$\$\$" ] || fail "K left DV.\$\$\$ behind"

echo "-- apt-get purge dravolk"
apt-get purge -y -qq dravolk >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log" >&2; fail "apt-get could not remove the package"; }
installed_here=no
! dpkg-query -W -f='${Status}' dravolk 2>/dev/null | grep -q "ok installed" || fail "dpkg still has dravolk installed"
left=()
while IFS= read -r path; do
  # Directories such as /usr/bin belong to other packages too.
  [ -d "$path" ] && [ ! -L "$path" ] && [ "${path#/usr/share/doc/dravolk}" = "$path" ] && continue
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done <"$scratch/listed"
[ "${#left[@]}" -eq 0 ] || fail "left behind after the purge: ${left[*]}"
[ ! -e /usr/share/doc/dravolk ] || fail "/usr/share/doc/dravolk is still there"

echo "package.sh: $(basename "$deb") built (${tests_line:-no tests}), lintian --pedantic clean," \
  "installed, run and purged without a trace, in $((SECONDS - started))s"
