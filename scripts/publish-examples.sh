#!/usr/bin/env bash
# Publishes the example corpus into a running server with the command-line client.
#
#   publish-examples.sh CRV CLIENT_JSON WORKDIR
#
# CRV is the client binary, CLIENT_JSON its configuration (server address and token), WORKDIR
# a directory of the instance that receives a working copy of examples/ on first use. The
# client keeps its record of what it published beside the papers in WORKDIR, so a second run
# publishes nothing twice and an interrupted run resumes where it stopped.
set -euo pipefail
crv="$1"
client="$2"
work="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ ! -d "$work" ]; then
  mkdir -p "$(dirname "$work")"
  rm -rf "$work.tmp"
  cp -R "$root/examples" "$work.tmp"
  rm -f "$work.tmp"/*_test.py
  mv "$work.tmp" "$work"
fi

while IFS= read -r paper; do
  case "$paper" in '' | '#'*) continue ;; esac
  echo "== $paper"
  "$crv" --client "$client" publish "$work/$paper"
done <"$work/publish-order.txt"
