#!/usr/bin/env bash
# Download, verification and install of a 100 MiB update package from a loopback HTTPS server:
# the launcher's updater (one process: libcurl, libsodium, libarchive, the swap) beside
# `curl -o` + `minisign -V` + `tar -xzf` of the same package from the same server. Prints wall
# time, CPU time and peak resident memory of both side by side (each side measured as one child
# process tree with wait4's resource usage).
# Usage: bench/update/run.sh [build-dir]   (default build/release; configured when missing)
#        BENCH_UPDATE=/path/to/bench_update uses an already built driver.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/release}
driver=${BENCH_UPDATE:-}
if [ -z "$driver" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake --preset release -B "$build" -DEC_SHELL=OFF >/dev/null
  fi
  cmake --build "$build" --target bench_update -j2 >/dev/null
  driver="$build/bench/update/bench_update"
fi

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The package: a bundle of 100 MiB, half random bytes and half text-like data, as a build is.
app="$work/release/Ember Crown Launcher.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources"
printf '#!/bin/sh\necho new\n' >"$app/Contents/MacOS/launcher"
chmod 755 "$app/Contents/MacOS/launcher"
python3 - "$app/Contents/Resources" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(3)
words = [b"frame", b"shader", b"metal", b"spu", b"thread", b"vblank", b"audio", b"texture"]
for i in range(10):
    open(os.path.join(root, "blob%02d.bin" % i), "wb").write(os.urandom(5 << 20))
for i in range(50):
    data = b" ".join(rng.choice(words) for _ in range(200000))[: 1 << 20]
    open(os.path.join(root, "text%02d.txt" % i), "wb").write(data)
PY
tar -czf "$work/package.tar.gz" -C "$work/release" "Ember Crown Launcher.app"
bytes=$(stat -c %s "$work/package.tar.gz")
minisign -G -W -p "$work/minisign.pub" -s "$work/minisign.key" >/dev/null
minisign -S -s "$work/minisign.key" -m "$work/package.tar.gz" >/dev/null

# The server: python3's, over TLS with a certificate made for 127.0.0.1 now.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
python3 - "$work" >"$work/port" <<'PY' &
import http.server, os, ssl, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("cert.pem", "key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url="https://127.0.0.1:$(cat "$work/port")/package.tar.gz"

# bench/measure.py CMD...: "wall-seconds cpu-seconds peak-resident-MiB" of the command and its children.

fresh_bundle() {
  rm -rf "$work/installed"
  mkdir -p "$work/installed/Ember Crown Launcher.app/Contents/MacOS"
  printf '#!/bin/sh\necho old\n' >"$work/installed/Ember Crown Launcher.app/Contents/MacOS/launcher"
}
peer() {
  rm -rf "$work/peer" && mkdir -p "$work/peer"
  cat >"$work/peer.sh" <<SH
set -e
curl -sS --cacert '$work/cert.pem' -o '$work/peer/package.tar.gz' '$url'
minisign -Vq -p '$work/minisign.pub' -m '$work/peer/package.tar.gz' -x '$work/package.tar.gz.minisig'
tar -xzf '$work/peer/package.tar.gz' -C '$work/peer'
SH
}

cat "$work/package.tar.gz" >/dev/null  # warm the page cache for both sides
ours=() theirs=()
for round in 1 2 3; do
  fresh_bundle
  read -r w c m < <(python3 "$here/bench/measure.py" "$driver" "$url" "$work/package.tar.gz.minisig" \
    "$work/minisign.pub" "$work/cert.pem" "$work/installed/Ember Crown Launcher.app")
  ours+=("$w $c $m")
  cmp -s "$work/installed/Ember Crown Launcher.app/Contents/Resources/blob00.bin" \
    "$app/Contents/Resources/blob00.bin" || { echo "the updater's install differs" >&2; exit 1; }
  peer
  read -r w c m < <(python3 "$here/bench/measure.py" sh "$work/peer.sh")
  theirs+=("$w $c $m")
done

best() { printf '%s\n' "$@" | sort -n -k1,1 | head -1; }
read -r ow oc om <<<"$(best "${ours[@]}")"
read -r tw tc tm <<<"$(best "${theirs[@]}")"
row() { printf '%-26s %16s %28s\n' "$1" "$2" "$3"; }
printf 'package: %.1f MiB (gzip-compressed tar of a 100 MiB bundle), best of 3 rounds\n' \
  "$(echo "$bytes / 1048576" | bc -l)"
row "" "ec updater" "curl + minisign -V + tar -xzf"
row "download+verify+install" "$ow s" "$tw s"
row "cpu" "$oc s" "$tc s"
row "peak memory" "$om MiB" "$tm MiB"
row "throughput" "$(echo "scale=1; $bytes / 1048576 / $ow" | bc -l) MiB/s" \
  "$(echo "scale=1; $bytes / 1048576 / $tw" | bc -l) MiB/s"
