#!/usr/bin/env bash
# Debug-report figures beside their peers, each side a child process measured the same way
# (wall time, CPU time and peak resident memory from wait4):
#   triage of a 1,000,000-line (~100 MB) game log   vs  grep -c -i -E with the same keywords
#   pack of a session with twenty 1920x1080 frames  vs  pnmtopng -sub per frame, then zip -6
# and the pack's peak memory with 5, 20 and 40 frames (it must not grow with the count).
# Usage: bench/report/run.sh [path to bench_report] [log lines]
#        (default: build/release/bench/report/bench_report, 1000000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/release/bench/report/bench_report}
lines=${2:-1000000}
[[ -x $driver ]] || { echo "build bench_report first (cmake --preset release; cmake --build build/release --target bench_report)" >&2; exit 1; }
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")
for tool in grep pnmtopng zip python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/install-deps.sh" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home  # the pack hides HOME in text; never the real one
mkdir -p "$HOME"

# measure CMD...: "wall-seconds cpu-seconds peak-resident-MiB" of that child alone, its output
# discarded (unless OUT is set: then it goes there).
measure() { python3 "$here/../measure.py" --out "${OUT:-/dev/null}" --ok 0,1 "$@"; }  # grep -c exits 1 on no match
# best RUNS CMD...: the run with the least wall time of RUNS.
best() {
  local runs=$1 row best_row="" best_wall=""
  shift
  for ((i = 0; i < runs; i++)); do
    row=$(measure "$@")
    if [[ -z $best_wall ]] || awk -v a="${row%% *}" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_row=$row
      best_wall=${row%% *}
    fi
  done
  echo "$best_row"
}
row() { printf '%-44s %9s %9s %10s\n' "$@"; }

# --- Triage ---------------------------------------------------------------------------------
"$driver" log "$work/game.log" "$lines"
cat "$work/game.log" > /dev/null  # warm the page cache for both sides
keywords='error|fail|fatal|abort|panic|exception|crash|assert|warn|stub|unimplemented|missing|unresolved|not found'
read -r t_lines t_errors t_warnings < <("$driver" triage "$work/game.log")
grep_count=$(LC_ALL=C grep -c -i -E "$keywords" "$work/game.log" || true)
printf 'log: %d lines, %.1f MiB; triage: %d error + %d warning lines = %d, grep counts %d\n' \
  "$t_lines" "$(echo "$(stat -c %s "$work/game.log") / 1048576" | bc -l)" "$t_errors" "$t_warnings" \
  "$((t_errors + t_warnings))" "$grep_count"
[[ $((t_errors + t_warnings)) == "$grep_count" ]] || { echo "the counts differ" >&2; exit 1; }
# Both write their counts to a file: grep stops at the first match when its output is /dev/null.
export OUT=$work/counts
read -r ours_w ours_c ours_m < <(best 3 "$driver" triage "$work/game.log")
read -r grep_w grep_c grep_m < <(LC_ALL=C best 3 grep -c -i -E "$keywords" "$work/game.log")
read -r utf_w utf_c utf_m < <(LC_ALL=C.UTF-8 best 3 grep -c -i -E "$keywords" "$work/game.log")
unset OUT
echo
row "triage (best of 3)" "wall s" "CPU s" "peak MiB"
row "ec::report tally_file + result" "$ours_w" "$ours_c" "$ours_m"
row "grep -c -i -E (LC_ALL=C)" "$grep_w" "$grep_c" "$grep_m"
row "grep -c -i -E (LC_ALL=C.UTF-8)" "$utf_w" "$utf_c" "$utf_m"
printf 'ours / grep (C locale): %.2fx wall\n' "$(echo "$ours_w / $grep_w" | bc -l)"

# --- Pack -----------------------------------------------------------------------------------
session() { # DIR FRAMES: a session folder with that many frames and a short log
  mkdir -p "$1"
  "$driver" frames "$1/shots" "$2"
  head -n 20000 "$work/game.log" > "$1/game.log"
}
session "$work/s20" 20
session "$work/s5" 5
session "$work/s40" 40
cat "$work"/s*/shots/* > /dev/null

# The peer: each frame through pnmtopng (the same Sub filter and zlib level), then one zip -6 of
# the PNGs and the log, all from one shell, one after another as a script would.
cat > "$work/peer.sh" <<'SH'
set -e
dir=$1 out=$2
mkdir -p "$out"
for f in "$dir"/shots/*.ppm; do
  pnmtopng -sub -compression=6 "$f" > "$out/$(basename "${f%.ppm}").png" 2>/dev/null
done
cp "$dir/game.log" "$out/"
cd "$out" && zip -q -6 ../peer.zip ./*.png game.log
SH
read -r p20_w p20_c p20_m < <(best 3 "$driver" pack "$work/s20" "$work/ours20.zip")
read -r p5_w p5_c p5_m < <(best 3 "$driver" pack "$work/s5" "$work/ours5.zip")
read -r p40_w p40_c p40_m < <(best 1 "$driver" pack "$work/s40" "$work/ours40.zip")
read -r peer_w peer_c peer_m < <(best 3 bash "$work/peer.sh" "$work/s20" "$work/peer")
unzip -tq "$work/ours20.zip" > /dev/null
unzip -tq "$work/peer.zip" > /dev/null
echo
printf 'session: 20 frames of 1920x1080 (%.1f MiB of PPM) and a 20,000-line log; %d threads\n' \
  "$(du -sb "$work/s20/shots" | awk '{ print $1 / 1048576 }')" "$(nproc)"
row "pack (best of 3)" "wall s" "CPU s" "peak MiB"
row "ec::report pack, 20 frames" "$p20_w" "$p20_c" "$p20_m"
row "ec::report pack, 5 frames" "$p5_w" "$p5_c" "$p5_m"
row "ec::report pack, 40 frames (one run)" "$p40_w" "$p40_c" "$p40_m"
row "pnmtopng -sub each + zip -6 (peak of one)" "$peer_w" "$peer_c" "$peer_m"
printf 'archive: ours %.1f MiB, peer %.1f MiB; ours / peer: %.2fx wall\n' \
  "$(echo "$(stat -c %s "$work/ours20.zip") / 1048576" | bc -l)" \
  "$(echo "$(stat -c %s "$work/peer.zip") / 1048576" | bc -l)" "$(echo "$p20_w / $peer_w" | bc -l)"
