#!/usr/bin/env bash
# Benchmarks of the viewer update and the hand-over, each against standard
# tools doing the same work in the same run:
#   1. update of a large signed viewer from nginx on loopback with a tag text
#      (download, signature check, stamp, write) against `curl -s -o`, then
#      `openssl dgst -sha256` of the file and a flush of it to the disk;
#      the starter's peak resident memory against 64 MiB, whatever the size;
#   2. the same file from the C++ test file server, against the curl figure;
#   3. the signature check of a file of that size alone, against `openssl dgst -sha256`;
#   4. where Wine and the Win32 build are there: WinVerifyTrust on a signed
#      start.exe padded to the same size, its peak memory against the unpadded one;
#   5. the hand-over to a running viewer (exec of the signed starter to the
#      viewer's acknowledgement) against a minimal client that only connects,
#      sends the same message and waits for the acknowledgement.
#   bench/update.sh [MIB] [RUNS]    (root: runs in namespaces of its own; after a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-256}
runs=${2:-3}

. "$root/bench/bench_site.sh"
enter_bench_namespaces "$@"
open_bench_work starter-bench

echo "== a signed viewer of $size_mib MiB"
mkdir -p www/dockrunner htdocs/dockrunner http fs
cp "$root/build/tests/viewer/test-viewer" viewer
head -c $((size_mib << 20)) /dev/urandom >>viewer
"$root/tools/sign-file" viewer s.pem s.key
ln viewer www/dockrunner/orvane64.exe
ln viewer htdocs/dockrunner/orvane64.exe
bytes=$(stat -c %s viewer)

start_nginx 127.0.0.1:8080
# The C++ test file server (frames handed over by writev): fast enough to measure the client.
"$root/build/tests/fileserver/file_server" --root "$work/htdocs" --port 5798 >/dev/null &
pids+=($!)
wait_for_port 127.0.0.1 5798

starter() {
  cp "$root/build/start" "$1"
  "$root/build/stamp-config" "$1" --config "$2" >/dev/null
  "$root/tools/sign-file" "$1" s.pem s.key
}
starter start-http "-orvane -master http://127.0.0.1:8080/ -folder $work/http -- -norisport"
starter start-fs "-orvane -master fclient://127.0.0.1/ -folder $work/fs -- -norisport"

# The best of the runs: "seconds peak-KiB".
best() {
  local best_s="" best_kb=0
  for _ in $(seq "$runs"); do
    "$@" >/dev/null 2>&1 || true
    read -r s kb < <(tail -n 1 time.out)
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
    [ "$kb" -gt "$best_kb" ] && best_kb=$kb
  done
  echo "$best_s $best_kb"
}
timed() { /usr/bin/time -o time.out -f '%e %M' "$@"; }

fetch_and_hash() { timed sh -c "curl -s -o $work/curl.out http://127.0.0.1:8080/dockrunner/orvane64.exe"; }
# What the update must do at least: fetch, hash once, flush.
fetch_hash_flush() {
  timed sh -c "curl -s -o $work/curl.out http://127.0.0.1:8080/dockrunner/orvane64.exe &&
    openssl dgst -sha256 $work/curl.out && sync $work/curl.out"
}
hash_file() { timed openssl dgst -sha256 "$work/viewer"; }
# Every run is a forced download: no viewer, no record file; the started viewer
# ends at once and is gone before the next run.
update_from() {
  rm -f "$work/$1"/orvane64.exe*
  ORVANE_TEST_LIFETIME=0 timed "./start-$1" -patid 1
  pkill -x orvane64.exe 2>/dev/null || true
  cmp -s <(tail -c 1000 "$work/$1/orvane64.exe") <(tail -c 1000 viewer) ||
    { echo "the $1 update did not install the viewer" >&2; exit 1; }
}

read -r curl_s _ < <(best fetch_and_hash)
read -r floor_s _ < <(best fetch_hash_flush)
read -r dgst_s _ < <(best hash_file)
read -r http_s http_kb < <(best update_from http)
read -r fs_s fs_kb < <(best update_from fs)

