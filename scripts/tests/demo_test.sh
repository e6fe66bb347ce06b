#!/usr/bin/env bash
# The demo wrapper with every seed the test server offers: it prints a usable sign-in (no
# "undefined", no stack trace), answers --help, and leaves no temporary folder, fifo or server
# behind when it is killed, SIGKILL included.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
pass() { echo "ok - $1"; passes=$((passes + 1)); }
fail() { echo "not ok - $1"; failures=$((failures + 1)); }

if "$root/testserver/demo" --help | grep -q "^usage: testserver/demo"; then
  pass "--help prints the usage"
else
  fail "--help"
fi

for case in "demo:KILL:ada@velmora.test" "small:TERM:alice@example.test" "empty:KILL:alice@example.test"; do
  IFS=: read -r seed signal owner <<<"$case"
  tmp="$work/tmp-$seed"
  mkdir -p "$tmp"
  TMPDIR=$tmp "$root/testserver/demo" --seed "$seed" --port 0 --script-port 0 >"$work/$seed.out" 2>&1 &
  demo=$!
  for _ in $(seq 200); do grep -q "Press Ctrl-C" "$work/$seed.out" && break; sleep 0.1; done
  server=$(pgrep -P "$demo" -f "src/main.js" | head -1)
  kill "-$signal" "$demo"
  wait "$demo" 2>/dev/null
  gone=no
  for _ in $(seq 50); do
    if [ -z "$server" ] || ! kill -0 "$server" 2>/dev/null; then gone=yes && break; fi
    sleep 0.1
  done
  out=$(cat "$work/$seed.out")
  if ! grep -q "Sign in as $owner (the owner)" <<<"$out"; then
    fail "--seed $seed: no sign-in for $owner: $out"
  elif grep -qE "undefined|Error|    at " <<<"$out"; then
    fail "--seed $seed: the output shows a fault: $out"
  elif [ -n "$(ls -A "$tmp")" ]; then
    fail "--seed $seed: SIG$signal left $(ls -A "$tmp") behind"
  elif [ "$gone" != yes ]; then
    fail "--seed $seed: the server outlived the wrapper's SIG$signal"
  else
    pass "--seed $seed: sign-in for $owner, and SIG$signal leaves nothing behind"
  fi
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
