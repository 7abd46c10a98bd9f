#!/usr/bin/env bash
# Benchmark of the differential update (-delta) against a whole download of the
# same build in the same run, from nginx on loopback:
#   a build of MIB MiB, then a next build with 1 % and 10 % of its 64 KiB blocks
#   changed (spread at random) and one with 4 KiB inserted near the start;
#   for each: bytes sent by nginx (its access log), wall time and the starter's
#   peak resident memory, against the whole download;
#   and make-block-index of the build against sha256sum of it.
# Goals: bytes <= changed share + 2 % of the build + the index; wall time at 1 %
# <= 0.3 x the whole download; the index <= 0.5 % of the build; peak memory
# <= 64 MiB + the index; make-block-index <= 1.5 x sha256sum.
#   bench/delta.sh [MIB] [RUNS]    (root: runs in namespaces of its own; after a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-256}
runs=${2:-3}

if [ -z "${STARTER_BENCH_INSIDE:-}" ]; then
  exec unshare --net --pid --fork --mount-proc env STARTER_BENCH_INSIDE=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/starter-delta.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

. "$root/bench/signing_pki.sh"
make_signing_pki "Bench Root"
export SSL_CERT_FILE=$work/ca.pem

echo "== builds of $size_mib MiB"
mkdir -p www/dockrunner folder
head -c $((size_mib << 20)) /dev/urandom >blob
# A build: the test viewer, the blob (changed as asked), signed.
make_build() { # NAME PYTHON-CHANGE
  cp "$root/build/tests/viewer/test-viewer" "$1"
  python3 - "$1" "$2" <<'PY'
import random, sys
name, change = sys.argv[1], sys.argv[2]
blob = bytearray(open("blob", "rb").read())
block = 65536
if change.startswith("share:"):
    share = float(change[6:])
    for n in random.Random(7).sample(range(len(blob) // block), int(len(blob) // block * share)):
        blob[n * block + 100] ^= 0xFF
elif change == "insert":
    blob[4096:4096] = random.Random(8).randbytes(4096)
with open(name, "ab") as f:
    f.write(blob)
PY
  "$root/tools/sign-file" "$1" s.pem s.key
}
make_build v1 none
make_build v1pct share:0.01
make_build v10pct share:0.10
make_build vinsert insert
bytes=$(stat -c %s v1)

cat >nginx.conf <<EOF
daemon off;
master_process off;
user root;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 16; }
http {
  log_format sent '\$request \$status \$body_bytes_sent';
  access_log $work/access.log sent;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  sendfile on;
  types { }
  default_type application/octet-stream;
  server { listen 127.0.0.1:8080; root $work/www; }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/8080") 2>/dev/null && break; sleep 0.05; done

cp "$root/build/start" start
"$root/build/stamp-config" start --config "-orvane -master http://127.0.0.1:8080/ -delta -folder $work/folder -- -norisport" >/dev/null
"$root/tools/sign-file" start s.pem s.key

# Each publication gets a Last-Modified of its own, and the index a newer one.
published=$(( $(date +%s) - 100000 ))
publish() { # BUILD
  published=$((published + 10))
  cp "$1" www/dockrunner/orvane64.exe.new && mv www/dockrunner/orvane64.exe.new www/dockrunner/orvane64.exe
  touch -d "@$published" www/dockrunner/orvane64.exe
  "$root/build/make-block-index" www/dockrunner/orvane64.exe >/dev/null
  touch -d "@$((published + 1))" www/dockrunner/orvane64.exe.blocks
}
sent() { awk '{ s += $NF } END { print s + 0 }' access.log; }
run_starter() {
  : >access.log
  ORVANE_TEST_LIFETIME=0 /usr/bin/time -o time.out -f '%e %M' ./start -patid 1 >/dev/null 2>&1 || true
  pkill -x orvane64.exe 2>/dev/null || true
}
installed_is() { # BUILD
  cmp -s <(tail -c 1000 folder/orvane64.exe) <(tail -c 1000 "$1") ||
    { echo "the update did not install $1" >&2; tail -n 20 folder/start.log >&2; exit 1; }
}
install_v1() {
  publish v1
  rm -f folder/orvane64.exe*
  run_starter
  installed_is v1
}

echo "== make-block-index against sha256sum"
best_of() {
  local best="" s
  for _ in $(seq "$runs"); do
    s=$( { /usr/bin/time -f '%e' "$@" >/dev/null; } 2>&1 | tail -n 1 )
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
  done
  echo "$best"
}
index_s=$(best_of "$root/build/make-block-index" v1 "$work/v1.blocks")
sha_s=$(best_of sha256sum v1)
index_bytes=$(stat -c %s v1.blocks)
printf '  make-block-index %ss, sha256sum %ss (%.2f x); index %d bytes (%.3f %% of the build)\n' \
  "$index_s" "$sha_s" "$(awk "BEGIN{print $index_s / ($sha_s > 0 ? $sha_s : 0.01)}")" \
  "$index_bytes" "$(awk "BEGIN{print 100 * $index_bytes / $bytes}")"

echo "== differential update against the whole download of the same build ($bytes bytes)"
printf '  %-8s %12s %8s %8s %9s %12s %8s\n' build "delta bytes" share "delta s" "peak MiB" \
  "whole bytes" "whole s"
for build in v1pct v10pct vinsert; do
  best_delta="" delta_bytes=0 delta_kb=0 best_whole="" whole_bytes=0
  for _ in $(seq "$runs"); do
    install_v1
    publish "$build"
    run_starter
    installed_is "$build"
    read -r s kb <time.out
    grep -q 'Differential update: fetched' folder/start.log ||
      { echo "no differential update for $build" >&2; exit 1; }
    delta_bytes=$(sent)
    [ "$kb" -gt "$delta_kb" ] && delta_kb=$kb
    if [ -z "$best_delta" ] || awk "BEGIN{exit !($s < $best_delta)}"; then best_delta=$s; fi
    # The whole download of the same build: no installed viewer to take blocks from.
    rm -f folder/orvane64.exe*
    run_starter
    installed_is "$build"
    read -r s _ <time.out
    whole_bytes=$(sent)
    if [ -z "$best_whole" ] || awk "BEGIN{exit !($s < $best_whole)}"; then best_whole=$s; fi
  done
  printf '  %-8s %12d %7.2f%% %8s %9.1f %12d %8s\n' "$build" "$delta_bytes" \
    "$(awk "BEGIN{print 100 * $delta_bytes / $bytes}")" "$best_delta" \
    "$(awk "BEGIN{print $delta_kb / 1024}")" "$whole_bytes" "$best_whole"
done
