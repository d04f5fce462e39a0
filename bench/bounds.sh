#!/bin/sh
# What an input without a bound costs a reader: the time and peak memory of each case of
# bench_bounds, each in a process of its own.
#
#   bench/bounds.sh [BUILD_DIR]
#
# BUILD_DIR holds bench/bench_bounds and tools/qv-pack (default: build). The cases: head
# metadata of one-text tips lists and of a long page list, archive maps of files bundled in tar
# chunks and of files in raw chunks of their own, each just under the value limit and past it,
# and a chunk file with a 2 GiB skippable frame after its bytes (sparse). The package lives in a
# temporary folder that is removed at the end.
set -eu

build=${1:-build}
bin="$build/bench/bench_bounds"
for tool in "$bin" "$build/tools/qv-pack" /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-bounds-bench.XXXXXXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP

measure() {
    /usr/bin/time -f "    peak memory %M KiB, %e s in all" "$bin" "$@"
}

echo "== TOML documents (the first of each pair just under the limits, the second past them)"
measure head-tips 499000
measure head-tips 1000000
measure pages 999000
measure pages 2000000
measure manifest 180000
measure manifest 600000
measure manifest-raw 90000
measure manifest-raw 250000

echo "== a chunk file longer than recorded"
mkdir -p "$work/tree"
head -c 3000000 /dev/urandom >"$work/tree/data.bin"
"$build/tools/qv-pack" --game-id bench --name bench --out "$work/pkg" "$work/tree" >/dev/null
measure chunk "$work/pkg/bench.run" 2
