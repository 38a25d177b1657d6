#!/usr/bin/env bash
# The copy check of a 25 GiB sparse disc image beside xorriso extracting its PARAM.SFO, both as
# whole processes started the same way (an argument vector, standard streams on /dev/null):
# bytes read (the process's rchar, the dynamic loader's reads of its libraries included), the
# best wall time of 21 runs with the CPU time of that run, and the median wall time.
# Usage: bench/iso/run.sh [build-dir]   (default build/release, configured if missing)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
runs=21
if [ ! -f "$build/build.ninja" ]; then
  # The window is not needed here.
  cmake --preset release -B "$build" -DEC_SHELL=OFF >/dev/null
fi
cmake --build "$build" --target bench_iso bench_iso_check -j2 >/dev/null
tool="$build/bench/iso/bench_iso"
check="$build/bench/iso/bench_iso_check"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" make "$work/disc.iso" 25
echo "image: $(du -h --apparent-size "$work/disc.iso" | cut -f1) apparent, $(du -h "$work/disc.iso" | cut -f1) on disk"
"$check" "$work/disc.iso" # says why when it refuses the image

ours=$("$tool" time "$runs" "$check" "$work/disc.iso")
theirs=$("$tool" time "$runs" xorriso -osirrox on -indev "$work/disc.iso" \
  -extract /PS3_GAME/PARAM.SFO "$work/PARAM.SFO")
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }
ratio() { awk -v a="$(field "$1" "$ours")" -v b="$(field "$1" "$theirs")" 'BEGIN { printf "%.2f", a / b }'; }
printf 'whole processes, best of %d\n' "$runs"
printf '%-34s %12s %10s %10s %10s\n' "" "bytes read" "wall s" "CPU s" "median s"
for side in ours theirs; do
  [ "$side" = ours ] && name="bench_iso_check (check_copy once)" || name="xorriso -extract PARAM.SFO"
  printf '%-34s %12s %10s %10s %10s\n' "$name" "$(field bytes_read "${!side}")" \
    "$(field seconds "${!side}")" "$(field cpu_seconds "${!side}")" "$(field median_seconds "${!side}")"
done
printf '%-34s %12s %10s %10s %10s\n' "check_copy / xorriso" "$(ratio bytes_read)" "$(ratio seconds)" \
  "$(ratio cpu_seconds)" "$(ratio median_seconds)"
limit=$((1024 * 1024 * 12 / 10))
if [ "$(field bytes_read "$ours")" -lt "$limit" ]; then
  echo "check_copy read under 1.2 MiB"
else
  echo "check_copy read 1.2 MiB or more" >&2
  exit 1
fi
