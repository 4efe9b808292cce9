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
cd "$(dirname "$0")/.."

missing=""
for tool in cmake:cmake g++:g++ make:make; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "quick-start.sh: missing:$missing; run this as root, or first: sudo apt-get install$missing" >&2
    exit 2
  fi
  echo "== Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
fi

echo "== Building dravolk and the stand-in robot in build-demo/"
cmake -S . -B build-demo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" --target dravolk mark_received >/dev/null
echo "== The demo cycle"
exec bash examples/demo-cycle.sh build-demo "$@"
