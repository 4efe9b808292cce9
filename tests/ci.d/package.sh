#!/usr/bin/env bash
# CI step: the Debian package, built as a buildd builds it: in a fresh
# Debian 12 root (debootstrap) with build-essential and the declared build
# dependencies only, dpkg-buildpackage, run by an ordinary user, builds
# dravolk_VERSION_ARCH.deb from a copy of the tree (the test suite runs
# inside the build, in a shell that holds descriptors 3 to 20 open, as a
# sysop's shell may; the tests that need root skip with their reason).
# Then on this machine lintian --pedantic must find nothing
# that debian/dravolk.lintian-overrides does not explain, then the package
# is installed with apt-get, its programs, manual pages, units and
# installed cycle are checked, and it is purged again: nothing of the
# package's is left, and a message and a DV.$$$ of the sysop's stay. Needs
# root.
#   usage: tests/ci.d/package.sh [BUILD_DIR]
# The package is built from the source alone; the .deb is kept in
# BUILD_DIR/package/ for the steps after this one (the fresh root's). With
# DRAVOLK_CI_INSTALL_ONLY=1 the step installs what it needs here and, when
# DRAVOLK_CI_PREPARED names a directory, makes the build root's base
# system there (tests/run_all.sh does it beside the suites).
set -euo pipefail
started=$SECONDS
kept=${1:-build}/package
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
scratch=$(mktemp -d)
installed_here=no
sysop_files=()
new_dirs=()
build_root=$scratch/build-root
# shellcheck source=../fresh-root/lib.sh
source "$source_dir/tests/fresh-root/lib.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cleanup() {
  # A step that failed after the install must not leave the package behind.
  if [ "$installed_here" = yes ]; then
    apt-get -o DPkg::Lock::Timeout=900 purge -y -qq dravolk >/dev/null 2>&1 || true
  fi
  # The files this step put in as the sysop's, and the directories made
  # for them.
  rm -f "${sysop_files[@]}"
  local dir made
  # crashmail's log, which the purge leaves, where this step made its directory.
  for made in "${new_dirs[@]}"; do
    [ "$made" != /var/log/dravolk ] || rm -f /var/log/dravolk/crashmail.log /var/log/dravolk/crashmail.log.[0-9]*
  done
  for dir in /var/spool/ftn/msg/netmail /var/spool/ftn/msg/bad /var/spool/ftn/msg /var/spool/ftn/dravolk \
    /var/spool/ftn/crashmail /var/spool/ftn/tmp /var/log/dravolk /var/spool/ftn; do
    for made in "${new_dirs[@]}"; do [ "$made" = "$dir" ] && rmdir "$dir" 2>/dev/null; done
  done
  umount "$build_root/dev/shm" "$build_root/dev/pts" "$build_root/proc" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "the package step installs a package and must run as root"
if dpkg-query -W -f='${Status}' dravolk 2>/dev/null | grep -q "ok installed"; then
  fail "dravolk is installed already; this step installs and purges its own package, so remove that one first"
fi

export DEBIAN_FRONTEND=noninteractive
# Other installs may be running on this machine: apt waits for their lock.
lists_updated=no
apt_install() {
  echo "-- installing $*"
  if [ "$lists_updated" = no ]; then
    apt-get -o DPkg::Lock::Timeout=900 update -qq
    lists_updated=yes
  fi
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "$@" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt-get could not install $*"; }
}
missing=()
for package in dpkg-dev lintian man-db git systemd autopkgtest binkd crashmail debootstrap; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] || apt_install "${missing[@]}"

# The build root's base system, made beside the suites when it can be.
made_before=${DRAVOLK_CI_PREPARED:+$DRAVOLK_CI_PREPARED/package-root}
if [ "${DRAVOLK_CI_INSTALL_ONLY:-}" = 1 ]; then
  [ -z "$made_before" ] || fresh_root_make "$made_before"
  exit 0
fi
if [ -n "$made_before" ] && [ -e "$made_before/etc/debian_version" ]; then
  mv "$made_before" "$build_root"
  echo "-- the build root: a fresh Debian 12, made beside the suites"
else
  echo "-- the build root: debootstrap of a fresh Debian 12"
  fresh_root_make "$build_root" >/dev/null
