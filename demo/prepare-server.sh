#!/bin/sh
# Fills the stand-in servers' folder DIR: the demo launcher jar, this machine's
# Java runtime packed as a vendor archive (files/demo/jre-17-demo.tar.gz) and
# the release record pointing at it on https://127.0.0.1:PORT.
# Usage: prepare-server.sh DIR PORT (on Linux and macOS)
set -eu
dir=$1 port=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
archive=jre-17-demo.tar.gz
mkdir -p "$dir/files/demo"
sh "$here/build-launcher-jar.sh" "$dir/Trelvik.jar"
echo "Packing this machine's Java runtime as $archive ..."
sh "$root/tests/support/pack-jre.sh" "$dir/files/demo/$archive"
size=$(wc -c <"$dir/files/demo/$archive" | tr -d ' ')
if command -v sha1sum >/dev/null; then sha1=$(sha1sum <"$dir/files/demo/$archive")
else sha1=$(shasum -a 1 <"$dir/files/demo/$archive"); fi
sha1=${sha1%% *}
java_version=$(java -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.version = //p')
cat > "$dir/releases.json" <<JSON
[{"downloadUrl":"https://127.0.0.1:$port/demo/$archive","featureVersion":17,"packageType":"tar.gz",
  "version":"$java_version","filename":"$archive","size":$size,"sha1":"$sha1","bundleType":"jre-full"}]
JSON
