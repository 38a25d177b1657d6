#!/usr/bin/env bash
# Converts a 1920x1080 frame (PPM) to PNG with our encoder and with netpbm's pnmtopng at the same
# zlib level, and prints time per frame and output size side by side.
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

per_frame() {  # mean seconds per run of the command
  local t0 t1
  t0=$(date +%s.%N)
  for ((i = 0; i < runs; i++)); do "$@"; done
  t1=$(date +%s.%N)
  echo "($t1 - $t0) / $runs" | bc -l
}

ours=$(per_frame "$driver" "$work/frame.ppm" "$work/ours.png")
sub=$(per_frame sh -c 'pnmtopng -sub -compression=6 "$1" > "$2" 2>/dev/null' sh "$work/frame.ppm" "$work/sub.png")
auto=$(per_frame sh -c 'pnmtopng -compression=6 "$1" > "$2" 2>/dev/null' sh "$work/frame.ppm" "$work/auto.png")
pngcheck -q "$work/ours.png"
cmp <(pngtopnm "$work/ours.png") <(pngtopnm "$work/sub.png")  # the same pixels

size() { echo "scale=1; $(stat -c %s "$1") / 1024" | bc -l; }
printf '1920x1080 RGB frame, zlib level 6, mean of %d runs (whole process)\n' "$runs"
printf '%-32s %10s %12s\n' "" "ms/frame" "PNG KiB"
printf '%-32s %10.1f %12s\n' "ec::report (Sub filter)" "$(echo "$ours * 1000" | bc -l)" "$(size "$work/ours.png")"
printf '%-32s %10.1f %12s\n' "pnmtopng -sub" "$(echo "$sub * 1000" | bc -l)" "$(size "$work/sub.png")"
printf '%-32s %10.1f %12s\n' "pnmtopng (adaptive filters)" "$(echo "$auto * 1000" | bc -l)" "$(size "$work/auto.png")"
