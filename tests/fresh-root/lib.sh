# shellcheck shell=bash
# Sourced by the fresh-root scripts: a minimal Debian 12 root made by
# debootstrap from the apt mirror this machine uses, this source tree
# copied into it, and commands run inside it with chroot. Needs root.

# fresh_root_make ROOT: debootstrap --variant=minbase bookworm into ROOT,
# unless ROOT holds a Debian system already. A failure says why on
# standard error.
fresh_root_make() {
  local root=$1 mirror
  [ -e "$root/etc/debian_version" ] && return 0
  if ! command -v debootstrap >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    { apt-get -o DPkg::Lock::Timeout=900 update -qq &&
        apt-get -o DPkg::Lock::Timeout=900 install -y -qq debootstrap >/dev/null; } ||
      { echo "FAIL: debootstrap is not installed and apt-get could not install it" >&2; return 1; }
  fi
  mirror=$(fresh_root_mirror /etc/apt)
  echo "== debootstrap --variant=minbase bookworm from $mirror"
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
    tail -n 20 "$root.debootstrap.log" >&2
    echo "FAIL: debootstrap of bookworm from $mirror into $root failed (its log: $root.debootstrap.log)" >&2
    return 1
  }
  cp /etc/resolv.conf "$root/etc/resolv.conf" ||
    { echo "FAIL: could not copy /etc/resolv.conf into $root" >&2; return 1; }
}

# fresh_root_mirror APT_DIR: the Debian mirror this machine's apt takes
# bookworm from, in either form of its sources: the one-line
# APT_DIR/sources.list (as the installer and debootstrap write it) or the
# deb822 APT_DIR/sources.list.d/*.sources (as Debian's images have it);
# Debian's own mirror when neither names one. Never fails: a form that is
# not there is simply not read.
fresh_root_mirror() {
  local apt_dir=$1 mirror=
  local files=() file
  for file in "$apt_dir"/sources.list.d/*.sources; do [ -f "$file" ] && files+=("$file"); done
  if [ "${#files[@]}" -gt 0 ]; then
    # A stanza of Types deb and Suites bookworm: its first http(s) URI.
    mirror=$(awk '
      function flush() {
        if (found == "" && uri != "" && (" " types " ") ~ / deb / && (" " suites " ") ~ / bookworm /) found = uri
        types = suites = uri = field = ""
      }
      function words(text) { gsub(/[ \t]+/, " ", text); return text }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { $0 = field ": " $0 }
      {
        field = tolower(substr($1, 1, index($1, ":") - 1))
        value = words(substr($0, index($0, ":") + 1))
        if (field == "types") types = types " " value
        else if (field == "suites") suites = suites " " value
        else if (field == "uris") {
          count = split(value, list, " ")
          for (i = 1; i <= count; i++) if (uri == "" && list[i] ~ /^https?:\/\//) uri = list[i]
        }
      }
      END { flush(); print found }
    ' "${files[@]}" 2>/dev/null || true)
  fi
  if [ -z "$mirror" ]; then
    files=()
    [ -f "$apt_dir/sources.list" ] && files+=("$apt_dir/sources.list")
    for file in "$apt_dir"/sources.list.d/*.list; do [ -f "$file" ] && files+=("$file"); done
    if [ "${#files[@]}" -gt 0 ]; then
      # deb [OPTIONS] URI SUITE COMPONENT...
      mirror=$(awk '
        $1 != "deb" { next }
        { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ } }
        $i ~ /^https?:\/\// && $(i + 1) == "bookworm" { print $i; exit }
      ' "${files[@]}" 2>/dev/null || true)
    fi
  fi
  mirror=${mirror%/}
  printf '%s\n' "${mirror:-http://deb.debian.org/debian}"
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
