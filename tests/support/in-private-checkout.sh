#!/bin/sh
# Runs a command as if the checkout lay where other users cannot enter (a clone
# in root's home, mode 0700): in a mount namespace of its own, the folder above
# the source, and the one above the build when that lies elsewhere, become
# empty 0700 folders holding only those two, at the same paths.
#
#   in-private-checkout.sh SOURCE_DIR BUILD_DIR COMMAND [ARGS...]
#
# Fails when it cannot. Not as root, nothing switches users: the command runs
# as it is.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR COMMAND [ARGS...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || exec "$@"
source_dir=$(realpath "$1") build_dir=$(realpath "$2")
shift 2
hold=$(mktemp -d)
trap 'rmdir "$hold"/* "$hold" 2>/dev/null || true' EXIT

# shellcheck disable=SC2016
unshare --mount --propagation private sh -eu -c '
  hold=$1 source_dir=$2 build_dir=$3
  shift 3
  keep=$source_dir
  case $build_dir/ in "$source_dir"/*) ;; *) keep="$keep $build_dir" ;; esac
  hidden=
  for d in $keep; do
    p=$(dirname "$d")
    case $p in /|/tmp|/dev|/dev/shm|/var|/var/tmp)
      echo "the checkout lies directly in $p, which cannot be made private for this check" >&2; exit 1 ;;
    esac
    mkdir "$hold/$(echo "$d" | tr / _)"
    mount --rbind "$d" "$hold/$(echo "$d" | tr / _)"
    hidden="$hidden $p"
  done
  for p in $hidden; do
    # Out of reach already, or inside one hidden a moment ago.
    setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$p" 2>/dev/null || continue
    mount -t tmpfs -o mode=0700,size=1m trelvik-private "$p"
  done
  for d in $keep; do
    mkdir -p "$d"
    mount --rbind "$hold/$(echo "$d" | tr / _)" "$d"
  done
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$source_dir"; then
    echo "uid 65534 still reaches $source_dir" >&2
    exit 1
  fi
  exec "$@"
' sh "$hold" "$source_dir" "$build_dir" "$@"
