#!/usr/bin/env bash
# Writes and reads ~200 MiB of mixed files with our ZIP module and with Info-ZIP (zip -6,
# unzip -t), and prints wall time, CPU time and peak resident memory of both side by side.
# Each side runs as a child process measured the same way (wait4's resource usage).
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

# measure DIR CMD...: runs CMD in DIR with its output discarded and prints
# "wall-seconds cpu-seconds peak-resident-MiB" of that child alone.
measure() { local dir=$1; shift; python3 "$here/../measure.py" --in "$dir" "$@"; }

read -r ours_w_wall ours_w_cpu ours_w_rss < <(measure "$work" "$driver" write "$work/ours.zip" "$work/data")
read -r theirs_w_wall theirs_w_cpu theirs_w_rss < <(measure "$work/data" zip -q -r -6 "$work/infozip.zip" .)
read -r ours_r_wall ours_r_cpu ours_r_rss < <(measure "$work" "$driver" read "$work/ours.zip")
read -r theirs_r_wall theirs_r_cpu theirs_r_rss < <(measure "$work" unzip -tq "$work/infozip.zip")
# Each side also reads the other's archive, as a check that both are sound.
"$driver" read "$work/infozip.zip" > /dev/null
unzip -tq "$work/ours.zip" > /dev/null

mibps() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }
row() { printf '%-22s %12s %12s\n' "$1" "$2" "$3"; }

printf 'data: %d files, %.1f MiB\n' "$(find "$work/data" -type f | wc -l)" "$(echo "$bytes / 1048576" | bc -l)"
row "" "ec::zip" "Info-ZIP"
row "write (level 6) wall" "$ours_w_wall s" "$theirs_w_wall s"
row "write cpu" "$ours_w_cpu s" "$theirs_w_cpu s"
row "write peak memory" "$ours_w_rss MiB" "$theirs_w_rss MiB"
row "write throughput" "$(mibps "$ours_w_wall") MiB/s" "$(mibps "$theirs_w_wall") MiB/s"
row "read + verify wall" "$ours_r_wall s" "$theirs_r_wall s"
row "read cpu" "$ours_r_cpu s" "$theirs_r_cpu s"
row "read peak memory" "$ours_r_rss MiB" "$theirs_r_rss MiB"
row "read throughput" "$(mibps "$ours_r_wall") MiB/s" "$(mibps "$theirs_r_wall") MiB/s"
row "archive size" "$(echo "scale=1; $(stat -c %s "$work/ours.zip") / 1048576" | bc -l) MiB" \
  "$(echo "scale=1; $(stat -c %s "$work/infozip.zip") / 1048576" | bc -l) MiB"
