# shellcheck shell=bash
# Sourced by the fresh-root scripts: a minimal Debian 12 root made by
# debootstrap from the apt mirror this machine uses, this source tree
# copied into it, and commands run inside it with chroot. Needs root.

# fresh_root_make ROOT: debootstrap --variant=minbase bookworm into ROOT,
# unless ROOT holds a Debian system already.
fresh_root_make() {
  local root=$1 mirror
  [ -e "$root/etc/debian_version" ] && return 0
  if ! command -v debootstrap >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=900 update -qq &&
      apt-get -o DPkg::Lock::Timeout=900 install -y -qq debootstrap >/dev/null
  fi
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/* *$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "== debootstrap --variant=minbase bookworm from $mirror"
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; return 1; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
}

# fresh_root_tree SOURCE_DIR ROOT: the tracked files of the tree (or, out
# of git, the tree without its build directories) in ROOT/root/dravolk.
fresh_root_tree() {
  local source_dir=$1 root=$2
  rm -rf "$root/root/dravolk"
  mkdir -p "$root/root/dravolk"
  if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 tar -cf - --no-recursion) |
      tar -xf - -C "$root/root/dravolk"
  else
    tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$root/root/dravolk"
  fi
}

# in_fresh_root ROOT COMMAND: COMMAND by /bin/sh in ROOT, in /root/dravolk,
# as root with a plain environment, /proc mounted for the time of it.
in_fresh_root() {
  local root=$1 status=0
  mount -t proc proc "$root/proc"
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    /bin/sh -c "cd /root/dravolk && $2" || status=$?
  umount "$root/proc"
  return "$status"
}

# readme_block HEADING MARKER: the indented block of README.md that comes
# after the first line starting with MARKER in the section HEADING, without
# its indent: the commands as a reader copies them.
readme_block() {
  awk -v heading="$1" -v marker="$2" '
    index($0, heading) == 1 { section = 1; next }
    section && /^## / { exit }
    section && !found && index($0, marker) == 1 { found = 1; next }
    found && !started && /^$/ { next }
    found && /^    / { started = 1; sub(/^    /, ""); print; next }
    started { exit }
  ' README.md
}