# The check alone: an unstamped, signed starter padded to the same size checks
# its own file and stops with "Wrong Version".
cp "$root/build/start" padded
head -c $((size_mib << 20)) /dev/urandom >>padded
"$root/tools/sign-file" padded s.pem s.key
read -r check_s check_kb < <(best timed ./padded)

ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
mib() { awk "BEGIN{printf \"%.0f\", $1 / 1024}"; }
echo "== results (best of $runs runs; file $bytes bytes)"
echo "   curl -s -o: ${curl_s}s   openssl dgst -sha256: ${dgst_s}s"
echo "   curl -s -o + openssl dgst -sha256 + sync: ${floor_s}s"
echo "   update over HTTP: ${http_s}s = $(ratio "$http_s" "$floor_s") x (curl + dgst + sync) [goal <= 1.2];" \
  "peak $(mib "$http_kb") MiB [goal <= 64 MiB]"
echo "   update from the file server: ${fs_s}s = $(ratio "$fs_s" "$curl_s") x curl [goal <= 1.5];" \
  "peak $(mib "$fs_kb") MiB [goal <= 64 MiB]"
echo "   signature check alone: ${check_s}s = $(ratio "$check_s" "$dgst_s") x dgst [goal <= 1.3];" \
  "peak $(mib "$check_kb") MiB [goal <= 64 MiB]"

if command -v wine >/dev/null && command -v osslsigncode >/dev/null &&
  [ -f "$root/build-win32/start.exe" ]; then
  echo "== WinVerifyTrust under Wine (the unstamped start.exe checks itself, then stops)"
  export WINEPREFIX=$work/prefix WINEDEBUG=-all
  wineboot -i >/dev/null 2>&1 || true
  der=$(openssl x509 -in ca.pem -outform DER | xxd -p | tr -d '\n')
  sha=$(openssl x509 -in ca.pem -outform DER | sha1sum | cut -c1-40 | tr a-f A-F)
  # A serialized certificate in the machine's Root store: CERT_CERT_PROP_ID, 1, length.
  blob=$(python3 -c "import struct; print(struct.pack('<III', 32, 1, len(bytes.fromhex('$der'))).hex() + '$der')")
  wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha" \
    /v Blob /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
  for pad in 0 "$size_mib"; do
    cp "$root/build-win32/start.exe" "raw$pad.exe"
    head -c $((pad << 20)) /dev/urandom >>"raw$pad.exe"
    osslsigncode sign -certs s.pem -key s.key -h sha256 -in "raw$pad.exe" -out "win$pad.exe" >/dev/null
  done
  wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d 'wintrust.WinVerifyTrust' \
    /f >/dev/null 2>&1
  WINEDEBUG=+relay wine "win$size_mib.exe" >relay.out 2>&1 || true
  grep -aq 'Ret  wintrust.WinVerifyTrust() retval=00000000' relay.out ||
    { echo "WinVerifyTrust did not verify the padded start.exe" >&2; exit 1; }
  read -r small_s small_kb < <(best timed wine win0.exe)
  read -r large_s large_kb < <(best timed wine "win$size_mib.exe")
  echo "   start.exe of $(stat -c %s win0.exe) bytes: ${small_s}s, peak $(mib "$small_kb") MiB;" \
    "padded to $size_mib MiB: ${large_s}s, peak $(mib "$large_kb") MiB"
  wineserver -k 2>/dev/null || true
fi

echo "== hand-over to a running viewer"
cp "$root/build/tests/viewer/test-viewer" plain-viewer
ORVANE_TEST_PORT=10200 ORVANE_TEST_LIFETIME=600 ORVANE_TEST_RECORD=$work/record ./plain-viewer &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/10200) 2>/dev/null && break; sleep 0.05; done
cc -O2 -o client "$root/bench/bare_client.c"
# The starter finds the viewer by its process name.
cp plain-viewer orvane64.exe
kill "${pids[-1]}"
ORVANE_TEST_PORT=10200 ORVANE_TEST_LIFETIME=600 ORVANE_TEST_RECORD=$work/record ./orvane64.exe &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/10200) 2>/dev/null && break; sleep 0.05; done
starter start-hand "-orvane -master http://127.0.0.1:8080/ -folder $work/http -- -norisport"
hand_runs=$((runs * 20))
each() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$hand_runs"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(((end - start) / hand_runs / 1000))
}
starter_us=$(each ./start-hand -patid 1234567890)
client_us=$(each ./client "load:1234567890:::")
grep -q "load:1234567890:::" record || { echo "the viewer received nothing" >&2; exit 1; }
echo "   signed starter: ${starter_us} us   minimal client: ${client_us} us" \
  "  ratio $(ratio "$starter_us" "$client_us")"
