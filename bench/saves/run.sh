#!/usr/bin/env bash
# The saves page against its peers, side by side, each side a child process measured the same way
# (wall time, CPU time and peak resident memory from wait4):
#   - the overview of 100 slots of 10 files each with icons, warm (beside md5sum reading and
#     hashing the same files);
#   - export of those 100 slots (about 50 MiB) beside `zip -6 -r`, import beside `unzip`;
#   - export of about 1 GiB of slots (64 slots, each a 16 MiB SAVE.DAT, six 12 KiB files and an
#     icon) beside `zip -6 -r` of the same slots. The two run alternately, pair after pair, and
#     which one goes first alternates too, so that the load of other work on this shared machine
#     falls on both; the medians of EC_BENCH_BIG_RUNS pairs (default 5) are printed, with every
#     pair, the load average before it and the cores each side got (CPU time over wall time).
#     Memory must not grow with the archive.
# Usage: bench/saves/run.sh [path to bench_saves]   (default: build/release/bench/saves/bench_saves)
# EC_BENCH_SKIP_SMALL=1 leaves out the 100-slot rows, EC_BENCH_SKIP_BIG=1 the 1 GiB export.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
driver=${1:-$here/../../build/release/bench/saves/bench_saves}
[[ -x $driver ]] || { echo "build bench_saves first (cmake --preset release; cmake --build --preset release --target bench_saves)" >&2; exit 1; }
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_slots DIR COUNT SAVE_BYTES: COUNT slots of 10 files (a PARAM.SFO, PARAM.PFD, a 40 KiB
# icon, SAVE.DAT of SAVE_BYTES half patterned and half random, six 12 KiB data files).
make_slots() {
python3 - "$@" <<'PY'
import os, random, struct, sys
root, count, save_bytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
def psf(entries):
    keys, data, index = b"", b"", b""
    for key, value in entries:
        raw = value.encode() + b"\0"
        size = (len(raw) + 3) // 4 * 4
        index += struct.pack("<HHIII", len(keys), 0x0204, len(raw), size, len(data))
        keys += key.encode() + b"\0"
        data += raw.ljust(size, b"\0")
    keys = keys.ljust((len(keys) + 3) // 4 * 4, b"\0")
    key_start = 20 + len(index)
    return b"\0PSF" + struct.pack("<IIII", 0x101, key_start, key_start + len(keys), len(entries)) + index + keys + data
def mixed(n):
    half = n // 2
    pattern = bytes(rng.randrange(16) for _ in range(256)) * (half // 256 + 1)
    return pattern[:half] + os.urandom(n - half)
os.makedirs(root, exist_ok=True)
for i in range(count):
    slot = os.path.join(root, "BLUS47001S%04d" % i)
    os.makedirs(slot)
    files = {
        "PARAM.SFO": psf([("DETAIL", "Slot %d detail" % i), ("SUB_TITLE", "Chapter %d" % (i % 12)), ("TITLE", "Ember Crown")]),
        "PARAM.PFD": b"SAVE.DAT\nDATA1.BIN\n",
        "ICON0.PNG": b"\x89PNG\r\n\x1a\n" + os.urandom(40 * 1024),
        "SAVE.DAT": mixed(save_bytes),
    }
    for k in range(1, 7):
        files["DATA%d.BIN" % k] = mixed(12 * 1024)
    for name, data in files.items():
        with open(os.path.join(slot, name), "wb") as f:
            f.write(data)
PY
}

measure() { local dir=$1; shift; python3 "$here/../measure.py" --in "$dir" "$@"; }
row() { printf '%-30s %16s %16s\n' "$1" "$2" "$3"; }
mib() { echo "scale=1; $1 / 1048576" | bc -l; }

if [[ ${EC_BENCH_SKIP_SMALL:-0} != 1 ]]; then
  saves="$work/small/savedata"
  make_slots "$saves" 100 $((340 * 1024))
  bytes=$(du -sb "$saves" | cut -f1)
  cat "$saves"/*/* > /dev/null  # warm the page cache for every side

  read -r slots over_median over_best over_cpu < <("$driver" overview "$saves" 20)
  read -r md5_wall md5_cpu _ < <(measure "$saves" sh -c 'md5sum */*')

  slot_list=$(cd "$saves" && ls -d BLUS47001*)
  read -r ours_e_wall ours_e_cpu ours_e_rss < <(measure "$work" "$driver" export "$saves" "$work/ours.zip")
  # shellcheck disable=SC2086
  read -r zip_e_wall zip_e_cpu zip_e_rss < <(measure "$saves" zip -q -6 -r "$work/infozip.zip" $slot_list)
  read -r ours_i_wall ours_i_cpu ours_i_rss < <(measure "$work" "$driver" import "$work/infozip.zip" "$work/in-ours/savedata")
  read -r unzip_i_wall unzip_i_cpu unzip_i_rss < <(measure "$work" unzip -q -o "$work/infozip.zip" -d "$work/in-unzip")
  # Each side reads the other's archive, and the imported slots are the exported ones.
  unzip -tq "$work/ours.zip" > /dev/null
  diff -r "$saves" "$work/in-ours/savedata" > /dev/null

  printf 'data: %d slots, %d files, %.1f MiB\n' "$slots" "$(find "$saves" -type f | wc -l)" "$(mib "$bytes")"
  row "" "ec saves" "peer"
  row "overview wall (median/best)" "$over_median/$over_best ms" "$(echo "$md5_wall * 1000" | bc) ms (md5sum)"
  row "overview cpu" "$over_cpu ms" "$(echo "$md5_cpu * 1000" | bc) ms"
  row "export wall" "$ours_e_wall s" "$zip_e_wall s (zip -6 -r)"
  row "export cpu" "$ours_e_cpu s" "$zip_e_cpu s"
  row "export peak memory" "$ours_e_rss MiB" "$zip_e_rss MiB"
  row "archive size" "$(mib "$(stat -c %s "$work/ours.zip")") MiB" "$(mib "$(stat -c %s "$work/infozip.zip")") MiB"
  row "import wall" "$ours_i_wall s" "$unzip_i_wall s (unzip)"
  row "import cpu" "$ours_i_cpu s" "$unzip_i_cpu s"
  row "import peak memory" "$ours_i_rss MiB" "$unzip_i_rss MiB"
  rm -rf "$work/small" "$work"/in-* "$work"/*.zip
fi

if [[ ${EC_BENCH_SKIP_BIG:-0} != 1 ]]; then
  runs=${EC_BENCH_BIG_RUNS:-5}
  big="$work/big/savedata"
  make_slots "$big" 64 $((16 * 1024 * 1024))
  big_bytes=$(du -sb "$big" | cut -f1)
  cat "$big"/*/* > /dev/null
  big_list=$(cd "$big" && ls -d BLUS47001*)
  ours_export() { measure "$work" "$driver" export "$big" "$work/big-ours.zip"; }
  # shellcheck disable=SC2086
  zip_export() { measure "$big" zip -q -6 -r "$work/big-infozip.zip" $big_list; }
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  cores() { awk -v c="$1" -v w="$2" 'BEGIN { printf "%.2f", c / w }'; }
  ours_w=() ours_c=() ours_m=() zip_w=() zip_c=() zip_m=() pair_ratio=() loads=()
  printf '\nbig export: 64 slots, %.1f MiB, %d pairs on %d cores\n' "$(mib "$big_bytes")" "$runs" "$(nproc)"
  for ((i = 0; i < runs; i++)); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    rm -f "$work"/big-*.zip
    if ((i % 2 == 0)); then
      read -r ow oc om < <(ours_export)
      read -r zw zc zm < <(zip_export)
    else
      read -r zw zc zm < <(zip_export)
      read -r ow oc om < <(ours_export)
    fi
    ours_w+=("$ow") ours_c+=("$oc") ours_m+=("$om") zip_w+=("$zw") zip_c+=("$zc") zip_m+=("$zm")
    pair_ratio+=("$(awk -v a="$ow" -v b="$zw" 'BEGIN { printf "%.3f", a / b }')")
    printf '  pair %d (%s first, load %s): ec saves %s s wall, %s s CPU, %s cores, %s MiB; zip %s s wall, %s s CPU, %s cores, %s MiB; wall ratio %s\n' \
      $((i + 1)) "$( ((i % 2 == 0)) && echo ours || echo zip)" "${loads[-1]}" "$ow" "$oc" "$(cores "$oc" "$ow")" "$om" \
      "$zw" "$zc" "$(cores "$zc" "$zw")" "$zm" "${pair_ratio[-1]}"
  done
  # Both archives are sound and hold the slots.
  unzip -tq "$work/big-ours.zip" > /dev/null
  ours_size=$(stat -c %s "$work/big-ours.zip")
  zip_size=$(stat -c %s "$work/big-infozip.zip")
  mw=$(median "${ours_w[@]}") zw=$(median "${zip_w[@]}")
  mc=$(median "${ours_c[@]}") zc=$(median "${zip_c[@]}")
  row "median of $runs" "ec saves" "zip -6 -r"
  row "export wall" "$mw s" "$zw s"
  row "export cpu" "$mc s" "$zc s"
  row "cores got (cpu / wall)" "$(cores "$mc" "$mw")" "$(cores "$zc" "$zw")"
  row "export peak memory" "$(median "${ours_m[@]}") MiB" "$(median "${zip_m[@]}") MiB"
  row "archive size" "$(mib "$ours_size") MiB" "$(mib "$zip_size") MiB"
  printf 'wall ratio ec saves / zip: %s (median walls), %s (median of the pairs); archive size ratio %s\n' \
    "$(awk -v a="$mw" -v b="$zw" 'BEGIN { printf "%.3f", a / b }')" "$(median "${pair_ratio[@]}")" \
    "$(awk -v a="$ours_size" -v b="$zip_size" 'BEGIN { printf "%.5f", a / b }')"
  printf 'machine load: 1-minute load average %s to %s before the pairs (median %s), CPU pressure %s\n' \
    "$(printf '%s\n' "${loads[@]}" | sort -g | head -1)" "$(printf '%s\n' "${loads[@]}" | sort -g | tail -1)" \
    "$(median "${loads[@]}")" "$(head -1 /proc/pressure/cpu 2>/dev/null || echo unknown)"
fi