fi
# in_build_root COMMAND: COMMAND by /bin/sh in the build root, as root,
# with a plain environment; /proc, ptys of its own (the console tests open
# one) and /dev/shm mounted for the time of it, as a buildd's chroot has
# them.
in_build_root() {
  local status=0
  mount -t proc proc "$build_root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,nosuid,noexec devpts "$build_root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$build_root/dev/shm"
  chroot "$build_root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1" || status=$?
  umount "$build_root/dev/shm" "$build_root/dev/pts" "$build_root/proc"
  return "$status"
}

echo "-- a copy of the tree, an ordinary user's, in the build root"
# What git tracks and what is new but not ignored: no build directories.
in_build_root 'useradd --create-home --shell /bin/sh builder'
tree=$build_root/home/builder/dravolk
mkdir "$tree"
# A file that git lists but that is deleted in the work tree is left out.
copy_tree() {
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | xargs -0 cp -P --parents -t "$1")
}
copy_tree "$tree"
chown -R --from=0:0 "$(chroot "$build_root" id -u builder):$(chroot "$build_root" id -g builder)" "$tree"

echo "-- build-essential and the build dependencies, nothing else"
# apt-get build-dep installs what debian/control declares, as a buildd's
# resolver does, without leaving a helper package of its own in the root.
in_build_root 'apt-get update -qq && apt-get install -y -qq --no-install-recommends build-essential &&
  cd /home/builder/dravolk && apt-get build-dep -y -qq --no-install-recommends ./' >"$scratch/apt.log" 2>&1 ||
  { tail -n 30 "$scratch/apt.log" >&2; fail "the build root could not get build-essential and the build dependencies"; }

version=$(cd "$tree" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
deb=$scratch/dravolk_${version}_${arch}.deb
changes=$scratch/dravolk_${version}_${arch}.changes

echo "-- dpkg-buildpackage -b -us -uc -j$jobs as builder, with descriptors 3 to 20 open"
build_started=$SECONDS
# A test that limits its descriptors must allow for those it inherited.
held_open() {
  local fd
  for fd in $(seq 3 20); do eval "exec $fd</dev/null"; done
  "$@"
}
if ! held_open in_build_root "cd /home/builder/dravolk && exec setpriv --reuid=builder --regid=builder --init-groups \
    env HOME=/home/builder USER=builder LOGNAME=builder ${DEB_BUILD_OPTIONS:+DEB_BUILD_OPTIONS='$DEB_BUILD_OPTIONS'} \
    dpkg-buildpackage -b -us -uc -j$jobs" >"$scratch/build.log" 2>&1; then
  tail -n 100 "$scratch/build.log" >&2
  fail "dpkg-buildpackage failed (the last 100 lines of its log are above)"
fi
build_seconds=$((SECONDS - build_started))
cp "$build_root"/home/builder/dravolk*_"$version"_* "$scratch/"
[ -f "$deb" ] || fail "no $(basename "$deb"); the build made: $(cd "$scratch" && ls ./*.deb)"
# The one line in which ctest sums up the test run inside the build.
tests_line=$(grep -E '^[0-9]+% tests passed' "$scratch/build.log" | tail -n 1 || true)
case " ${DEB_BUILD_OPTIONS:-} " in
  *" nocheck "*) ;;
  *) [ -n "$tests_line" ] || fail "the package build ran no tests" ;;
esac
skipped_tests=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Skipped' "$scratch/build.log" || true)
echo "   $(basename "$deb") in ${build_seconds}s; ${tests_line:-tests not run (nocheck)}; $skipped_tests skipped as an ordinary user"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*Skipped' "$scratch/build.log" |
  sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .*/   skipped: \1/' || true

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
  /usr/bin/dravolk-unsent /usr/share/man/man1/dravolk-unsent.1.gz \
  /usr/sbin/dravolk-cycle /usr/share/man/man8/dravolk-cycle.8.gz /etc/dravolk/cycle.conf \
  /etc/logrotate.d/dravolk /lib/systemd/system/dravolk-cycle.service /lib/systemd/system/dravolk-cycle.timer \
  /lib/systemd/system/dravolk-cycle.path /usr/share/doc/dravolk/README.Debian \
  /usr/share/doc/dravolk/examples/cron.d/dravolk /usr/share/doc/dravolk/examples/crashmail/crashmail.prefs \
  /usr/share/doc/dravolk/examples/binkd/binkd-exec.cfg /usr/share/doc/dravolk/examples/binkd/binkd-node.cfg \
  /usr/share/doc/dravolk/examples/stand-in-robot; do
  grep -qx "$path" "$scratch/contents" || fail "the package lacks $path"
