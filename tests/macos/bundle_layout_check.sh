#!/bin/sh
# The executable finds the window module in a bundle's Contents/Frameworks: the
# built executable and module are laid out as in Trelvik Launcher.app and the
# window path is taken without a display, so the module, once loaded, reports
# that instead of the loader reporting the module missing.
# Usage: bundle_layout_check.sh <executable> <window module> <scratch dir>
set -eu
exe=$1 module=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/App.app/Contents/MacOS" "$scratch/App.app/Contents/Frameworks" "$scratch/home"
cp "$exe" "$scratch/App.app/Contents/MacOS/"
cp "$module" "$scratch/App.app/Contents/Frameworks/"
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" \
        "$scratch/App.app/Contents/MacOS/$(basename "$exe")" 2>&1) || status=$?
echo "$out"
case $out in
  *"not found"*) echo "the module in Contents/Frameworks was not found" >&2; exit 1 ;;
  *"running the application failed"*) [ "$status" -eq 101 ] ;;
  *) echo "unexpected end (status $status)" >&2; exit 1 ;;
esac
