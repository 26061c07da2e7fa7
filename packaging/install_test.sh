#!/usr/bin/env bash
# Installs a build twice, root-free, and runs what was installed:
#   1. `cmake --install` into a DESTDIR (what `make install` does);
#   2. the Debian package made by CPack, unpacked with dpkg -x into a scratch root.
# Each tree must hold the three programs, their man pages, crv's completions (once crv
# prints them), the systemd unit naming the installed crv-server, and the sysusers entry;
# the programs must run from there; the unit must pass systemd-analyze verify.
# Usage: install_test.sh BUILD_DIR PREFIX
set -euo pipefail
build=$(cd "$1" && pwd)
prefix=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

check_tree() {
  local root=$1 what=$2
  local p="$root$prefix"
  echo "== $what: $p"
  for prog in crv-server crv crv-verify; do
    [ -x "$p/bin/$prog" ] || fail "$what: $prog not installed"
    grep -q '^\.TH' "$p/share/man/man1/$prog.1" || fail "$what: no man page for $prog"
  done
  grep -qF -- '\-\-config' "$p/share/man/man1/crv-server.1" || fail "$what: man page lacks the flags"
  grep -q -- 'publish' "$p/share/man/man1/crv.1" || fail "$what: crv man page lacks the commands"

  if "$p/bin/crv" completion bash >/dev/null 2>&1; then
    [ -s "$p/share/bash-completion/completions/crv" ] || fail "$what: no bash completion"
    ls "$p"/share/zsh/*/_crv >/dev/null 2>&1 || fail "$what: no zsh completion"
  else
    echo "crv has no completion command: completions not checked"
  fi

  local unit="$root/$prefix/lib/systemd/system/crv-server.service"
  [ -f "$unit" ] || unit="$root/lib/systemd/system/crv-server.service"
  grep -q "^ExecStart=$prefix/bin/crv-server --config " "$unit" || fail "$what: unit ExecStart"
  grep -q '^u crv-server ' "$p/lib/sysusers.d/crv-server.conf" || fail "$what: sysusers entry"

  [ "$("$p/bin/crv-server" --version)" = "crv-server 0.1.0" ] || fail "$what: --version"
  "$p/bin/crv-server" --help | grep -q -- '--config' || fail "$what: crv-server --help"
  "$p/bin/crv" --help | grep -q 'publish' || fail "$what: crv --help"
  "$p/bin/crv-verify" --help | grep -q 'Usage: crv-verify' || fail "$what: crv-verify --help"
  local kb="$tmp/kb-$what"
  "$p/bin/crv-server" --init "$kb" --origin http://127.0.0.1:8080 | grep -q "^Created server.json" ||
    fail "$what: --init"
  [ -f "$kb/server.json" ] && [ -f "$kb/client.json" ] || fail "$what: --init files"
  "$p/bin/crv-verify" "$kb/data" | grep -q "verified 0 papers, 0 files, 0 bytes" ||
    fail "$what: crv-verify of a fresh instance"

  if command -v systemd-analyze >/dev/null 2>&1; then
    # Offline: the unit as installed, its ExecStart pointed into the scratch tree; any
    # warning counts as a failure.
    sed "s|$prefix/bin/crv-server|$p/bin/crv-server|" "$unit" > "$tmp/crv-server.service"
    local out
    out=$(MANPATH="$p/share/man" systemd-analyze verify "$tmp/crv-server.service" 2>&1) ||
      fail "$what: systemd-analyze verify: $out"
    [ -z "$out" ] || fail "$what: systemd-analyze verify warned: $out"
  else
    echo "systemd-analyze not present: unit not verified"
  fi
}

# 1. make install with DESTDIR.
DESTDIR="$tmp/destdir" cmake --install "$build" >/dev/null
check_tree "$tmp/destdir" destdir

# 2. The Debian package.
(cd "$build" && cpack -G DEB -B "$tmp/cpack" >/dev/null)
deb=$(ls "$tmp"/cpack/crv-server_*.deb)
dpkg-deb --field "$deb" Package | grep -qx crv-server || fail "deb: package name"
dpkg-deb --field "$deb" Depends | grep -q 'libssl3' || fail "deb: no library dependencies"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q 'postinst' || fail "deb: no postinst"
dpkg -x "$deb" "$tmp/debroot"
check_tree "$tmp/debroot" deb
echo "install test passed"
