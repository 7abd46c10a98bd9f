# Sourced by the benchmarks that run a site of their own: namespaces, a work
# folder with a signing PKI (signing_pki.sh), and nginx serving $work/www.
#   enter_bench_namespaces "$@"   first: runs the script again inside network,
#                                 PID and mount namespaces of its own, loopback up
#   open_bench_work NAME          $work (/tmp/NAME.XXXXXX), $pids and $holders
#                                 (killed at exit), the PKI, SSL_CERT_FILE; cd there
#   start_nginx HOST:PORT [LOG-FORMAT] [SERVER-LINES]
#                                 nginx on HOST:PORT (access log off without a
#                                 format), SERVER-LINES added to the http block
#   wait_for_port HOST PORT       until something listens there (5 s at most)

enter_bench_namespaces() {
  if [ -z "${STARTER_BENCH_INSIDE:-}" ]; then
    exec unshare --net --pid --fork --mount-proc env STARTER_BENCH_INSIDE=1 "$0" "$@"
  fi
  ip link set lo up
}

close_bench_work() {
  for pid in ${holders[@]+"${holders[@]}"} ${pids[@]+"${pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}

open_bench_work() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  holders=()
  trap close_bench_work EXIT
  cd "$work"
  . "$root/bench/signing_pki.sh"
  make_signing_pki "Bench Root"
  export SSL_CERT_FILE=$work/ca.pem
}

wait_for_port() {
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return; sleep 0.05; done
}

start_nginx() {
  local log="access_log off;"
  [ -n "${2:-}" ] && log="log_format bench '$2'; access_log $work/access.log bench;"
  cat >nginx.conf <<CONF
daemon off;
master_process off;
user root;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  $log
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  sendfile on;
  types { }
  default_type application/octet-stream;
  server { listen $1; root $work/www; }
  ${3:-}
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" 2>/dev/null &
  pids+=($!)
  wait_for_port "${1%:*}" "${1##*:}"
}
