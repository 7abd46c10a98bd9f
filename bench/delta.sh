#!/usr/bin/env bash
# Benchmark of the differential update (-delta) against a whole download of the
# same build and against zsync (Debian's zsync and zsyncmake) in the same run,
# from nginx on loopback:
#   a build of MIB MiB, then a next build with 1 % and 10 % of its 64 KiB blocks
#   changed (spread at random), one with 4 KiB inserted near the start, and a
#   rebuild: two compilations of the test viewer whose code differs (a table
#   that grows, a few functions changed), padded to the same size;
#   for each: bytes sent by nginx (its access log), connections opened, wall
#   time and the starter's peak resident memory; the same for zsync;
#   a shaped row: the 1 % change and the rebuild over a link of 100 Mbit/s
#   (tc tbf on the namespace's loopback), ours, the whole download and zsync;
#   bytes fetched for each block size of the index (the rebuild and the 1 % change);
#   and make-block-index of the build against openssl dgst -sha256 of it.
# Goals: bytes <= changed share + 2 % of the build + the index; wall time at 1 %
# <= 0.3 x the whole download (0.1 x on the shaped link); the index <= 0.5 % of
# the build; peak memory <= 64 MiB; make-block-index <= 1.5 x openssl dgst.
#   bench/delta.sh [MIB] [RUNS]    (root: runs in namespaces of its own; after a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-256}
runs=${2:-3}

. "$root/bench/bench_site.sh"
if [ -z "${STARTER_BENCH_INSIDE:-}" ]; then
  command -v zsync >/dev/null && command -v tc >/dev/null ||
    apt-get install -y zsync iproute2 >/dev/null
