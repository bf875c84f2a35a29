#!/bin/sh
# Builds the demo launcher jar: build-launcher-jar.sh OUT.jar
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
javac --release 11 -d "$work" "$here/launcher/DemoLauncher.java"
mkdir -p "$(dirname "$out")"
jar --create --file "$out" --main-class DemoLauncher -C "$work" .
