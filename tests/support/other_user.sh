# shellcheck shell=bash
# Sourced by the shell tests that run programs as another user (nobody,
# played by root through setpriv). The source and build trees may be out of
# that user's reach (a clone in /root, 0700; a package build in a private
# temporary directory), so what it runs is copied first, into a directory
# of root's (0755) that it can reach and no one but root can change.

other_uid=$(id -u nobody 2>/dev/null || echo 65534)
other_gid=$(id -g nobody 2>/dev/null || echo 65534)
other_name=$(id -un "$other_uid" 2>/dev/null || echo "uid $other_uid")

# as_other_user COMMAND...: COMMAND as that user, with no supplementary group.
as_other_user() { setpriv --reuid="$other_uid" --regid="$other_gid" --clear-groups -- "$@"; }

# copy_for_other_user DIR FILE...: DIR made (root's, 0755) and each FILE
# copied into it (0755); fails, saying why, when the other user cannot
# reach DIR. Run by an ordinary user, only the copies.
copy_for_other_user() {
  local dir=$1 file
  shift
  mkdir -p "$dir" && chmod 755 "$dir" || return 1
  for file in "$@"; do
    cp "$file" "$dir/" && chmod 755 "$dir/$(basename "$file")" || return 1
  done
  [ "$(id -u)" -eq 0 ] || return 0
  chown -R 0:0 "$dir" || return 1
  as_other_user test -x "$dir" || {
    echo "$other_name cannot reach $dir: a directory above it is closed to others (TMPDIR=${TMPDIR:-})" >&2
    return 1
  }
}

# program_for_other_user DIR: DIR/dravolk, the program under test as the
# other user can run it: a copy of DRAVOLK_BINARY; or, when the program runs
# through a launcher (DRAVOLK_TEST_LAUNCHER, DRAVOLK_TEST_PROGRAM: qemu-user
# for a cross build), a copy of that program and a wrapper that runs the
# copy through the launcher. Then one run of it as the other user must show
# the program's usage. Fails, saying why, when it does not; returns 2 when
# the launcher itself cannot run as another user (Wine: a prefix serves
# only its owner).
program_for_other_user() {
  local dir=$1 output
  case ${DRAVOLK_TEST_LAUNCHER:-} in
    *wine*)
      echo "the program runs under Wine, whose prefix serves only its owner, not $other_name" >&2
      return 2 ;;
  esac
  if [ -n "${DRAVOLK_TEST_LAUNCHER:-}" ] && [ -n "${DRAVOLK_TEST_PROGRAM:-}" ]; then
    copy_for_other_user "$dir" "$DRAVOLK_TEST_PROGRAM" || return 1
    mv "$dir/$(basename "$DRAVOLK_TEST_PROGRAM")" "$dir/dravolk.program"
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$DRAVOLK_TEST_LAUNCHER" "$dir/dravolk.program" >"$dir/dravolk"
    chmod 755 "$dir/dravolk"
  else
    copy_for_other_user "$dir" "${DRAVOLK_BINARY:?}" || return 1
    [ "$(basename "$DRAVOLK_BINARY")" = dravolk ] || mv "$dir/$(basename "$DRAVOLK_BINARY")" "$dir/dravolk"
  fi
  if ! output=$(cd / && as_other_user "$dir/dravolk" 2>&1 </dev/null) ||
    ! grep -q 'Exiting with Errorlevel 0' <<<"$output"; then
    echo "$other_name cannot run $dir/dravolk: $(head -c 300 <<<"$output")" >&2
    return 1
  fi
}