fi
enter_bench_namespaces "$@"
open_bench_work starter-delta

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
    share, _, seed = change[6:].partition(":")
    for n in random.Random(int(seed or 7)).sample(range(len(blob) // block),
                                                  int(len(blob) // block * float(share))):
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
# A build about 2 % away from v1pct, which a differential update installed: planned
# from the index kept beside the viewer, without a scan of it.
make_build v1pct2 share:0.02:7
make_build vinsert insert
# A rebuild: the test viewer compiled twice with some code of its own that
# differs as a program's next version does (a table grows, three functions
# change), the same padding behind both.
make_rebuild() { # NAME VARIANT
  python3 - "$2" >extra-$2.cpp <<'PY'
import sys
variant = int(sys.argv[1])
print("extern volatile unsigned benchSink;")
print("volatile unsigned benchSink;")
rows = 3000 + 400 * variant
print("static const unsigned table[] = {" + ",".join(str(i * 2654435761 % 2**32) for i in range(rows)) + "};")
for f in range(400):
    change = variant if f in (40, 180, 333) else 0
    print(f"__attribute__((noinline, used)) unsigned benchStep{f}(unsigned x) {{")
    print(f"  for (unsigned i = 0; i < {f % 7 + 2 + change}; ++i) x = x * {f * 2 + 3 + change} + table[(x + i) % {rows}];")
    print("  benchSink = x; return x ^ %d; }" % (f + change))
PY
  c++ -std=c++20 -O2 -g -I"$root/tests/viewer" "$root/tests/viewer/test_viewer.cpp" \
    "$root/tests/viewer/test_viewer_posix.cpp" "extra-$2.cpp" -o "$1" -lpthread
  cat blob >>"$1"
  "$root/tools/sign-file" "$1" s.pem s.key
}
make_rebuild rebuild1 1
make_rebuild rebuild2 2
bytes=$(stat -c %s v1)

start_nginx 127.0.0.1:8080 '$connection $request $status $body_bytes_sent'

cp "$root/build/start" start
"$root/build/stamp-config" start --config "-orvane -master http://127.0.0.1:8080/ -delta -folder $work/folder -- -norisport" >/dev/null
"$root/tools/sign-file" start s.pem s.key

# Each publication gets a Last-Modified of its own, and the index a newer one.
published=$(( $(date +%s) - 100000 ))
publish() { # BUILD [BLOCK-SIZE]
  published=$((published + 10))
  cp "$1" www/dockrunner/orvane64.exe.new && mv www/dockrunner/orvane64.exe.new www/dockrunner/orvane64.exe
  touch -d "@$published" www/dockrunner/orvane64.exe
  "$root/build/make-block-index" www/dockrunner/orvane64.exe ${2:+--block-size $2} >/dev/null
  touch -d "@$((published + 1))" www/dockrunner/orvane64.exe.blocks
  rm -f www/dockrunner/orvane64.exe.zsync
  (cd www/dockrunner && zsyncmake -u http://127.0.0.1:8080/dockrunner/orvane64.exe \
    -o orvane64.exe.zsync orvane64.exe >/dev/null 2>&1)
}
sent() { awk '{ s += $NF } END { print s + 0 }' access.log; }
connections() { awk '{ print $1 }' access.log | sort -u | wc -l; }
run_starter() {
  : >access.log
  ORVANE_TEST_LIFETIME=0 /usr/bin/time -o time.out -f '%e %M' ./start -patid 1 >/dev/null 2>&1 || true
  pkill -x orvane64.exe 2>/dev/null || true
}
installed_is() { # BUILD
  cmp -s <(tail -c 1000 folder/orvane64.exe) <(tail -c 1000 "$1") ||
    { echo "the update did not install $1" >&2; tail -n 20 folder/start.log >&2; exit 1; }
}
install_build() { # BUILD
  publish "$1"
  rm -f folder/orvane64.exe*
  run_starter
  installed_is "$1"
}
# zsync from the build OLD to the published one: "seconds bytes".
run_zsync() { # OLD
  rm -rf zs && mkdir zs
  : >access.log
  (cd zs && /usr/bin/time -o ../time.out -f '%e %M' zsync -q -i "../$1" -o new \
    http://127.0.0.1:8080/dockrunner/orvane64.exe.zsync >/dev/null 2>&1) || true
  cmp -s zs/new www/dockrunner/orvane64.exe || { echo "zsync did not fetch the build" >&2; exit 1; }
  read -r s _ <time.out
  echo "$s $(sent)"
}
shape() {
  ip link set lo mtu 1500
  tc qdisc add dev lo root tbf rate 100mbit burst 64kb latency 500ms
}
unshape() {
  tc qdisc del dev lo root
  ip link set lo mtu 65536
}

echo "== make-block-index against openssl dgst -sha256"
best_of() {
  local best="" s
  for _ in $(seq "$runs"); do
    s=$( { /usr/bin/time -f '%e' "$@" >/dev/null; } 2>&1 | tail -n 1 )
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
  done
  echo "$best"
}
index_s=$(best_of "$root/build/make-block-index" v1 "$work/v1.blocks")
sha_s=$(best_of openssl dgst -sha256 v1)
index_bytes=$(stat -c %s v1.blocks)
printf '  make-block-index %ss, openssl dgst -sha256 %ss (%.2f x) [goal <= 1.5]; index %d bytes (%.3f %% of the build)\n' \
  "$index_s" "$sha_s" "$(awk "BEGIN{print $index_s / ($sha_s > 0 ? $sha_s : 0.01)}")" \
  "$index_bytes" "$(awk "BEGIN{print 100 * $index_bytes / $bytes}")"

# The floor of an update's local work: read the installed viewer, one SHA-256,
# write the build and flush it.
floor_s=$(best_of sh -c 'openssl dgst -sha256 v1 >/dev/null && cat v1 >floor.out && sync floor.out')
rm -f floor.out
echo "  floor of the local work (read, one SHA-256, write, flush): ${floor_s}s"

echo "== differential update against the whole download and zsync of the same build ($bytes bytes)"
printf '  %-9s %12s %7s %5s %8s %7s %9s %12s %8s %12s %8s\n' build "delta bytes" share conns "delta s" \
  "/floor" "peak MiB" "whole bytes" "whole s" "zsync bytes" "zsync s"
# OLD:BUILD, or OLD>VIA:BUILD when the installed OLD came by a differential
# update from VIA (the index of the installed build is then kept beside it).
for pair in v1:v1pct v1:v10pct v1:vinsert rebuild1:rebuild2 "v1>v1pct:v1pct2"; do
  old=${pair%%:*} build=${pair#*:} via=""
  case $old in *">"*) via=${old%%>*} old=${old#*>} ;; esac
  best_delta="" delta_bytes=0 delta_kb=0 best_whole="" whole_bytes=0 best_zs="" zs_bytes=0 conns=0
  for _ in $(seq "$runs"); do
    if [ -n "$via" ]; then
      install_build "$via"
      publish "$old"
      run_starter
      installed_is "$old"
      [ -f folder/orvane64.exe.index ] || { echo "no index kept beside $old" >&2; exit 1; }
    else
      install_build "$old"
    fi
    publish "$build"
    run_starter
    installed_is "$build"
    read -r s kb <time.out
    grep -q 'Differential update: fetched' folder/start.log ||
      { echo "no differential update for $build" >&2; exit 1; }
    delta_bytes=$(sent) conns=$(connections)
    [ "$kb" -gt "$delta_kb" ] && delta_kb=$kb
    if [ -z "$best_delta" ] || awk "BEGIN{exit !($s < $best_delta)}"; then best_delta=$s; fi
    # The whole download of the same build: no installed viewer to take blocks from.
    rm -f folder/orvane64.exe*
    run_starter
    installed_is "$build"
    read -r s _ <time.out
    whole_bytes=$(sent)
    if [ -z "$best_whole" ] || awk "BEGIN{exit !($s < $best_whole)}"; then best_whole=$s; fi
    read -r s zs_bytes < <(run_zsync "$old")
    if [ -z "$best_zs" ] || awk "BEGIN{exit !($s < $best_zs)}"; then best_zs=$s; fi
  done
  printf '  %-9s %12d %6.2f%% %5d %8s %7.2f %9.1f %12d %8s %12d %8s\n' "$build" "$delta_bytes" \
    "$(awk "BEGIN{print 100 * $delta_bytes / $bytes}")" "$conns" "$best_delta" \
    "$(awk "BEGIN{print $best_delta / ($floor_s > 0 ? $floor_s : 0.01)}")" \
    "$(awk "BEGIN{print $delta_kb / 1024}")" "$whole_bytes" "$best_whole" "$zs_bytes" "$best_zs"
done
echo "  goals: connections 1 per update; delta s <= 1.8 x the floor on loopback; peak <= 64 MiB"

echo "== on a shaped link of 100 Mbit/s (one run each)"
printf '  %-9s %8s %8s %8s %10s %10s\n' build "delta s" "whole s" "zsync s" "delta/whole" "delta/zsync"
for pair in v1:v1pct rebuild1:rebuild2; do
  old=${pair%%:*} build=${pair#*:}
  install_build "$old"
  publish "$build"
  shape
  run_starter
  read -r delta_s _ <time.out
  installed_is "$build"
  rm -f folder/orvane64.exe*
  run_starter
  read -r whole_s _ <time.out
  installed_is "$build"
  read -r zs_s _ < <(run_zsync "$old")
  unshape
  printf '  %-9s %8s %8s %8s %10.3f %10.2f\n' "$build" "$delta_s" "$whole_s" "$zs_s" \
    "$(awk "BEGIN{print $delta_s / $whole_s}")" "$(awk "BEGIN{print $delta_s / $zs_s}")"
done

echo "== bytes fetched by block size of the index (share of the build, the index included)"
sizes="4096 8192 16384 32768 65536 131072"
printf '  %-9s' build; for size in $sizes; do printf ' %9s' "$size"; done; printf '\n'
printf '  %-9s' "index"
for size in $sizes; do
  printf ' %8.3f%%' "$(awk "BEGIN{print 100 * (96 + 12 * int(($bytes + $size - 1) / $size)) / $bytes}")"
done
printf '\n'
for pair in rebuild1:rebuild2 v1:v1pct; do
  old=${pair%%:*} build=${pair#*:}
  printf '  %-9s' "$build"
  for size in $sizes; do
    publish "$old" "$size"
    rm -f folder/orvane64.exe*
    run_starter
    installed_is "$old"
    publish "$build" "$size"
    run_starter
    installed_is "$build"
    printf ' %8.3f%%' "$(awk "BEGIN{print 100 * $(sent) / $bytes}")"
  done
  printf '\n'
done
