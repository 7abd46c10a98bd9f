#!/usr/bin/env bash
# The hand-over to a running viewer and the starter's fixed start-up cost, each
# against a bare C client in the same run, with two trust stores:
#   one certificate: SSL_CERT_FILE names the site's root alone (as in our tests);
#   distribution:    a copy of /etc/ssl/certs with the site's root added and
#                    rehashed, and the distribution's bundle with it appended, as
#                    update-ca-certificates leaves a workstation's store.
# Hand-over: exec of the signed, stamped starter until the viewer acknowledged,
# against a client that connects, sends the same message and waits for the
# acknowledgement. Start-up: the signed starter without a site block, which checks
# its signature and stops with "Wrong Version", against a C program that only exits.
# The viewer, the starter and the client run as an ordinary user (STARTER_BENCH_USER,
# default nobody), as on a workstation: most processes in /proc are other users'.
#   bench/hand_over.sh [RUNS] [BUILD]   (root: a network namespace of its own; after a
#                                        plain build; ca-certificates and cc from scripts/install-dependencies)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-300}
build=$(realpath "${2:-build}")

if [ -z "${STARTER_BENCH_INSIDE:-}" ]; then
  # Port 10200 stays private; the process scan sees the machine's processes, as on a workstation.
  exec unshare --net env STARTER_BENCH_INSIDE=1 "$0" "$@"
fi
ip link set lo up
[ -f /etc/ssl/certs/ca-certificates.crt ] || { echo "install ca-certificates first" >&2; exit 1; }

work=$(mktemp -d /tmp/starter-bench.XXXXXX)
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
user=${STARTER_BENCH_USER:-nobody}
as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
chmod 755 "$work"
mkdir home
chown "$user" home

. "$root/bench/signing_pki.sh"
make_signing_pki "Bench Site Root"

mkdir certs
cp -L /etc/ssl/certs/*.pem certs/ 2>/dev/null || true
cp ca.pem certs/bench-site-root.pem
openssl rehash certs 2>/dev/null || c_rehash certs >/dev/null
cat /etc/ssl/certs/ca-certificates.crt ca.pem >bundle.crt
roots=$(grep -c 'BEGIN CERTIFICATE' bundle.crt)

cp "$build/tests/viewer/test-viewer" orvane64.exe # found by its process name
ORVANE_TEST_PORT=10200 ORVANE_TEST_LIFETIME=3600 ORVANE_TEST_RECORD=$work/home/record \
  "${as_user[@]}" ./orvane64.exe &
viewer_pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/10200) 2>/dev/null && break; sleep 0.05; done

printf 'int main(void) { return 0; }\n' >nothing.c
cc -O2 -o client "$root/bench/bare_client.c"
cc -O2 -o nothing nothing.c

cp "$build/start" start-hand
"$build/stamp-config" start-hand --config "-orvane -master http://127.0.0.1:9/ -folder $work/home -- -norisport" >/dev/null
"$root/tools/sign-file" start-hand s.pem s.key
cp "$build/start" start-bare
"$root/tools/sign-file" start-bare s.pem s.key

# Mean microseconds of one run of the command as the user, over $runs runs after a
# warm-up; one shell of the user runs them all.
each() {
  "${as_user[@]}" bash -c 'runs=$1; shift
    for _ in 1 2 3; do "$@" >/dev/null 2>&1; done
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))' each "$runs" "$@"
}
ratio() { awk "BEGIN{printf \"%.1f\", $1 / $2}"; }

use_store() {
  case $1 in
  one) export SSL_CERT_FILE=$work/ca.pem SSL_CERT_DIR=$work/no-folder ;;
  distribution) export SSL_CERT_FILE=$work/bundle.crt SSL_CERT_DIR=$work/certs ;;
  esac
}
for store in one distribution; do
  use_store $store
  [ "$("${as_user[@]}" ./start-bare 2>&1)" = "Wrong Version" ] ||
    { echo "the signed starter did not pass its check with the $store store" >&2; exit 1; }
  rm -f home/record
  "${as_user[@]}" ./start-hand -patid 1234567890 >/dev/null 2>&1
  grep -q "load:1234567890:::" home/record || { echo "the viewer received nothing" >&2; exit 1; }
done

client_us=$(each ./client "load:1234567890:::")
nothing_us=$(each ./nothing)
echo "== hand-over and start-up as $user, mean of $runs runs ($(nproc) cores, $(ls /proc | grep -c '^[0-9]') processes)"
echo "   bare client (connect, send, acknowledgement): ${client_us} us   bare program: ${nothing_us} us"
for store in one distribution; do
  use_store $store
  hand_us=$(each ./start-hand -patid 1234567890)
  bare_us=$(each ./start-bare)
  case $store in
  one) label="one certificate"; goal=3 ;;
  distribution) label="distribution store ($roots roots in the bundle, hashed folder)"; goal=4 ;;
  esac
  echo "-- $label"
  echo "   hand-over: ${hand_us} us = $(ratio "$hand_us" "$client_us") x bare client [goal <= $goal]"
  echo "   start-up (signature check, \"Wrong Version\"): ${bare_us} us = $(ratio "$bare_us" "$client_us") x bare client"
done
