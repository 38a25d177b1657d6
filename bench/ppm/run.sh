#!/usr/bin/env bash
# Converts a 1920x1080 frame (PPM) to PNG with our encoder and with netpbm's pnmtopng, each a
# whole process started the same way (an argument vector, no shell; standard input the PPM file,
# standard output the PNG file), and prints wall and CPU time per frame, the output size and
# each side's settings as read back from its output: the row filters, the IDAT chunks, and the
# zlib level and strategy (the image data recompressed at level 6 with each strategy: the one
# that gives the very same length).
# Usage: bench/ppm/run.sh [path to bench_ppm] [runs]   (default: build/release/bench/ppm/bench_ppm, 10)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/release/bench/ppm/bench_ppm}
runs=${2:-10}
[[ -x $driver ]] || { echo "build bench_ppm first (cmake --preset release; cmake --build build/release --target bench_ppm)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A game-like frame: a sky gradient, a noisy textured ground, flat-coloured boxes.
python3 - "$work/frame.ppm" <<'PY'
import random, sys
w, h = 1920, 1080
rng = random.Random(3)
rows = []
for y in range(h):
    if y < h // 2:
        t = y * 255 // (h // 2)
        rows.append(bytes((40 + t // 4, 80 + t // 3, 200 - t // 5)) * w)
    else:
        row = bytearray(w * 3)
        base = (y * 7) & 0x3F
        for x in range(w):
            n = rng.randrange(24)
            g = 60 + base + ((x >> 3) & 15) + n
            row[3 * x:3 * x + 3] = bytes((g // 2, g, g // 3))
        rows.append(bytes(row))
img = bytearray(b"".join(rows))
for _ in range(12):
    x0, y0 = rng.randrange(w - 200), rng.randrange(h - 150)
    colour = bytes(rng.randrange(256) for _ in range(3))
    for y in range(y0, y0 + rng.randrange(40, 150)):
        img[(y * w + x0) * 3:(y * w + x0 + 180) * 3] = colour * 180
open(sys.argv[1], "wb").write(b"P6\n1920 1080\n255\n" + bytes(img))
PY

# timed OUT PROGRAM [ARG...]: one row's figures, "seconds=... cpu_seconds=... ..."
timed() {
  local out=$1
  shift
  "$driver" time "$runs" "$work/frame.ppm" "$work/$out" "$@"
}
ours=$(timed ours.png "$driver" encode)
sub=$(timed sub.png pnmtopng -sub -compression=6)
one=$(timed one.png pnmtopng -sub -compression=6 -comp_buffer_size=33554432)
auto=$(timed auto.png pnmtopng -compression=6)
for png in ours sub one auto; do pngcheck -q "$work/$png.png"; done
cmp <(pngtopnm "$work/ours.png") <(pngtopnm "$work/sub.png") # the same pixels
cmp <(pngtopnm "$work/ours.png") "$work/frame.ppm"

# settings FILE: "level strategy filters IDAT-chunks" as found in the PNG.
settings() {
  python3 - "$work/$1.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idats, width = 8, [], 0
while pos < len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    if kind == b"IHDR":
        width = struct.unpack(">I", data[pos + 8:pos + 12])[0]
    if kind == b"IDAT":
        idats.append(data[pos + 8:pos + 8 + size])
    pos += 12 + size
stream = b"".join(idats)
rows = zlib.decompress(stream)
stride = 1 + 3 * width
kinds = sorted({rows[i] for i in range(0, len(rows), stride)})
names = ["None", "Sub", "Up", "Average", "Paeth"]
filters = names[kinds[0]] if len(kinds) == 1 else "+".join(names[k] for k in kinds)
strategy = "?"
for name, value in (("default", zlib.Z_DEFAULT_STRATEGY), ("filtered", zlib.Z_FILTERED)):
    z = zlib.compressobj(6, zlib.DEFLATED, 15, 8, value)
    if len(z.compress(rows) + z.flush()) == len(stream):
        strategy = name
level = ["0-1", "2-5", "6", "7-9"][stream[1] >> 6]
chunks = "%d x %d B" % (len(idats), max(map(len, idats))) if len(idats) > 1 else "1"
print(level, strategy, filters, chunks)
PY
}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
ms() { awk -v s="$(field "$1" "$2")" 'BEGIN { printf "%.1f", s * 1000 }'; }
kib() { awk -v b="$(stat -c %s "$work/$1.png")" 'BEGIN { printf "%.1f", b / 1024 }'; }

printf '1920x1080 RGB frame, whole processes, %d runs each: best wall time, CPU time of that run\n' "$runs"
printf 'and median wall time in ms per frame; zlib window 32 KiB and memory level 8 on every row\n'
format='%-28s %6s %6s %7s %8s  %-5s %-9s %-20s %s\n'
# shellcheck disable=SC2059
printf "$format" "" "wall" "CPU" "median" "PNG KiB" "level" "strategy" "filters" "IDAT chunks"
row() { # NAME FIGURES FILE
  local level strategy filters chunks
  read -r level strategy filters chunks <<<"$(settings "$3")"
  # shellcheck disable=SC2059
  printf "$format" "$1" "$(ms "$2" seconds)" "$(ms "$2" cpu_seconds)" "$(ms "$2" median_seconds)" \
    "$(kib "$3")" "$level" "$strategy" "$filters" "$chunks"
}
row "ec::report (bench_ppm)" "$ours" ours
row "pnmtopng -sub" "$sub" sub
row "pnmtopng -sub, one IDAT" "$one" one
row "pnmtopng (adaptive filters)" "$auto" auto
echo "libpng compresses filtered rows with zlib's filtered strategy; pnmtopng offers filtered or"
echo "huffman_only but not the default one, so no pnmtopng row matches ours in strategy."