done
# binkd's exec line starts the installed cycle with no settings of its own.
grep -qx 'exec "/usr/sbin/dravolk-cycle --detach" \*' "$tree/examples/binkd/binkd-exec.cfg" ||
  fail "examples/binkd/binkd-exec.cfg does not start /usr/sbin/dravolk-cycle --detach"
# Every file under /etc is the sysop's to edit, and an upgrade asks first.
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | sort >"$scratch/conffiles"
[ "$(cat "$scratch/conffiles")" = $'/etc/dravolk/cycle.conf\n/etc/logrotate.d/dravolk' ] ||
  fail "the conffiles are: $(cat "$scratch/conffiles")"
mkdir -p "$kept"
rm -f "$kept"/*.deb
cp "$deb" "$kept/"

# One packaging: the package holds what `cmake --install` installs, with
# the manual pages compressed, and adds only Debian's own files.
in_build_root 'cd /home/builder/dravolk && DESTDIR=/tmp/prefix cmake --install obj-* --strip >/dev/null' ||
  fail "cmake --install of the package's build failed"
(cd "$build_root/tmp/prefix" && find . -type f -o -type l) | sed 's|^\.||; s|\(/man/man[0-9]/.*\)$|\1.gz|' |
  sort >"$scratch/cmake-install"
grep -v -x -e /usr/share/doc/dravolk/copyright -e /usr/share/doc/dravolk/changelog.Debian.gz \
  -e /usr/share/doc/dravolk/README.md.gz -e /usr/share/doc/dravolk/README.Debian -e /usr/share/lintian/overrides/dravolk -e /etc/logrotate.d/dravolk \
  "$scratch/contents" >"$scratch/contents-from-cmake"
diff -u "$scratch/cmake-install" "$scratch/contents-from-cmake" >&2 ||
  fail "the package and \`cmake --install\` install different files (- cmake, + package)"

# What the postinst may make; those that are here already are not its own.
node_dirs=(/var/spool/ftn /var/spool/ftn/dravolk /var/spool/ftn/crashmail /var/spool/ftn/tmp /var/spool/ftn/msg
           /var/spool/ftn/msg/netmail /var/spool/ftn/msg/bad /var/log/dravolk)
new_dirs=()
for dir in "${node_dirs[@]}"; do
  [ -e "$dir" ] || [ -L "$dir" ] || new_dirs+=("$dir")
done
user_was_there=no
getent passwd ftn >/dev/null && user_was_there=yes

echo "-- apt-get install ./$(basename "$deb")"
installed_here=yes
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "$deb" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "apt-get could not install the package"; }
dpkg -L dravolk | sort >"$scratch/listed"
[ "$(command -v dravolk)" = /usr/bin/dravolk ] || fail "dravolk on PATH is '$(command -v dravolk)'"
[ -x /usr/sbin/dravolk-cycle ] || fail "/usr/sbin/dravolk-cycle is not there"
# Linked as Debian links: the system's shared C++ library, not a static copy.
readelf -d /usr/bin/dravolk | grep -q 'NEEDED.*libstdc++\.so' || fail "/usr/bin/dravolk does not use the shared libstdc++"

echo "-- the ftn user and the node's directories"
getent passwd ftn >/dev/null || fail "the postinst made no ftn user"
for dir in "${node_dirs[@]}"; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || fail "$dir is not a directory after the install"
done
for dir in "${new_dirs[@]}"; do
  expected="ftn ftn 755"
  [ "$dir" = /var/log/dravolk ] && expected="ftn adm 750"
  [ "$(stat -c '%U %G %a' "$dir")" = "$expected" ] || fail "$dir is $(stat -c '%U %G %a' "$dir"), not $expected"
done
# Installed, but nothing runs before the sysop enables the timer.
for unit in dravolk-cycle.timer dravolk-cycle.service; do
  [ -z "$(find /etc/systemd/system -name "$unit" 2>/dev/null)" ] || fail "$unit was enabled by the install"
done

echo "-- the installed service: its sandbox and its statuses"
unit=/lib/systemd/system/dravolk-cycle.service
analysis=$(systemd-analyze security --offline=true "$unit" 2>&1) || true
exposure=$(sed -n 's/.*Overall exposure level for dravolk-cycle\.service: \([0-9.]*\).*/\1/p' <<<"$analysis")
# binkd's own unit is rated 1.8; the cycle's may not be more exposed.
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 1.8) }' ||
  { echo "$analysis" >&2; fail "systemd-analyze security rates $unit '${exposure:-nothing}', above 1.8"; }
