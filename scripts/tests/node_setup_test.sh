#!/usr/bin/env bash
# The project's Node choice and setup's apt step, run in environments of the test's making:
# a PATH without node, one with Debian's Node 18 first, one with a new-enough node, one with no
# npm client at all, a tarball that does not match its pinned integrity, and a dpkg lock held by
# another process while setup's apt step runs. The machine's own Node is left alone.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
pass() { echo "ok - $1"; passes=$((passes + 1)); }
fail() { echo "not ok - $1"; failures=$((failures + 1)); }

pinned=$(sed -n 's/^node_version=//p' "$root/scripts/install-node")

# A bin folder with the tools the scripts use and no node or npm of the machine's.
tools="$work/tools"
mkdir -p "$tools"
for t in bash sh env cat cp mv rm ln mkdir mktemp dirname readlink tar gzip openssl base64 grep sed tr paste chmod id printf uname head; do
  p=$(command -v "$t") && ln -s "$p" "$tools/$t"
done
# An npm client that fetches with the npm on PATH (the project's pinned one when the scripts put
# it first, else the machine's) without putting any node on the cases' PATH: npm's own script is
# run with the node beside it.
npm_found=$(readlink -f "$(command -v npm)")
if [ "$(head -c 9 "$npm_found")" = "#!/bin/sh" ]; then
  # The pinned npm's launcher: its script and node are in the same install.
  npm_cli="$(dirname "$npm_found")/../lib/node_modules/npm/bin/npm-cli.js"
  npm_node="$(dirname "$npm_found")/node"
else
  npm_cli=$npm_found
  npm_node=$(command -v node)
fi
client="$work/client"
mkdir -p "$client"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$npm_node" "$npm_cli" >"$client/npm"
chmod +x "$client/npm"

project() { # a fresh project folder with the repository's scripts
  local p="$work/project-$1"
  mkdir -p "$p"
  cp -a "$root/scripts" "$p/scripts"
  printf '%s' "$p"
}
node_in_use() { # the node the scripts run in project $1 with PATH $2
  PATH=$2 bash -c ". '$1/scripts/node-env'; node --version" 2>/dev/null
}

# Debian's Node 18, unpacked from its packages without installing them.
old="$work/node18"
mkdir -p "$old/bin"
if (cd "$work" && apt-get download -qq nodejs=18.20.4+dfsg-1~deb12u3 libnode108 >/dev/null 2>&1); then
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$old/root"; done
  printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$old/root/usr/lib/x86_64-linux-gnu" "$old/root/usr/bin/node" >"$old/bin/node"
else
  # No Debian archive reachable: a stand-in that answers as Node 18 does.
  printf '#!/bin/sh\n[ "$1" = --version ] && echo v18.20.4 && exit 0\n[ "$1" = -e ] && echo 18 && exit 0\nexit 9\n' >"$old/bin/node"
fi
chmod +x "$old/bin/node"
old_version=$("$old/bin/node" --version)

for case in "no-node:$client:$tools" "node-$old_version-first:$old/bin:$client:$tools"; do
  name=${case%%:*}
  path=${case#*:}
  p=$(project "$name")
  if out=$(PATH=$path "$p/scripts/install-node" 2>&1) && [ -x "$p/.deps/node/bin/node" ] &&
    [ "$(node_in_use "$p" "$path")" = "v$pinned" ] &&
    PATH=$path "$p/scripts/install-node" --check &&
    [ "$(PATH=$path bash -c ". '$p/scripts/node-env'; npm --version")" = "$(sed -n 's/^npm_version=//p' "$p/scripts/install-node")" ]; then
    pass "$name: the pinned Node $pinned and its npm are in use"
  else
    fail "$name: expected the pinned Node $pinned in use; install-node said: $out"
  fi
done

# A machine node that is new enough is used as it is: nothing is installed.
p=$(project new-enough)
newer="$work/newer"
mkdir -p "$newer"
cp "$work/project-no-node/.deps/node/bin/node" "$newer/node"
printf '#!/bin/sh\nexec %s "$@"\n' "$client/npm" >"$newer/npm"
chmod +x "$newer/npm"
if out=$(PATH="$newer:$tools" "$p/scripts/install-node" 2>&1) && [ "$out" = "$newer/node" ] &&
  [ ! -e "$p/.deps/node" ] && PATH="$newer:$tools" "$p/scripts/install-node" --check; then
  pass "a machine Node $pinned with npm is used as it is"
else
  fail "a new-enough machine Node: install-node said: $out"
fi

# With no npm client at all nothing can be fetched; the message says what is missing.
p=$(project no-npm)
if out=$(PATH="$tools" "$p/scripts/install-node" 2>&1); then
  fail "no npm client: install-node succeeded"
elif [[ "$out" == *"no npm client"* ]] && [ ! -e "$p/.deps/node" ]; then
  pass "no npm client: refused with a clear message, nothing installed"
else
  fail "no npm client: unexpected output: $out"
fi

# A tarball that is not the pinned one is never unpacked or run.
p=$(project tampered)
sed -i 's/^node_integrity=.*/node_integrity=sha512-AAAA/' "$p/scripts/install-node"
if out=$(PATH="$client:$tools" "$p/scripts/install-node" 2>&1); then
  fail "wrong integrity: install-node succeeded"
elif [[ "$out" == *"does not match its pinned integrity"* ]] && [ ! -e "$p/.deps/node" ] && [ ! -e "$p/.deps/node.new" ]; then
  pass "a tarball that does not match its pinned integrity is refused, nothing left"
else
  fail "wrong integrity: unexpected output: $out"
fi

# A dpkg lock held by another process delays the apt step, which then goes on.
if [ "$(id -u)" -eq 0 ] && command -v python3 >/dev/null; then
  python3 -c '
import fcntl, sys, time
f = open("/var/lib/dpkg/lock-frontend", "w")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(4)
' >"$work/lock.out" &
  holder=$!
  for _ in $(seq 50); do grep -q held "$work/lock.out" 2>/dev/null && break; sleep 0.1; done
  start=$(date +%s%N)
  out=$(TRESSAVO_APT_LOCK_TIMEOUT=60 "$root/scripts/apt-install" --no-update bash 2>&1)
  rc=$?
  took=$((($(date +%s%N) - start) / 1000000))
  wait "$holder"
  if [ "$rc" -eq 0 ] && [ "$took" -ge 2500 ]; then
    pass "a held dpkg lock is waited for (${took} ms), then the install goes on"
  else
    fail "held dpkg lock: rc $rc after ${took} ms: $out"
  fi
else
  echo "ok - held dpkg lock # SKIP needs root"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
