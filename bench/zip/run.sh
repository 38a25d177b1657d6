#!/usr/bin/env bash
# Writes and reads ~200 MiB of mixed files with our ZIP module and with Info-ZIP (zip -6,
# unzip -t), and prints the throughput of both side by side.
# Usage: bench/zip/run.sh [path to bench_zip]   (default: build/release/bench/zip/bench_zip)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/release/bench/zip/bench_zip}
[[ -x $driver ]] || { echo "build bench_zip first (cmake --preset release; cmake --build build/release --target bench_zip)" >&2; exit 1; }
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/text" "$work/data/random" "$work/data/small"

# 100 MiB of log-like text in 50 files, 96 MiB of random bytes in 24 files, 2000 small files.
python3 - "$work/data" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = ["frame", "shader", "cache", "miss", "spu", "thread", "vblank", "audio", "ok", "warn",
         "texture", "0x3f00", "upload", "sync", "dma", "queue", "render", "pass", "ms", "fps"]
for i in range(50):
    lines, size = [], 0
    while size < 2 << 20:
        line = "[%08.3f] %s\n" % (rng.random() * 9999, " ".join(rng.choices(words, k=rng.randint(4, 12))))
        lines.append(line); size += len(line)
    open(os.path.join(root, "text", "log%02d.txt" % i), "w").write("".join(lines)[: 2 << 20])
for i in range(24):
    open(os.path.join(root, "random", "blob%02d.bin" % i), "wb").write(os.urandom(4 << 20))
for i in range(2000):
    data = (rng.choice(words) * rng.randint(10, 400)).encode() if i % 2 else os.urandom(rng.randint(100, 4000))
    open(os.path.join(root, "small", "f%04d.dat" % i), "wb").write(data)
PY
bytes=$(du -sb "$work/data" | cut -f1)
cat "$work"/data/*/* > /dev/null  # warm the page cache for both sides

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
mibps() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }

ours_w=$(seconds "$driver" write "$work/ours.zip" "$work/data")
(cd "$work/data" && seconds zip -q -r -6 "$work/infozip.zip" .) > "$work/t"; theirs_w=$(cat "$work/t")
ours_r=$(seconds "$driver" read "$work/ours.zip")
theirs_r=$(seconds unzip -tq "$work/infozip.zip")
# Each side also reads the other's archive, as a check that both are sound.
"$driver" read "$work/infozip.zip" > /dev/null
unzip -tq "$work/ours.zip" > /dev/null

printf 'data: %d files, %.1f MiB\n' "$(find "$work/data" -type f | wc -l)" "$(echo "$bytes / 1048576" | bc -l)"
printf '%-22s %12s %12s\n' "" "ec::zip" "Info-ZIP"
printf '%-22s %10.2f s %10.2f s\n' "write (level 6)" "$ours_w" "$theirs_w"
printf '%-22s %8s MiB/s %8s MiB/s\n' "write throughput" "$(mibps "$ours_w")" "$(mibps "$theirs_w")"
printf '%-22s %10.2f s %10.2f s\n' "read + verify" "$ours_r" "$theirs_r"
printf '%-22s %8s MiB/s %8s MiB/s\n' "read throughput" "$(mibps "$ours_r")" "$(mibps "$theirs_r")"
printf '%-22s %10.1f MiB %8.1f MiB\n' "archive size" "$(echo "$(stat -c %s "$work/ours.zip") / 1048576" | bc -l)" \
  "$(echo "$(stat -c %s "$work/infozip.zip") / 1048576" | bc -l)"
