#!/bin/sh
# Package build throughput: qv-pack against `tar -cf - DIR | zstd -3 -T8` on the same mixed tree
# (small text and binary files, mid-size files, one large file), at least 1 GiB by default.
#
#   bench/build_throughput.sh [BUILD_DIR] [SCALE]
#
# BUILD_DIR holds tools/qv-pack (default: build); SCALE multiplies the data set (default 1,
# about 1.1 GiB). Each side runs QV_BENCH_REPEAT rounds (default 3), taken in turn so both see
# the same load; the fastest time and the highest peak RSS of each side are reported. The tree
# and the outputs live in a temporary folder that is removed at the end.
set -eu

build=${1:-build}
scale=${2:-1}
rounds=${QV_BENCH_REPEAT:-3}
qv_pack="$build/tools/qv-pack"
if [ ! -x "$qv_pack" ]; then
    echo "qv-pack not found at $qv_pack (build the qv-pack target first)" >&2
    exit 1
fi
for tool in zstd tar python3 /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-build-bench.XXXXXXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM HUP
src="$work/game"

echo "generating the data set in $src ..."
python3 - "$src" "$scale" <<'PY'
import os, random, sys
root, scale = sys.argv[1], float(sys.argv[2])
rnd = random.Random(17)
words = [b"forest", b"mountain", b"river", b"castle", b"dragon", b"shader", b"texture", b"level",
         b"sound", b"mesh", b"0.125", b"1024", b"true", b"false", b"{", b"}", b"=", b"\n"]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rnd.choice(words) for _ in range(64)) + b"\n"
    return bytes(out[:n])
def put(rel, data):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
MiB = 1 << 20
total = 0
for i in range(int(4000 * scale)):                       # small text files, 1-64 KiB
    data = text(rnd.randint(1024, 64 * 1024)); total += len(data)
    put(f"data/text/{i % 40:02d}/file{i:05d}.cfg", data)
for i in range(int(2000 * scale)):                       # small binary files, 1-32 KiB
    data = os.urandom(rnd.randint(1024, 32 * 1024)); total += len(data)
    put(f"data/bin/{i % 20:02d}/blob{i:05d}.dat", data)
block = text(4 * MiB)
for i in range(int(8 * scale)):                          # mid-size files of 60 MiB, half compressible
    os.makedirs(os.path.join(root, "paks"), exist_ok=True)
    with open(os.path.join(root, f"paks/pak{i}.pak"), "wb") as f:
        for j in range(15):
            f.write(block if (i + j) % 2 else os.urandom(4 * MiB))
    total += 60 * MiB
with open(os.path.join(root, "world.bin"), "wb") as f:  # one large file of 400 MiB
    for j in range(int(100 * scale)):
        f.write(block if j % 3 else os.urandom(4 * MiB))
    total += int(100 * scale) * 4 * MiB
print(f"{total / MiB:.0f} MiB in the tree")
PY
bytes=$(du -sb "$src" | cut -f1)

measure() {  # label, output path, command...; keeps the fastest time and the highest RSS
    label=$1; out=$2; shift 2
    rm -rf "$out"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time.$label" "$@"
    read -r secs rss_kib < "$work/time.$label"
    size=$(du -sb "$out" | cut -f1)
    eval "best=\${secs_$label:-}; peak=\${rss_$label:-0}"
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $secs < $best else 1)"; then
        eval "secs_$label=$secs"
    fi
    [ "$rss_kib" -gt "$peak" ] && eval "rss_$label=$rss_kib"
    eval "size_$label=$size"
}

round=1
while [ "$round" -le "$rounds" ]; do
    echo "round $round of $rounds: qv-pack, then tar | zstd -3 -T8 ..."
    measure qvpack "$work/pkg" env QV_ZSTD_THREADS=8 "$qv_pack" --game-id bench --name bench --out "$work/pkg" "$src" >/dev/null
    measure tarzstd "$work/tar.zst" sh -c "tar -C '$src' -cf - . | zstd -q -3 -T8 -o '$work/tar.zst'"
    round=$((round + 1))
done

python3 - "$bytes" "$secs_qvpack" "$rss_qvpack" "$size_qvpack" "$secs_tarzstd" "$rss_tarzstd" "$size_tarzstd" <<'PY'
import sys
b, qs, qr, qz, ts, tr, tz = (float(x) for x in sys.argv[1:])
MiB = 1 << 20
def row(name, s, r, z):
    print(f"{name:<18} {s:8.2f} s {b / MiB / max(s, 1e-9):9.1f} MiB/s {z / MiB:9.1f} MiB out {r / 1024:8.1f} MiB peak RSS")
print(f"input: {b / MiB:.0f} MiB")
row("qv-pack", qs, qr, qz)
row("tar | zstd -3 -T8", ts, tr, tz)
print(f"time ratio qv-pack / tar|zstd: {qs / max(ts, 1e-9):.2f}")
print(f"throughput ratio qv-pack / tar|zstd: {ts / max(qs, 1e-9):.2f} (target >= 1.05)")
print(f"peak RSS ratio qv-pack / tar|zstd: {qr / max(tr, 1.0):.2f}")
print(f"size ratio qv-pack / tar|zstd: {qz / max(tz, 1.0):.3f}")
PY
