#!/usr/bin/env bash
# The copy check of a 25 GiB sparse disc image beside xorriso extracting its PARAM.SFO:
# bytes read (the process's rchar, children included) and wall time.
# Usage: bench/iso/run.sh [build-dir]   (default build/release, configured if missing)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
if [ ! -f "$build/build.ninja" ]; then
  # The window is not needed here.
  cmake --preset release -B "$build" -DEC_SHELL=OFF >/dev/null
fi
cmake --build "$build" --target bench_iso -j2 >/dev/null
tool="$build/bench/iso/bench_iso"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" make "$work/disc.iso" 25
echo "image: $(du -h --apparent-size "$work/disc.iso" | cut -f1) apparent, $(du -h "$work/disc.iso" | cut -f1) on disk"

ours=$("$tool" check "$work/disc.iso" 5)
theirs=$("$tool" xorriso "$work/disc.iso" "$work/PARAM.SFO")
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
printf '%-28s %14s %12s\n' "" "bytes read" "seconds"
printf '%-28s %14s %12s\n' "check_copy (best of 5)" "$(field bytes_read "$ours")" "$(field seconds "$ours")"
printf '%-28s %14s %12s\n' "xorriso -extract PARAM.SFO" "$(field bytes_read "$theirs")" "$(field seconds "$theirs")"
limit=$((1024 * 1024 * 12 / 10))
[ "$(field bytes_read "$ours")" -lt "$limit" ] && echo "check_copy read under 1.2 MiB" || {
  echo "check_copy read 1.2 MiB or more" >&2
  exit 1
}
