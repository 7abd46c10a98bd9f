#!/usr/bin/env bash
# Compares the starter's own signature check with openssl verifying the same
# signature. The signed starter is left unstamped, so a run is the check and
# then "Wrong Version". Prints the mean time of each and their ratio.
#   bench/signature_check.sh [RUNS]   (after scripts/build-all or a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 1 \
  -subj "/CN=Bench Root" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/s.key" -out "$work/s.csr" -subj "/CN=Bench" 2>/dev/null
printf 'extendedKeyUsage=codeSigning\n' >"$work/s.ext"
openssl x509 -req -in "$work/s.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/s.pem" -days 1 -extfile "$work/s.ext" 2>/dev/null

cp build/start "$work/start"
size=$(stat -c %s "$work/start")
tools/sign-file "$work/start" "$work/s.pem" "$work/s.key"
total=$(stat -c %s "$work/start")
siglen=$((total - size - 40))
head -c "$size" "$work/start" >"$work/content"
tail -c +$((size + 1)) "$work/start" | head -c "$siglen" >"$work/sig.der"

time_runs() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

if [ "$(SSL_CERT_FILE="$work/ca.pem" "$work/start" 2>&1)" != "Wrong Version" ]; then
  echo "the signed starter did not pass its check" >&2
  exit 1
fi
starter=$(time_runs env SSL_CERT_FILE="$work/ca.pem" "$work/start")
openssl_us=$(time_runs openssl cms -verify -binary -inform DER -in "$work/sig.der" \
  -content "$work/content" -CAfile "$work/ca.pem" -purpose any -out /dev/null)
echo "file size:             $total bytes"
echo "starter (check + end): ${starter} us per run"
echo "openssl cms -verify:   ${openssl_us} us per run"
awk -v a="$starter" -v b="$openssl_us" 'BEGIN { printf "ratio starter/openssl: %.2f\n", a / b }'
