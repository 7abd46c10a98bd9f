#!/usr/bin/env bash
# A site's fleet against one update server: N workstations, each a network, PID
# and mount namespace of its own (its own loopback for the viewer's control
# port, its own processes, its own /etc/machine-id bind-mounted, its own working
# folder), reaching one nginx over a bridge. The real starter, stamped with
# "-signer -nodowngrade -phased 24 -rollback", and signed builds of the test viewer.
# Scenarios, each a wave of one call per workstation at the same time:
#   morning   fresh workstations, a build published a month ago;
#   good      a new good build published an hour ago (-phased: only group 0 takes it),
#             then the same build dated back on the server by a week (everyone takes it);
#   failed    a new signed build that exits with an error at once, under -rollback;
#   refused   fresh workstations and a build the site refuses, three calls each.
# For each: requests and bytes nginx served (its access log), GETs of the build,
# and the patients shown (calls whose patient reached a started viewer).
# Goals: the first wave of a -phased build holds about 1/7 of the site; a refused
# build costs a fresh workstation 1 GET, not 1 per start; a failed build under
# -rollback loses no patient.
#   bench/fleet.sh [N]    (root: runs in namespaces of its own; after a plain build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-40}

. "$root/bench/bench_site.sh"
enter_bench_namespaces "$@"
open_bench_work starter-fleet
signer=$(openssl x509 -in s.pem -noout -fingerprint -sha256 | cut -d= -f2 | tr -d :)

# Builds: distinct signed copies of the test viewer, one unsigned, and a signed
# script with the tag marker that exits with an error at once.
make_build() { # NAME [unsigned]
  cp "$root/build/tests/viewer/test-viewer" "$1"
  printf 'build %s\n' "$1" >>"$1"
  [ "${2:-}" = unsigned ] || "$root/tools/sign-file" "$1" s.pem s.key
}
make_build v1
make_build v2
make_build vrefused unsigned
{
  printf '#!/bin/sh\nexit 3\n# '
  printf 'XORVANE%043d' 0 | tr 0 X
  head -c 200 /dev/zero | tr '\0' '#'
  printf '\n'
} >vfailing
"$root/tools/sign-file" vfailing s.pem s.key

# The update server on the bridge every workstation reaches.
ip link add fleet0 type bridge
ip addr add 10.77.0.1/16 dev fleet0
ip link set fleet0 up
mkdir -p www/dockrunner
start_nginx 10.77.0.1:8080 '$request $status $body_bytes_sent'

# The starter as the site installs it.
site_options="-orvane -master http://10.77.0.1:8080/ -signer $signer -nodowngrade -phased 24 -rollback"
cp "$root/build/start" start
"$root/build/stamp-config" start --config "$site_options -folder $work/ws/folder -- -norisport" >/dev/null
"$root/tools/sign-file" start s.pem s.key

# Workstation I: a namespace whose holder is ${holders[I]}, whose process 1 is
# ${inner[I]}; its folder ws/I is bind-mounted over the starter's working folder
# ws/folder, so that every workstation runs the same stamped starter.
mkdir -p ws/folder
inner=()
for i in $(seq 0 $((count - 1))); do
  mkdir -p "ws/$i"
  printf '%032x\n' "$((i * 7919 + 17))" >"ws/$i.machine-id"
  unshare --net --pid --fork --mount-proc --kill-child sleep 100000 &
  holders+=($!)
done
for i in $(seq 0 $((count - 1))); do
  holder=${holders[$i]}
  for _ in $(seq 200); do
    child=$(awk '{ print $1 }' "/proc/$holder/task/$holder/children" 2>/dev/null || true)
    [ -n "$child" ] && break
    sleep 0.01
  done
  inner+=("$child")
  ip link add "fv$i" type veth peer name eth0 netns "$child"
  ip link set "fv$i" master fleet0 up
  nsenter -t "$child" -n -m sh -c "ip link set lo up && ip addr add 10.77.$((i / 250 + 1)).$((i % 250 + 1))/16 dev eth0 && ip link set eth0 up && mount --bind $work/ws/$i.machine-id /etc/machine-id && mount --bind $work/ws/$i $work/ws/folder"
done

published=$(( $(date +%s) - 30 * 86400 ))
publish() { # BUILD AGE-SECONDS
  cp "$1" www/dockrunner/orvane64.exe.new && mv www/dockrunner/orvane64.exe.new www/dockrunner/orvane64.exe
  touch -d "@$(( $(date +%s) - $2 ))" www/dockrunner/orvane64.exe
}
# One call on every workstation at the same time, each with a patient of its own.
patient=100000
wave() {
  local started=()
  patient=$((patient + 1000))
  for i in $(seq 0 $((count - 1))); do
    nsenter -t "${inner[$i]}" -n -p -m env ORVANE_TEST_RECORD="$work/ws/$i/viewer-record" \
      ORVANE_TEST_PORT=10200 ORVANE_TEST_LIFETIME=3 "$work/start" -patid "$((patient + i))" \
      >/dev/null 2>&1 &
    started+=($!)
  done
  for pid in "${started[@]}"; do wait "$pid" || true; done
}
# Patients of the last wave that reached a viewer's command line.
shown() {
  local n=0
  for i in $(seq 0 $((count - 1))); do
    grep -qx "arg $((patient + i))" "ws/$i/viewer-record" 2>/dev/null && n=$((n + 1))
  done
  echo "$n"
}
end_viewers() {
  for i in $(seq 0 $((count - 1))); do
    nsenter -t "${inner[$i]}" -p -m sh -c 'pkill -x orvane64.exe; true' 2>/dev/null || true
  done
}
row_start() { : >access.log; }
row() { # NAME GOAL...
  local requests bytes gets
  requests=$(wc -l <access.log)
  bytes=$(awk '{ s += $NF } END { print s + 0 }' access.log)
  gets=$(grep -c '^GET ' access.log || true)
  printf '  %-34s %8d %12d %6d %6d/%-4d %s\n' "$1" "$requests" "$bytes" "$gets" "$(shown)" \
    "$count" "${2:-}"
}

echo "== $count workstations, one nginx; site: ${site_options/-signer $signer/-signer FP}"
printf '  %-34s %8s %12s %6s %11s %s\n' scenario requests bytes GETs shown goal

publish v1 $((30 * 86400))
row_start; wave; row "morning wave, fresh workstations" "every patient shown"
end_viewers

publish v2 3600
row_start; wave
taken=$(grep -c '^GET ' access.log || true)
row "good build, an hour old (-phased)" "GETs about $count/7 = $((count / 7))"
end_viewers
touch -d '7 days ago' www/dockrunner/orvane64.exe
row_start; wave
row "same build dated back a week" "GETs $count: the other $((count - taken)), and the $taken again (a new Last-Modified)"
end_viewers

publish vfailing 0
row_start; wave; row "failed build, -rollback (canaries)" "every patient shown"
end_viewers
touch -d '7 days ago' www/dockrunner/orvane64.exe
row_start; wave; row "failed build dated back a week" "every patient shown"
end_viewers

for i in $(seq 0 $((count - 1))); do rm -rf "ws/$i"/* ; done
publish vrefused 3600
row_start
for call in 1 2 3; do wave; done
refused_gets=$(grep -c '^GET ' access.log || true)
row "refused build, fresh, 3 calls each" "GETs $count (1 per workstation)"
if [ "$refused_gets" -ne "$count" ]; then
  echo "  a refused build cost $refused_gets GETs for $count fresh workstations" >&2
fi