unit_setting() { sed -n "s/^$1=//p" "$unit"; }
[ "$(unit_setting User)" = ftn ] || fail "the service runs as '$(unit_setting User)', not ftn"
[ "$(unit_setting UMask)" = 0027 ] || fail "the service's UMask is '$(unit_setting UMask)'"
[ "$(unit_setting ExecStart)" = /usr/sbin/dravolk-cycle ] || fail "the service starts '$(unit_setting ExecStart)'"
# 3 is a start handed over to a running cycle; 75 and the rest are failures.
[ "$(unit_setting SuccessExitStatus)" = 3 ] || fail "SuccessExitStatus is '$(unit_setting SuccessExitStatus)'"
[ "$(unit_setting ReadWritePaths)" = "/var/spool/ftn/ /var/log/dravolk/" ] ||
  fail "ReadWritePaths is '$(unit_setting ReadWritePaths)'"
[ -z "$(unit_setting Environment)$(unit_setting EnvironmentFile)" ] ||
  fail "the service has settings of its own; they belong in /etc/dravolk/cycle.conf"
verify=$(systemd-analyze verify "$unit" /lib/systemd/system/dravolk-cycle.timer /lib/systemd/system/dravolk-cycle.path 2>&1) ||
  { echo "$verify" >&2; fail "systemd-analyze verify finds fault with the units"; }
echo "   exposure $exposure (binkd.service: 1.8)"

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

echo "-- man -w dravolk-cycle"
[ "$(man -w dravolk-cycle)" = /usr/share/man/man8/dravolk-cycle.8.gz ] ||
  fail "man -w dravolk-cycle gives '$(man -w dravolk-cycle)'"

