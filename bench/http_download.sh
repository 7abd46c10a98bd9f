#!/usr/bin/env bash
# Compares a download through the starter's HTTP client (the probe program) with
# curl -o fetching the same file from the same local nginx, over HTTP and HTTPS.
# Prints the mean time of each and their ratio.
#   bench/http_download.sh [SIZE_MB] [RUNS]   (after scripts/build-all or a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-64}
runs=${2:-5}
probe=build/tests/probes/http_probe
work=$(mktemp -d)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 1 \
  -subj "/CN=Bench Root" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/s.key" -out "$work/s.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$work/s.ext"
openssl x509 -req -in "$work/s.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/s.pem" -days 1 -extfile "$work/s.ext" 2>/dev/null

mkdir "$work/htdocs"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/htdocs/file.bin"
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http_port=$(port)
https_port=$(port)
cat >"$work/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$http_port; root $work/htdocs; }
  server { listen 127.0.0.1:$https_port ssl; root $work/htdocs;
           ssl_certificate $work/s.pem; ssl_certificate_key $work/s.key; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break
  sleep 0.05
done

time_runs() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

export SSL_CERT_FILE="$work/ca.pem"
for scheme in http https; do
  p=$http_port
  [ "$scheme" = https ] && p=$https_port
  url="$scheme://localhost:$p/file.bin"
  "$probe" -out "$work/out" GET "$url" >/dev/null
  cmp -s "$work/out" "$work/htdocs/file.bin" || { echo "probe download differs" >&2; exit 1; }
  ours=$(time_runs "$probe" -out "$work/out" GET "$url")
  theirs=$(time_runs curl -s --cacert "$work/ca.pem" -o "$work/out" "$url")
  echo "$scheme ${size_mb} MiB: starter ${ours} us, curl -o ${theirs} us, ratio $(
    awk "BEGIN { printf \"%.2f\", $ours / $theirs }")"
done
