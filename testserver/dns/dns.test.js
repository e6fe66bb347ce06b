// The name server program with the real dnsmasq: what it serves, what it refuses to pass on, and
// that dnsmasq never outlives it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Resolver } from 'node:dns/promises';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { dnsmasqProgram, parseArgs } from './dns.js';

const program = fileURLToPath(new URL('./dns.js', import.meta.url));
const skip = dnsmasqProgram() ? false : 'dnsmasq is not installed (scripts/setup installs it)';

function start(args, env = {}) {
  const child = spawn(process.execPath, [program, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const first = new Promise((resolve) => {
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
    child.once('exit', () => resolve(null));
  });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  return { child, first, exited };
}

// The dnsmasq processes whose parent is `pid`, read from /proc (a dead, unreaped one counts).
function dnsmasqChildren(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number)
      .filter((c) => { try { return readFileSync(`/proc/${c}/comm`, 'utf8').trim() === 'dnsmasq'; } catch { return false; } });
  } catch {
    return [];
  }
}
const alive = (pid) => {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
};

test('arguments that would reach dnsmasq as options of their own are refused', () => {
  const cases = [
    [['--zone', 'test', '--txt', '_velmora.a.test', 'v=velmora1, --conf-file=/etc/passwd'], /without/],
    [['--zone', 'test', '--txt', '_velmora.a.test', 'v=velmora1 "quoted"'], /without/],
    [['--zone', 'test', '--txt', '_velmora.a.test', 'line\nbreak'], /without/],
    [['--zone', 'test', '--txt', 'a.test,--dhcp-range=1', 'x'], /not a name/],
    [['--zone', 'test', '--txt', '_velmora.a.example', 'x'], /not a name in the zone/],
    [['--zone', 'te/st'], /--zone/],
    [['--txt', 'a.test', 'x'], /--zone/],
    [['--zone', 'test', '--server=8.8.8.8'], /unknown argument/],
  ];
  for (const [args, error] of cases) assert.throws(() => parseArgs(args), error, args.join(' '));
  assert.deepEqual(parseArgs(['--zone', 'test', '--txt', '_velmora.a.test', 'v=velmora1 issuer=http://127.0.0.1:1']),
    { zone: 'test', txt: [['_velmora.a.test', 'v=velmora1 issuer=http://127.0.0.1:1']] });
});

test('serves its TXT records, no such name for the rest of the zone, and stops dnsmasq when stdin closes', { skip }, async () => {
  const text = 'v=velmora1 issuer=http://127.0.0.1:4000 tressavo=http://127.0.0.1:4001';
  const s = start(['--zone', 'test', '--txt', '_velmora.partner.test', text]);
  const ready = await s.first;
  assert.ok(ready?.port > 0, JSON.stringify(ready));
  assert.equal(ready.nameserver, `127.0.0.1:${ready.port}`);
  const [dnsmasq] = dnsmasqChildren(s.child.pid);
  assert.ok(dnsmasq, 'dnsmasq runs as its child');
  const resolver = new Resolver({ timeout: 2000, tries: 1 });
  resolver.setServers([ready.nameserver]);
  assert.deepEqual(await resolver.resolveTxt('_velmora.partner.test'), [[text]]);
  await assert.rejects(resolver.resolveTxt('_velmora.velmora.test'), { code: 'ENOTFOUND' });
  s.child.stdin.end();
  assert.equal(await s.exited, 0);
  assert.equal(alive(dnsmasq), false, 'dnsmasq ended with it');
});

test('SIGTERM stops it and dnsmasq', { skip }, async () => {
  const s = start(['--zone', 'test']);
  assert.ok((await s.first)?.port > 0);
  const [dnsmasq] = dnsmasqChildren(s.child.pid);
  assert.ok(dnsmasq);
  s.child.kill('SIGTERM');
  assert.equal(await s.exited, 0);
  for (let i = 0; i < 20 && alive(dnsmasq); ++i) await delay(100);
  assert.equal(alive(dnsmasq), false);
});

test('a name server that cannot start is reported on the ready line, with a failure status', async () => {
  for (const stand_in of ['/nonexistent/dnsmasq', '/bin/false']) {
    const s = start(['--zone', 'test'], { TRESSAVO_DNSMASQ: stand_in });
    const line = await s.first;
    assert.equal(typeof line?.error, 'string', `${stand_in}: ${JSON.stringify(line)}`);
    assert.equal(await s.exited, 1);
  }
});