echo "-- the installed cycle on a scratch netmail directory"
# The robot's stand-in notes each run; the toss and scan do nothing. The
# sample netmail has three messages for the robot: 1, 10 and 12. The
# settings come from the environment and an empty settings file; there
# is no tosser, so no Sent mark to clear.
mkdir "$scratch/spool" "$scratch/spool/netmail"
cp "$source_dir"/examples/sample-netmail/*.msg "$scratch/spool/netmail/"
cp -a "$scratch/spool/netmail" "$scratch/netmail-before"
: >"$scratch/cycle.conf"
cat >"$scratch/robot.sh" <<'ROBOT'
#!/bin/sh
# A stand-in robot: notes its configuration and the list it was given.
echo "$1 $(grep -c . DV.\$\$\$)" >>"$ROBOT_LOG"
ROBOT
cycle_status=0
(cd "$scratch" && DRAVOLK_CYCLE_CONF="$scratch/cycle.conf" ROBOT="sh $scratch/robot.sh" \
  ROBOT_CONFIGS="first second third" ROBOT_LOG="$scratch/robot.log" CLEAR_SENT_AFTER_TOSS=no \
  NETMAIL_DIR="$scratch/spool/netmail" WORK_DIR="$scratch/spool" TOSS=true SCAN=true FINAL_PASS=K \
  LOG_FILE="$scratch/cycle.log" /usr/sbin/dravolk-cycle) >"$scratch/cycle.out" 2>&1 ||
  cycle_status=$?
[ "$cycle_status" -eq 0 ] || { cat "$scratch/cycle.out" >&2; fail "the installed cycle ended with $cycle_status"; }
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

echo "-- autopkgtest --no-built-binaries TREE -- null: the installed round trip"
# A tree as git has it: the build's copy holds the build directory.
test_tree=$scratch/test-tree/dravolk
mkdir -p "$test_tree"
copy_tree "$test_tree"
autopkgtest_status=0
# Its own apt runs wait for another install's lock too.
printf 'DPkg::Lock::Timeout "900";\n' >"$scratch/apt.conf"
APT_CONFIG=$scratch/apt.conf autopkgtest --no-built-binaries "$test_tree" -- null >"$scratch/autopkgtest.log" 2>&1 ||
  autopkgtest_status=$?
grep -qE '^round-trip +PASS' "$scratch/autopkgtest.log" && [ "$autopkgtest_status" -eq 0 ] ||
  { tail -n 40 "$scratch/autopkgtest.log" >&2; fail "autopkgtest ended with $autopkgtest_status"; }
grep -E '^round-trip \(' "$scratch/autopkgtest.log" | sed 's/^/   /'

echo "-- apt-get purge dravolk, with a message and a DV.\$\$\$ of the sysop's"
# A message waiting in the netmail, a list of an unfinished cycle and the
# cycle's and the passes' locks: the purge takes the locks and leaves the rest, and with it
# the two directories; the empty ones it made go.
cp "$source_dir/examples/sample-netmail/1.msg" /var/spool/ftn/msg/netmail/9001.msg
printf '%s\r\n' '/var/spool/ftn/msg/netmail/9001.msg' >'/var/spool/ftn/dravolk/DV.$$$'
: >/var/spool/ftn/dravolk/dravolk-cycle.lock
: >/var/spool/ftn/dravolk/.dravolk-pass.lock
sysop_files=(/var/spool/ftn/msg/netmail/9001.msg '/var/spool/ftn/dravolk/DV.$$$')
sums_before=$(md5sum "${sysop_files[@]}")
apt-get -o DPkg::Lock::Timeout=900 purge -y -qq dravolk >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log" >&2; fail "apt-get could not remove the package"; }
installed_here=no
! dpkg-query -W -f='${Status}' dravolk 2>/dev/null | grep -q "ok installed" || fail "dpkg still has dravolk installed"
[ "$(md5sum "${sysop_files[@]}" 2>&1)" = "$sums_before" ] || fail "the purge changed or removed the sysop's files"
[ ! -e /var/spool/ftn/dravolk/dravolk-cycle.lock ] || fail "the purge left the cycle's lock file"
[ ! -e /var/spool/ftn/dravolk/.dravolk-pass.lock ] || fail "the purge left the passes' lock file"
left=()
while IFS= read -r path; do
  # Directories such as /usr/bin (or /lib, a link to usr/lib) belong to
  # other packages too.
  [ -d "$path" ] && [ "${path#/usr/share/doc/dravolk}" = "$path" ] && [ "${path#/usr/libexec/dravolk}" = "$path" ] &&
    [ "${path#/etc/dravolk}" = "$path" ] && continue
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done <"$scratch/listed"
for dir in "${new_dirs[@]}"; do
  case $dir in
    # The working directory holds the DV.$$$; the rest is crashmail's,
    # which its shipped settings use.
    /var/spool/ftn/dravolk) ;;
    /var/spool/ftn | /var/spool/ftn/msg | /var/spool/ftn/msg/netmail | /var/spool/ftn/msg/bad | /var/spool/ftn/tmp | \
      /var/spool/ftn/crashmail)
      [ -d "$dir" ] || left+=("($dir removed)") ;;
    # It holds crashmail's log, which crashmail wrote in the round trip.
    /var/log/dravolk)
      [ ! -e "$dir" ] || [ "$(ls -A "$dir")" = crashmail.log ] || left+=("$dir (holding: $(ls -A "$dir" | tr '\n' ' '))") ;;
    *) [ ! -e "$dir" ] || left+=("$dir") ;;
  esac
done
[ ! -e /var/lib/dravolk ] || left+=(/var/lib/dravolk)
[ "${#left[@]}" -eq 0 ] || fail "left behind after the purge (or removed, in brackets): ${left[*]}"
grep -q "left /var/spool/ftn/dravolk/DV.\\\$\\\$\\\$" "$scratch/purge.log" || fail "the purge did not say that it left the DV.\$\$\$"
[ ! -e /usr/share/doc/dravolk ] || fail "/usr/share/doc/dravolk is still there"
getent passwd ftn >/dev/null || fail "the purge removed the ftn user"
[ "$user_was_there" = yes ] || echo "   (the ftn user the install made stays, as Debian's packages leave theirs)"

echo "package.sh: $(basename "$deb") built (${tests_line:-no tests}), lintian --pedantic clean, autopkgtest passed," \
  "installed, run and purged, the sysop's mail kept, in $((SECONDS - started))s"
