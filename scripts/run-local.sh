#!/usr/bin/env bash
# Serves a local instance in ./instance, creating it on first use.
set -euo pipefail
bin=build/release/cmd/crv-server/crv-server
dir=instance
if [ ! -f "$dir/server.json" ]; then
  "$bin" --init "$dir"
fi
echo "Access token: the \"token\" field of $dir/client.json (paste it at http://127.0.0.1:8080/login)"
exec "$bin" --config "$dir/server.json"
