#!/bin/sh
# Builds the sample package: copies the sample game, adds its large data file (made here, not
# kept in the repository) and packs it with qv-pack.
#   build-sample-package.sh QV_PACK SAMPLE_DIR OUT_DIR [INSTALLER]
# With INSTALLER the head is also a shell script that starts that installer on itself.
set -eu
qv_pack=$1
sample=$2
out=$3
installer=${4:-}

work="$out/work"
rm -rf "$work" "$out/sample" "$out/sample.run"
mkdir -p "$work"
cp -a "$sample/." "$work/"
# 60 MiB of repetitive data: above the bundle limit, so it becomes a chunk of its own.
mkdir -p "$work/data/assets"
yes "sample asset data 0123456789 abcdefghijklmnopqrstuvwxyz" | head -c 62914560 > "$work/data/assets/world.pak"

set -- --game-id sample --name sample --game-name "Sample Game" --version 1.0 --out "$out"
[ -n "$installer" ] && set -- "$@" --installer "$installer"
"$qv_pack" "$@" "$work"
rm -rf "$work"
echo "sample package: $out/sample.run"
