#!/bin/sh
# Runs a test program as an ordinary user (nobody), so that what root bypasses
# (directory permissions above all) is really checked:
#   run-unprivileged.sh [--with FILE]... TMPDIR PROGRAM [ARGS...]
# The source and build folders may lie where that user cannot go (a clone in
# root's home), so the program and each FILE it needs are copied into a
# folder of this run under TMPDIR; the program finds the files through
# TRELVIK_TEST_FILES (support/test_files.hpp).
# Exits 77 (skipped) only when not root and no switch of user is possible.
set -u
carried=
while [ "${1:-}" = --with ]; do
  carried="$carried
$2"
  shift 2
done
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
run=$(mktemp -d "$tmp/run.XXXXXX") || exit 1
trap 'rm -rf "$run"' EXIT
mkdir "$run/files" "$run/home" || exit 1
cp "$program" "$run/" || exit 1
echo "$carried" | while IFS= read -r f; do
  [ -z "$f" ] || cp "$f" "$run/files/" || exit 1
done || exit 1
chmod -R a+rX "$run" && chown 65534:65534 "$run/home" || exit 1
# The working folder too: the test's own may be out of reach.
cd "$run" || exit 1
$as_user env TMPDIR="$run/home" HOME="$run/home" TRELVIK_TEST_FILES="$run/files" \
  "$run/$(basename "$program")" "$@"
