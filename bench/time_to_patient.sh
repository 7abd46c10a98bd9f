#!/usr/bin/env bash
# Time to patient: from the call of the starter to the viewer's launch (the test
# viewer's first record line), for a site without and with -background, when
#   no update is pending (the server's build is installed),
#   a new build is pending, whole and with -delta (1 % of its blocks changed),
#     on a link limited to 20 Mbit/s (nginx limit_rate),
#   the update server hangs (accepts, never answers).
# Each figure is the median of RUNS calls, every one from the same installed
# build; a background update is let end before the next call.
# Goal: with -background, every pending or hung row <= 1.2 x the no-update time of
# today's site (without the option); the ratio to the no-update time with
# -background, whose call does the same work, is shown beside it.
#   bench/time_to_patient.sh [MIB] [RUNS]  (root: namespaces of its own; after a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-32}
runs=${2:-5}

. "$root/bench/bench_site.sh"
enter_bench_namespaces "$@"
open_bench_work starter-patient

echo "== builds of $size_mib MiB"
mkdir -p www/dockrunner builds
head -c $((size_mib << 20)) /dev/urandom >blob
make_build() { # NAME CHANGED-SHARE
  cp "$root/build/tests/viewer/test-viewer" "builds/$1"
  python3 - "builds/$1" "$2" <<'PY'
import random, sys
name, share = sys.argv[1], float(sys.argv[2])
blob = bytearray(open("blob", "rb").read())
block = 32768
for n in random.Random(7).sample(range(len(blob) // block), int(len(blob) // block * share)):
    blob[n * block + 100] ^= 0xFF
with open(name, "ab") as f:
    f.write(blob)
PY
  "$root/tools/sign-file" "builds/$1" s.pem s.key
}
make_build v1 0
make_build v2 0.01
"$root/build/make-block-index" builds/v2 >/dev/null

start_nginx 127.0.0.1:8090 "" "server { listen 127.0.0.1:8080; root $work/www; limit_rate 2500k; }"
echo 3600 >hang-seconds
: >hang-events
/usr/bin/python3 "$root/tests/e2e/http_peers.py" hang 8081 8080 hang-seconds hang-events &
pids+=($!)
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null && break; sleep 0.05; done

# The site's starters: MASTER-PORT and extra site options.
make_starter() { # NAME PORT OPTIONS
  cp "$root/build/start" "$1"
  "$root/build/stamp-config" "$1" --config \
    "-orvane -master http://127.0.0.1:$2/ $3 -folder $work/folder -- -norisport" >/dev/null
  "$root/tools/sign-file" "$1" s.pem s.key
}
make_starter setup 8090 ""
for kind in plain background; do
  option=$([ $kind = background ] && echo "-background" || true)
  make_starter "$kind" 8080 "$option"
  make_starter "$kind-delta" 8080 "$option -delta"
  make_starter "$kind-hung" 8081 "$option"
done

publish() { # BUILD AGE-SECONDS (with its block index beside it when it has one)
  cp "builds/$1" www/dockrunner/orvane64.exe
  touch -d "@$(($(date +%s) - $2))" www/dockrunner/orvane64.exe
  rm -f www/dockrunner/orvane64.exe.blocks
  if [ -f "builds/$1.blocks" ]; then
    cp "builds/$1.blocks" www/dockrunner/orvane64.exe.blocks
  fi
}

# Seconds from the call to the viewer's first record line.
time_to_patient() { # STARTER
  python3 - "$work/$1" "$work/record" <<'PY'
import os, subprocess, sys, time
starter, record = sys.argv[1], sys.argv[2]
began = time.monotonic()
call = subprocess.Popen([starter, "-patid", "1234567890"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
while not (os.path.exists(record) and os.path.getsize(record) > 0):
    if time.monotonic() - began > 300:
        sys.exit("no viewer within 300 s")
    time.sleep(0.002)
print(f"{time.monotonic() - began:.3f}")
call.wait()
PY
}

# Waits until no viewer and no background update of the folder runs.
settle() {
  for _ in $(seq 1 1500); do
    if ! pgrep -x orvane64.exe >/dev/null && ! pgrep -f -- --background-update >/dev/null; then
      return
    fi
    sleep 0.1
  done
  echo "the viewer or the background update did not end" >&2
  exit 1
}

export ORVANE_TEST_RECORD=$work/record ORVANE_TEST_PORT=10200 ORVANE_TEST_LIFETIME=0

# One figure: the median over the runs of SCENARIO with STARTER.
measure() { # SCENARIO STARTER
  local times=()
  for _ in $(seq 1 "$runs"); do
    settle
    rm -rf folder record
    publish v1 7200
    ./setup -patid 1 >/dev/null 2>&1 || true
    settle
    rm -f record
    case $1 in
      none) ;;
      whole | delta) publish v2 60 ;;
      hung) publish v2 60 ;;
    esac
    times+=("$(time_to_patient "$2")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

declare -A result
echo "== time to patient (median of $runs, seconds)"
printf '%-34s %10s %14s\n' "scenario" "today" "-background"
for scenario in none whole delta hung; do
  for kind in plain background; do
    case $scenario in
      none | whole) starter=$kind ;;
      delta) starter=$kind-delta ;;
      hung) starter=$kind-hung ;;
    esac
    result[$scenario-$kind]=$(measure "$scenario" "$starter")
  done
  label=$(case $scenario in
    none) echo "no update pending" ;;
    whole) echo "new build, whole, 20 Mbit/s" ;;
    delta) echo "new build, -delta, 20 Mbit/s" ;;
    hung) echo "update server hangs" ;;
  esac)
  printf '%-34s %10s %14s\n' "$label" "${result[$scenario-plain]}" "${result[$scenario-background]}"
done
settle

echo "== goal: with -background, pending and hung <= 1.2 x no update pending"
base=${result[none-background]}
today=${result[none-plain]}
for scenario in whole delta hung; do
  python3 - "$scenario" "${result[$scenario-background]}" "$base" "$today" <<'PY'
import sys
name, value, base, today = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ratio = value / today
verdict = "met" if ratio <= 1.2 else "MISSED"
print(f"{name:6s} {value:.3f} s = {ratio:.2f} x today's no update ({value / base:.2f} x "
      f"no update with -background): {verdict}")
PY
done
