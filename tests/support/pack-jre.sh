#!/bin/sh
# Packs the machine's Java runtime as a vendor-style runtime archive with one
# top-level folder: pack-jre.sh OUT.tar.gz|OUT.zip [TOP]
# Links are followed (Debian's runtime points into /etc), and the class-data
# archives are left out so that the installer's -Xshare:dump really runs.
set -eu
out=$1
top=${2:-jre-17}
java_home=$(dirname "$(dirname "$(readlink -f "$(command -v java)")")")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$top"
for part in bin conf lib legal release; do
  [ -e "$java_home/$part" ] && cp -RL "$java_home/$part" "$stage/$top/" 2>/dev/null || true
done
rm -f "$stage/$top"/lib/server/classes*.jsa "$stage/$top/lib/src.zip"
mkdir -p "$(dirname "$out")"
out_abs=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
rm -f "$out_abs"
case "$out" in
  *.tar.gz) (cd "$stage" && tar -czf "$out_abs" "$top") ;;
  *.zip) (cd "$stage" && zip -qry "$out_abs" "$top") ;;
  *) echo "pack-jre.sh: unknown archive type: $out" >&2; exit 2 ;;
esac
