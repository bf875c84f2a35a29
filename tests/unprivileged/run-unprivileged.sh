#!/bin/sh
# Runs a test program as an ordinary user (nobody), so that what root bypasses
# (directory permissions above all) is really checked:
#   run-unprivileged.sh TMPDIR PROGRAM [ARGS...]
# Exits 77 (skipped) only when not root and no switch of user is possible.
set -u
tmp=$1
shift
if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    echo "setpriv cannot switch to uid 65534 although running as root" >&2
    exit 1
  fi
  echo "skipped: not root, so no switch to an ordinary user" >&2
  exit 77
fi
mkdir -p "$tmp" && chmod 1777 "$tmp" 2>/dev/null
exec setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR="$tmp" HOME="$tmp" "$@"
