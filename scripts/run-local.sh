#!/usr/bin/env bash
# Serves a local instance in ./instance. On first use it creates the instance and publishes
# the example corpus into it, so the knowledge base is not empty.
set -euo pipefail
bin=build/release/cmd/crv-server/crv-server
crv=build/release/cmd/crv/crv
dir=instance

if [ ! -f "$dir/server.json" ]; then
  "$bin" --init "$dir"
  touch "$dir/.publish-examples"
fi
echo "Access token: the \"token\" field of $dir/client.json (paste it at http://127.0.0.1:8080/login)"
if [ ! -f "$dir/.publish-examples" ]; then
  exec "$bin" --config "$dir/server.json"
fi

# First use: serve in the background until the examples are in, then stay in the foreground.
"$bin" --config "$dir/server.json" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true; wait "$server" || true; exit 130' INT TERM
for _ in $(seq 1 100); do
  if curl -s -o /dev/null http://127.0.0.1:8080/login; then break; fi
  kill -0 "$server" 2>/dev/null || { wait "$server"; exit $?; }
  sleep 0.1
done
if bash scripts/publish-examples.sh "$crv" "$dir/client.json" "$dir/examples"; then
  rm -f "$dir/.publish-examples"
  echo "Published the example corpus: http://127.0.0.1:8080/"
else
  echo "Publishing the examples failed; the next 'make run' tries again." >&2
fi
wait "$server"
