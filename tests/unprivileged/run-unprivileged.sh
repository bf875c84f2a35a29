#!/bin/sh
# Runs a test program as an ordinary user (nobody), so that what root bypasses
# (directory permissions above all) is really checked:
#   run-unprivileged.sh TMPDIR PROGRAM [ARGS...]
# Exits 77 (skipped) only when not root and no switch of user is possible.
set -u
tmp=$1
program=$2
shift 2
as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
if ! $as_user true 2>/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    echo "setpriv cannot switch to uid 65534 although running as root" >&2
    exit 1
  fi
  echo "skipped: not root, so no switch to an ordinary user" >&2
  exit 77
fi
mkdir -p "$tmp" && chmod 1777 "$tmp" || exit 1
if ! $as_user test -x "$tmp/." || ! $as_user test -w "$tmp/."; then
  echo "uid 65534 cannot reach $tmp" >&2
  exit 1
fi
# A build folder the user cannot reach (a clone under /root): run a copy.
copy=
if ! $as_user test -x "$program"; then
  copy=$(mktemp "$tmp/program.XXXXXX") && cp "$program" "$copy" && chmod 755 "$copy" || exit 1
  program=$copy
fi
$as_user env TMPDIR="$tmp" HOME="$tmp" "$program" "$@"
status=$?
[ -n "$copy" ] && rm -f "$copy"
exit $status
