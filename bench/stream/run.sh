#!/usr/bin/env bash
# A child printing 1,000,000 lines of 100 bytes, streamed through the headless console sink and
# through the window sink (an event subscriber counting events), beside `cat` of the same
# stream into /dev/null: wall time, lines per second and peak memory (/usr/bin/time -v).
# Usage: bench/stream/run.sh [build-dir] [lines]   (default build/release, 1000000)
#        BENCH_STREAM=/path/to/bench_stream uses an already built driver.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
lines=${2:-1000000}
driver=${BENCH_STREAM:-}
if [ -z "$driver" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release -B "$build" -DEC_SHELL=OFF >/dev/null
  fi
  cmake --build "$build" --target bench_stream -j2 >/dev/null
  driver="$build/bench/stream/bench_stream"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload="compiling o/$(printf 'x%.0s' $(seq 87))"  # 99 characters and the line break

# measure NAME COMMAND...: one row of the table.
measure() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/time" "$@" >"$work/out" 2>"$work/err"
  local secs rss
  secs=$(sed -n 's/.*Elapsed (wall clock) time.*: \(.*\)/\1/p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-34s %10s %9.2f %12.0f %10s\n' "$name" "$lines" "$secs" "$(awk -v n="$lines" -v s="$secs" 'BEGIN { print n / s }')" \
    "$rss"
}

printf '%-34s %10s %9s %12s %10s\n' "" "lines" "seconds" "lines/s" "peak KiB"
measure "headless sink (stdout > /dev/null)" "$driver" headless "$lines"
grep -q "lines=$lines " "$work/err" || { echo "headless run lost lines:" >&2; cat "$work/err" >&2; exit 1; }
measure "window sink (events counted)" "$driver" window "$lines"
grep -q "lines=$lines " "$work/err" || { echo "window run lost lines:" >&2; cat "$work/err" >&2; exit 1; }
measure "cat > /dev/null" sh -c "yes '$payload' | head -n $lines | cat > /dev/null"

# Memory must stay flat: ten times the lines, about the same peak.
small=$(/usr/bin/time -f %M "$driver" headless $((lines / 10)) 2>&1 >/dev/null | tail -1)
large=$(/usr/bin/time -f %M "$driver" headless "$lines" 2>&1 >/dev/null | tail -1)
echo "headless peak memory: $small KiB for $((lines / 10)) lines, $large KiB for $lines lines"
