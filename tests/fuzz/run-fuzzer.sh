#!/usr/bin/env bash
# Runs one libFuzzer harness over its corpus and then for a fixed time, as an
# unprivileged user when started as root. Prints one summary line; a finding
# fails with the reproducer kept in <work-dir>/findings.
#
#   run-fuzzer.sh [--fresh] <harness> <seed-dir> <work-dir> <seconds>
#
# The corpus lives in <work-dir>/corpus, seeded from <seed-dir>: --fresh
# starts it from the seeds alone (the test run); otherwise it keeps what
# earlier runs found (./run fuzz).
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
[ $# = 4 ] || { echo "usage: $0 [--fresh] <harness> <seed-dir> <work-dir> <seconds>" >&2; exit 2; }
mkdir -p "$3"
harness=$(realpath "$1") seeds=$(realpath -m "$2") work=$(realpath "$3") seconds=$4
name=$(basename "$harness")
corpus=$work/corpus findings=$work/findings log=$work/fuzz.log

if [ $fresh = 1 ]; then rm -rf "$corpus"; fi
mkdir -p "$corpus" "$findings"
# The run has a folder of its own holding the harness, its corpus, its findings
# and the folder the extractors unpack in, all copied in and back: the user it
# runs as may not reach the checkout (a clone in root's home). In memory when
# the machine has a tmpfs for it (runs are several times faster than on disk).
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
stage=$(mktemp -d "$base/trelvik-fuzz-${name}.XXXXXX")
trap 'chmod -R u+rwx "$stage" 2>/dev/null; rm -rf "$stage"' EXIT
mkdir "$stage/corpus" "$stage/findings" "$stage/scratch"
cp "$harness" "$stage/$name"
if [ -d "$seeds" ]; then cp -R "$seeds"/. "$stage/corpus"/; fi
cp -R "$corpus"/. "$stage/corpus"/

as_user=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$stage"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

for s in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH; ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
done

# Reports of any sanitizer end the run; libFuzzer checks every new input for leaks.
status=0
(cd "$stage/scratch" && exec env HOME="$stage/scratch" "${as_user[@]}" "$stage/$name" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$stage/findings/" "$stage/corpus") >"$log" 2>&1 || status=$?
cp -R "$stage/corpus"/. "$corpus"/

units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n1 || true)
inputs=$(find "$corpus" -type f | wc -l)
echo "${name}: ${units:-?} executions, ${cov:-no coverage reported}, corpus ${inputs} inputs (${seconds} s)"

if [ $status != 0 ]; then
  tail -n 60 "$log"
  found=
  for f in "$stage/findings"/*; do
    [ -f "$f" ] || continue
    cp "$f" "$findings/" && found="$findings/$(basename "$f")"
    echo "reproducer: $found  (replay: $harness $found)"
  done
  [ -n "$found" ] || echo "no reproducer written; whole log: $log"
  exit 1
fi
