#!/bin/sh
# Runs a command as if the checkout lay where other users cannot enter (a clone
# in root's home, mode 0700): in a mount namespace of its own, the folder above
# the source, and the one above the build when that lies elsewhere, become
# empty 0700 folders holding only those two, at the same paths.
#
#   in-private-checkout.sh SOURCE_DIR BUILD_DIR COMMAND [ARGS...]
#
# Fails when it cannot; a checkout lying directly in a shared folder such as
# /tmp is left as it is (hiding /tmp would hide others' files). Not as root,
# nothing switches users: the command runs as it is.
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
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  shared=
  other=  # the build folder, when it lies outside the source
  case $build_dir/ in "$source_dir"/*) ;; *) other=$build_dir ;; esac
  aside() { mkdir "$hold/$2" && mount --rbind "$1" "$hold/$2"; }
  hide() {
    p=$(dirname "$1")
    case $p in /|/tmp|/dev|/dev/shm|/var|/var/tmp)
      # Hiding a shared folder would hide what others use: run as the checkout lies.
      echo "note: $1 lies directly in $p, which is not made private; the command runs as it is" >&2
      shared=yes; return 0 ;;
    esac
    # Out of reach already, or inside the one hidden a moment ago.
    $as_user test -x "$p" 2>/dev/null || return 0
    mount -t tmpfs -o mode=0700,size=1m trelvik-private "$p"
  }
  back() { mkdir -p "$1" && mount --rbind "$hold/$2" "$1"; }
  aside "$source_dir" source
  [ -z "$other" ] || aside "$other" build
  hide "$source_dir"
  [ -z "$other" ] || hide "$other"
  back "$source_dir" source
  [ -z "$other" ] || back "$other" build
  if [ -z "$shared" ] && { $as_user test -x "$source_dir" || $as_user test -x "$build_dir"; }; then
    echo "uid 65534 still reaches $source_dir or $build_dir" >&2
    exit 1
  fi
  exec "$@"
' sh "$hold" "$source_dir" "$build_dir" "$@"
