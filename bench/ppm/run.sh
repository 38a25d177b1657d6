#!/usr/bin/env bash
# Converts a 1920x1080 frame (PPM) to PNG with our encoder and with netpbm's pnmtopng at the same
# row filter (Sub) and zlib level (6), each a whole process started the same way (an argument
# vector, no shell; standard input the PPM file, standard output the PNG file), taking turns, and
# prints per program the median of RUNS runs of its CPU time (user + system of that child alone,
# from wait4: the machine is shared, so wall time says more about the others' load than about the
# encoder) and of its peak resident memory, with the output's size and the settings read back
# from it (row filters, zlib level, window and strategy, IDAT chunks). The load average before
# and after says how busy the machine was.
# Rows: ours; pnmtopng -sub -compression=6 (libpng's own window and strategy: the peer); the same
# with our window (-comp_window_bits=14). With EC_BENCH_BEFORE=path/to/an/older/bench_ppm, that
# build's encoder runs as one more row.
# Usage: bench/ppm/run.sh [path to bench_ppm] [runs]   (default: build/release/bench/ppm/bench_ppm, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/release/bench/ppm/bench_ppm}
runs=${2:-5}
[[ -x $driver ]] || { echo "build bench_ppm first (cmake --preset release && cmake --build --preset release --target bench_ppm)" >&2; exit 1; }
for tool in pnmtopng pngtopnm pngcheck python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/install-deps.sh" >&2; exit 1; }
done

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

contenders=(ours "$work/ours.png" "$driver" encode)
names=(ours)
if [[ -n ${EC_BENCH_BEFORE:-} ]]; then
  contenders+=(-- before "$work/before.png" "$EC_BENCH_BEFORE" encode)
  names+=(before)
fi
contenders+=(-- peer "$work/peer.png" pnmtopng -sub -compression=6)
contenders+=(-- peer14 "$work/peer14.png" pnmtopng -sub -compression=6 -comp_window_bits=14)
names+=(peer peer14)

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
figures=$("$driver" compare "$runs" "$work/frame.ppm" "${contenders[@]}")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Every output is a sound PNG that an independent decoder turns back into the frame's pixels.
for name in "${names[@]}"; do
  pngcheck -q "$work/$name.png"
  cmp <(pngtopnm "$work/$name.png" 2>/dev/null) "$work/frame.ppm"
done

# settings NAME: "level window strategy filters IDAT-chunks" as found in the PNG (the strategy:
# the one whose recompression of the image data, at level 6 and that window, gives the very same
# length).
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
filters = "+".join(names[k] for k in kinds)
wbits = (stream[0] >> 4) + 8
strategy = "?"
for name, value in (("default", zlib.Z_DEFAULT_STRATEGY), ("filtered", zlib.Z_FILTERED)):
    z = zlib.compressobj(6, zlib.DEFLATED, wbits, 8, value)
    if len(z.compress(rows) + z.flush()) == len(stream):
        strategy = name
level = ["0-1", "2-5", "6", "7-9"][stream[1] >> 6]
chunks = "%d x %d B" % (len(idats), max(map(len, idats))) if len(idats) > 1 else "1"
print(level, "%dK" % (2 ** wbits // 1024), strategy, filters, chunks)
PY
}

field() { # NAME KEY: that figure of that program's line
  awk -v name="$1" -v key="$2" '$1 == "name=" name {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] } }' <<<"$figures"
}
ms() { awk -v s="$(field "$1" "$2")" 'BEGIN { printf "%.1f", s * 1000 }'; }
kib() { awk -v b="$(stat -c %s "$work/$1.png")" 'BEGIN { printf "%.1f", b / 1024 }'; }
ratio() { awk -v a="$(field "$1" cpu)" -v b="$(field "$2" cpu)" 'BEGIN { printf "%.2f", a / b }'; }

printf '1920x1080 RGB frame, whole processes taking turns, median of %d runs each; %d cores,\n' "$runs" "$(nproc)"
printf 'load average (1, 5, 15 min) %s before, %s after\n' "$load_before" "$load_after"
format='%-36s %7s %15s %8s %8s %8s  %-5s %-6s %-9s %-8s %s\n'
# shellcheck disable=SC2059
printf "$format" "" "CPU ms" "least-most" "peak MiB" "wall ms" "PNG KiB" "level" "window" "strategy" "filters" "IDAT chunks"
row() { # LABEL NAME
  local level window strategy filters chunks
  read -r level window strategy filters chunks <<<"$(settings "$2")"
  # shellcheck disable=SC2059
  printf "$format" "$1" "$(ms "$2" cpu)" "$(ms "$2" cpu_least)-$(ms "$2" cpu_most)" \
    "$(field "$2" peak_mib)" "$(ms "$2" wall)" "$(kib "$2")" "$level" "$window" "$strategy" \
    "$filters" "$chunks"
}
row "ec::report (bench_ppm encode)" ours
[[ -n ${EC_BENCH_BEFORE:-} ]] && row "before ($EC_BENCH_BEFORE)" before
row "pnmtopng -sub -compression=6" peer
row "pnmtopng ... -comp_window_bits=14" peer14
printf 'CPU ours / pnmtopng -sub -compression=6: %sx; / the same with window 14: %sx\n' \
  "$(ratio ours peer)" "$(ratio ours peer14)"
if [[ -n ${EC_BENCH_BEFORE:-} ]]; then
  printf 'CPU before / pnmtopng -sub -compression=6: %sx; PNG ours / before: %s\n' \
    "$(ratio before peer)" \
    "$(awk -v a="$(stat -c %s "$work/ours.png")" -v b="$(stat -c %s "$work/before.png")" 'BEGIN { printf "%.3f", a / b }')"
fi
