#!/usr/bin/env bash
# Runs a UI test under Xvfb and a private session bus with HOME and every XDG folder in a
# temporary folder, so nothing is read from or written to the machine's own.
set -euo pipefail
node=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/home "$tmp"/cache "$tmp"/data "$tmp"/config "$tmp"/runtime
chmod 700 "$tmp"/runtime
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS TRESSAVO_BENCH
exec xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  dbus-run-session -- "$node" --test --test-concurrency=1 --test-reporter=spec "$@"
