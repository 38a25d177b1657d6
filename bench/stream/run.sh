#!/usr/bin/env bash
# One prepared file of 1,000,000 lines of 100 bytes, printed by a child `cat FILE` into a pipe and
# read on every row by a consumer, each sink beside a peer that does the same kind of work:
#   - the headless console sink writes every line to standard output (/dev/null); its peer is a
#     second `cat` copying the pipe to /dev/null;
#   - the window sink turns every line into a line event, counted in-process by one subscriber,
#     and writes nothing; its peer is `wc -l`, which reads the pipe, finds every line and counts
#     them, and writes only the count.
# Each row is a whole process (pipeline) timed by the shell: best wall time of 10 runs, the CPU
# time (user + system, children included) of that run, and both as multiples of the row's peer.
# A last row gives `cat FILE > /dev/null` without the pipe, for scale (against the copying peer).
# Usage: bench/stream/run.sh [build-dir] [lines]   (default build/release, 1000000)
#        BENCH_STREAM=/path/to/bench_stream uses an already built driver.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
lines=${2:-1000000}
runs=10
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
input="$work/lines.txt"
payload="compiling o/$(printf 'x%.0s' $(seq 87))" # 99 characters and the line break
repeat() { awk -v n="$1" -v p="$payload" 'BEGIN { for (i = 0; i < n; i++) print p }'; }
repeat "$lines" >"$input"
repeat $((lines / 10)) >"$work/tenth.txt"
cat "$input" >/dev/null # in the page cache for every row

# Every line arrives, in order, and nothing else but progress lines.
"$driver" headless "$input" 2>"$work/err" | grep -v '^progress ' | cmp -s - "$input" || {
  echo "the headless sink's output differs from the input:" >&2
  cat "$work/err" >&2
  exit 1
}
"$driver" window "$input" 2>"$work/err" >/dev/null
grep -q "code=0 lines=$lines " "$work/err" || {
  echo "the window sink lost events:" >&2
  cat "$work/err" >&2
  exit 1
}

# shellcheck disable=SC2002 # the child's cat, as on the sink rows, then the peer
copy_peer() { cat "$input" | cat; }
# shellcheck disable=SC2002
count_peer() { cat "$input" | wc -l; }
headless() { "$driver" headless "$input"; }
window() { "$driver" window "$input"; }
no_pipe() { cat "$input"; }

# best FUNCTION: "wall cpu" of the run with the least wall time.
best() {
  local i out wall user sys best_wall="" best_cpu=""
  for ((i = 0; i < runs; i++)); do
    out=$({
      TIMEFORMAT='%R %U %S'
      time "$1" >/dev/null 2>"$work/err"
    } 2>&1)
    read -r wall user sys <<<"$out"
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall
      best_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", u + s }')
    fi
  done
  echo "$best_wall $best_cpu"
}

row() { # NAME "WALL CPU" ["PEER_WALL PEER_CPU"]
  local wall cpu peer_wall peer_cpu
  read -r wall cpu <<<"$2"
  read -r peer_wall peer_cpu <<<"${3:-$2}"
  awk -v name="$1" -v n="$lines" -v w="$wall" -v c="$cpu" -v pw="$peer_wall" -v pc="$peer_cpu" \
    'BEGIN { printf "%-50s %8.3f %8.3f %12.0f %7.2f %7.2f\n", name, w, c, n / w, w / pw, c / pc }'
}

printf '%s lines of 100 bytes (%s MiB), each row a whole process, best of %d\n' "$lines" \
  "$(awk -v b="$(stat -c %s "$input")" 'BEGIN { printf "%.1f", b / 1048576 }')" "$runs"
printf '%-50s %8s %8s %12s %15s\n' "" "wall s" "CPU s" "lines/s" "x peer wall/CPU"
copy_time=$(best copy_peer)
row "lines copied: cat FILE | cat > /dev/null (peer)" "$copy_time"
row "  headless sink: cat FILE | sink > /dev/null" "$(best headless)" "$copy_time"
count_time=$(best count_peer)
row "lines counted: cat FILE | wc -l (peer)" "$count_time"
row "  window sink: cat FILE | line events counted" "$(best window)" "$count_time"
row "for scale: cat FILE > /dev/null (no pipe)" "$(best no_pipe)" "$copy_time"

# Memory must stay flat: ten times the lines, about the same peak.
small=$(/usr/bin/time -f %M "$driver" headless "$work/tenth.txt" 2>&1 >/dev/null | tail -1)
large=$(/usr/bin/time -f %M "$driver" headless "$input" 2>&1 >/dev/null | tail -1)
echo "headless peak memory: $small KiB for $((lines / 10)) lines, $large KiB for $lines lines"
