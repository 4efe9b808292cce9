# shellcheck shell=bash
# Sourced by .ci/run and tests/run_all.sh: the whole suite installs its own
# dravolk package on this machine and purges it, so it refuses to start
# where the package is there in any state (installed, or its settings kept
# after a removal), which it would change and where it cannot pass.
#   refuse_where_dravolk_is_installed
refuse_where_dravolk_is_installed() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' dravolk 2>/dev/null) || return 0
  case $state in
    "" | not-installed) return 0 ;;
  esac
  cat >&2 <<END
FAIL: the Debian package dravolk is on this machine (dpkg state: $state).
The whole suite installs and purges its own dravolk package, and it changes
the machine it runs on; it would purge this one with its settings. What it
installs and changes is listed at the top of docs/TESTING.md; the main lines:
  - installs Debian packages for good: Wine, MinGW-w64, cross compilers for
    arm64, armhf and s390x, qemu-user and qemu-user-static (binfmt rules),
    debootstrap, binkd (its service and the ftn user), crashmail, lintian,
    autopkgtest, and the build dependencies;
  - adds the dpkg architectures arm64 and armhf for good;
  - installs the dravolk package it builds and purges it (the ftn user and
    /var/spool/ftn stay);
  - sets fs.protected_hardlinks to 0 for a moment, under a lock in /run;
  - makes and removes a Debian 12 root under ${TMPDIR:-/tmp} and boots
    systemd in it.
Run it on a machine or container of its own, or remove the package first
(apt-get purge dravolk, after keeping what you need of /etc/dravolk).
The unit tests alone change nothing: cmake -S . -B build && cmake --build build && ctest --test-dir build
END
  exit 1
}
