#!/bin/sh
# What a hostile share costs a streamed install (bench_share): a long listing's parse set
# against the callback parse it replaced, requests and bytes for one 10 MiB file from a share
# that ignores Range, and the bytes a streamed install of the base module fetches beside an
# unchosen module with one 40 MiB chunk.
#
#   bench/share.sh [BUILD_DIR [INSTALLER]]
#
# BUILD_DIR holds bench/bench_share, tools/qv-pack and the installer (default: build); INSTALLER
# is another installer binary to measure the prefetch with (an older build, say).
set -eu

build=${1:-build}
installer=${2:-$build/src/qv_installer/qv-installer}
for tool in "$build/bench/bench_share" "$build/tools/qv-pack" "$installer"; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
"$build/bench/bench_share" listing
"$build/bench/bench_share" range
"$build/bench/bench_share" prefetch "$installer" "$build/tools/qv-pack"
