#!/bin/sh
# The quick start on a fresh Debian machine: installs what the build needs
# when it is missing (cmake, g++ and make, through apt-get, as root), builds
# dravolk and the demo's stand-in robot without the test suite, and runs the
# demo cycle on a copy of the sample netmail.
#
#   sh examples/quick-start.sh [K|R]
#
# The build goes to build-demo/, apart from the test builds of .ci/run.
set -eu

usage() {
  echo "usage: sh examples/quick-start.sh [K|R]"
  echo "  Builds dravolk in build-demo/ and runs the demo cycle on a copy of"
  echo "  examples/sample-netmail/, ending with K (delete the robot's messages,"
  echo "  the default) or R (keep them). As root it first installs cmake, g++"
  echo "  and make when they are missing."
}

# The argument first, before anything is installed or built; the program
# takes its pass letters in any case, and so does the demo.
final=K
case $# in
  0) ;;
  1)
    case $1 in
      -h | --help | help) usage; exit 0 ;;
      K | k) final=K ;;
      R | r) final=R ;;
      *) echo "quick-start.sh: the last pass is K or R, not '$1'" >&2; usage >&2; exit 2 ;;
    esac
    ;;
  *) usage >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

missing=""
for tool in cmake:cmake g++:g++ make:make; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "quick-start.sh: missing:$missing; run this as root, or first, with root's password:" >&2
    echo "  su -c 'apt-get install$missing'" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "== Reading apt's package lists (apt-get update) ..."
  apt-get update -qq
  # What apt will fetch, from the sizes it prints for each package.
  # shellcheck disable=SC2086
  megabytes=$(apt-get install --print-uris -qq $missing 2>/dev/null |
    awk '{ bytes += $3 } END { printf "%d", bytes / 1000000 + 0.5 }')
  echo "== Installing$missing (about $megabytes MB to download, then unpacked; this takes a minute or two) ..."
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
  echo "== Installed$missing"
fi

echo "== Building dravolk and the stand-in robot in build-demo/ ..."
cmake -S . -B build-demo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target dravolk mark_received >/dev/null
echo "== The demo cycle"
exec bash examples/demo-cycle.sh build-demo "$final"
