#!/bin/sh
# The real program twice on one private session bus under Xvfb: the first runs with its window;
# later launches with a sign-in redirect and a guest link hand their arguments to it and end
# with 0; the first has registered its desktop entry as the handler of both link schemes.
# Usage (under xvfb-run and dbus-run-session): second_launch_program.sh <tressavo program>
set -u
program=$1
root=$(mktemp -d /tmp/tressavo-second-launch-XXXXXX)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime" "$root/app-data"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TRESSAVO_DATA_DIR="$root/app-data"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

name_has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.velmora.Tressavo 2>/dev/null | grep -q true
}

"$program" >"$root/first.log" 2>&1 &
first=$!
i=0
until name_has_owner; do
  i=$((i + 1))
  [ $i -gt 600 ] && { cat "$root/first.log"; fail "the first process never took its bus name"; }
  kill -0 "$first" 2>/dev/null || { cat "$root/first.log"; fail "the first process ended"; }
  sleep 0.1
done

guest='com.velmora.tressavo:/guest#link=https%3A%2F%2Fchat.example.com%2Fguest%23company%3Dacme%26invitation%3Dtvgin_abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z'
for link in 'org.velmora.tressavo:/oauth?code=c1&state=s1' "$guest" 'org.velmora.tressavo:/oauth?code=c1&state=s1'; do
  timeout 60 "$program" "$link" >"$root/second.log" 2>&1
  status=$?
  [ $status -eq 0 ] || { cat "$root/second.log"; fail "a second launch ended with $status"; }
done
kill -0 "$first" 2>/dev/null || { cat "$root/first.log"; fail "the first process ended"; }

entry="$root/data/applications/com.velmora.Tressavo.desktop"
i=0
until [ -f "$entry" ] && [ -f "$root/config/mimeapps.list" ]; do
  i=$((i + 1))
  [ $i -gt 300 ] && { cat "$root/first.log"; fail "no desktop entry was installed"; }
  sleep 0.1
done
grep -qx 'MimeType=x-scheme-handler/org.velmora.tressavo;x-scheme-handler/com.velmora.tressavo;' "$entry" ||
  { cat "$entry"; fail "the entry does not name both schemes"; }
grep -q "^Exec=\".*\" %u\$" "$entry" || { cat "$entry"; fail "the entry does not open links"; }
for scheme in org.velmora.tressavo com.velmora.tressavo; do
  gio mime "x-scheme-handler/$scheme" | grep -q 'Default application for .*: com.velmora.Tressavo.desktop' ||
    { gio mime "x-scheme-handler/$scheme"; fail "not the default handler of $scheme"; }
done
echo "PASS"
