#!/bin/sh
# Renders public/favicon.png (256 x 256, transparent) from the logo picture.
# Needs Debian's librsvg2-bin (rsvg-convert) and imagemagick (convert).
set -eu
cd "$(dirname "$0")/.."
tmp=$(mktemp --suffix=.png)
trap 'rm -f "$tmp"' EXIT
rsvg-convert --keep-aspect-ratio --width 256 --height 256 src/assets/logo.svg -o "$tmp"
/usr/bin/convert "$tmp" -background none -gravity center -extent 256x256 -strip PNG32:public/favicon.png
