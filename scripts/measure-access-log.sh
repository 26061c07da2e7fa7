#!/usr/bin/env bash
# Measures what the access log costs on the cheapest answer the server gives (401 to an
# unauthenticated API read): two servers from the same binary, one with the log written to
# a file and one without, loaded by wrk in alternating rounds; prints each round and the
# ratio of the medians. On a machine busy with other work the throughput of single rounds
# varies widely; the CPU time each server spent per request (from /proc, for all rounds
# together) is printed too and does not depend on that load.
# Usage: measure-access-log.sh [CRV_SERVER] [ROUNDS] [SECONDS]
set -euo pipefail
bin=${1:-build/release/cmd/crv-server/crv-server}
rounds=${2:-7}
secs=${3:-5}
tmp=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait; rm -rf "$tmp"' EXIT

start() {  # name port extra-json
  "$bin" --init "$tmp/$1" --origin http://127.0.0.1:$2 >/dev/null
  python3 - "$tmp/$1/server.json" "$2" "$3" <<'PY'
import json, sys
path, port, extra = sys.argv[1:]
c = json.load(open(path)); c["listen"] = "127.0.0.1:" + port; c.update(json.loads(extra))
open(path, "w").write(json.dumps(c))
PY
  "$bin" --config "$tmp/$1/server.json" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$2/login" && return; sleep 0.1; done
  echo "server $1 did not start" >&2; exit 1
}
start off 18411 '{}'
start on 18412 "{\"access_log\": \"$tmp/access.log\"}"

rps() {
  local out
  out=$(wrk -t1 -c8 -d"${secs}s" "http://127.0.0.1:$1/api/papers")
  awk '/requests in/ {print $1}' <<<"$out" >> "$tmp/served.$1"  # (runs in a subshell)
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
off=() on=()
for i in $(seq "$rounds"); do
  off+=("$(rps 18411)")
  on+=("$(rps 18412)")
  echo "round $i: off ${off[-1]} on ${on[-1]} requests/s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mo=$(median "${off[@]}"); mn=$(median "${on[@]}")
echo "median off $mo, on $mn requests/s; on/off = $(awk -v a="$mn" -v b="$mo" 'BEGIN {printf "%.4f", a/b}')"
hz=$(getconf CLK_TCK)
for i in 0 1; do
  port=$((18411 + i))
  awk -v t="$(cpu_ticks "${pids[$i]}")" -v hz="$hz" -v n="$(awk '{n += $1} END {print n}' "$tmp/served.$port")" -v name="$([ $i = 0 ] && echo off || echo on)" \
    'BEGIN {printf "CPU per request, log %s: %.2f us (%d requests)\n", name, t / hz / n * 1e6, n}'
done
echo "log lines written: $(wc -l < "$tmp/access.log")"
