#!/usr/bin/env bash
# Runs a UI test under Xvfb and a private session bus with HOME and every XDG folder in a
# temporary folder, so nothing is read from or written to the machine's own. No accessibility
# bus: NO_AT_BRIDGE keeps GTK's bridge out, and the two addresses keep WebKit from starting
# at-spi-bus-launcher through the session bus (the UI process takes AT_SPI_BUS_ADDRESS without
# asking, and nothing connects to it) and its web process from joining the bus (an empty
# WEBKIT_A11Y_BUS_ADDRESS). A person's desktop keeps accessibility: only the tests set these.
# -noreset: by default Xvfb resets when its last client leaves, and a program started in that
# moment cannot open the display; the tests start one program right after another ends.
set -euo pipefail
node=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp"/home "$tmp"/cache "$tmp"/data "$tmp"/config "$tmp"/runtime
chmod 700 "$tmp"/runtime
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" NO_AT_BRIDGE=1 \
  AT_SPI_BUS_ADDRESS=disabled: WEBKIT_A11Y_BUS_ADDRESS=
unset DBUS_SESSION_BUS_ADDRESS TRESSAVO_BENCH
exec xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp -noreset" \
  dbus-run-session -- "$node" --test --test-concurrency=1 --test-reporter=spec "$@"
