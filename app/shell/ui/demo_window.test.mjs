// `make demo` with a desktop session (app/shell/demo/demo-window) on the tests' build: every
// service it starts answers — the identity provider, the chat server with the demo
// organisation, the locate service and the name server with the partner domain's record — the
// program runs against them with its window's web process, and nothing it started is left once
// the wrapper is stopped. Without dnsmasq the demo says so and goes on with the locate service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { Resolver } from 'node:dns/promises';
import { dirname, join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';

const BIN = process.env.TRESSAVO_BIN;
if (!BIN) throw new Error('TRESSAVO_BIN names the program under test');
const here = new URL('.', import.meta.url).pathname;
const wrapper = join(here, '../demo/demo-window');

const children = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const descendants = (pid) => children(pid).flatMap((c) => [c, ...descendants(c)]);
const read = (pid, what) => {
  try {
    return readFileSync(`/proc/${pid}/${what}`, 'utf8');
  } catch {
    return null;
  }
};
// Gone, or dead and waiting to be reaped (this machine's first process may never reap it).
const alive = (pid) => { const s = read(pid, 'status'); return s !== null && !/^State:\s+Z/m.test(s); };
const describe = (pid) => `${pid} ${(read(pid, 'cmdline') ?? '').split('\0').join(' ').trim()}`;
const environ = (pid) => Object.fromEntries((read(pid, 'environ') ?? '').split('\0').filter(Boolean)
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const exe = (pid) => { try { return realpathSync(`/proc/${pid}/exe`); } catch { return null; } };

async function until(what, check, limit = 60_000) {
  const end = Date.now() + limit;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await delay(200);
  }
}
const json = async (url) => {
  const r = await fetch(url);
  assert.equal(r.status, 200, url);
  return r.json();
};

const cases = [
  { name: 'with the name server, stopped by SIGTERM', env: {}, signal: 'SIGTERM' },
  { name: 'without dnsmasq, stopped by SIGKILL', env: { TRESSAVO_DNSMASQ: '/nonexistent/dnsmasq' }, signal: 'SIGKILL' },
];

for (const c of cases) {
  test(`the demo ${c.name}`, { timeout: 240_000 }, async () => {
    const tmp = mkdtempSync(join(process.env.HOME ?? '/tmp', 'demo-'));
    const demo = spawn(wrapper, [], {
      env: { ...process.env, ...c.env, PATH: `${dirname(process.execPath)}:${process.env.PATH}`, TRESSAVO_BIN: BIN, TMPDIR: tmp }, stdio: ['ignore', 'ignore', 'pipe'], detached: true,
    });
    let out = '';
    demo.stderr.on('data', (d) => { out += d; });
    const ended = new Promise((resolve) => demo.once('exit', (code, signal) => resolve(code ?? signal)));
    let started = [];
    try {
      await until('the demo opening the window', () => out.includes('opening the window') || demo.exitCode !== null);
      assert.ok(out.includes('opening the window'), out);
      const line = (label) => out.match(new RegExp(`^demo: ${label} +(\\S+)`, 'm'))?.[1];
      const issuer = line('identity provider');
      const locate = line('locate');
      const api = line('chat server');
      const script = out.match(/\(scripting port (\S+)\)/)?.[1];
      assert.ok(issuer && locate && api && script, out);
      assert.doesNotMatch(out, /undefined|Error|    at /);

      // The program, with its window's web process.
      const program = await until('the program and its web process', () => {
        const p = descendants(demo.pid).find((pid) => exe(pid) === realpathSync(BIN));
        return p && descendants(p).some((d) => read(d, 'comm')?.startsWith('WebKitWebProces')) ? p : null;
      });
      started = descendants(demo.pid);
      const env = environ(program);
      assert.equal(env.TRESSAVO_SERVER_URL, locate);

      const discovery = await json(`${issuer}/.well-known/openid-configuration`);
      assert.equal(discovery.issuer, issuer);
      const model = await json(`${script}/model`);
      const base = new URL(api).origin;
      for (const email of ['ada@velmora.test', 'goran@partner.test']) {
        assert.ok(model.users.some((u) => u.email === email), email);
        const found = await json(`${locate}/.well-known/velmora/locate?email=${encodeURIComponent(email)}`);
        assert.deepEqual(found, { issuer, tressavo: base }, email);
      }

      const nameserver = line('name server');
      if (c.env.TRESSAVO_DNSMASQ) {
        assert.equal(nameserver, 'none:', out);
        assert.match(out, /not on offer this time/);
        assert.equal(env.TRESSAVO_NAMESERVERS, undefined);
      } else {
        assert.match(nameserver ?? '', /^127\.0\.0\.1:\d+$/, out);
        assert.equal(env.TRESSAVO_NAMESERVERS, nameserver);
        assert.match(out, /goran@partner\.test, the guest/);
        assert.ok(started.some((p) => read(p, 'comm')?.trim() === 'dnsmasq'), started.map(describe).join('\n'));
        const resolver = new Resolver({ timeout: 2000, tries: 1 });
        resolver.setServers([nameserver]);
        assert.deepEqual(await resolver.resolveTxt('_velmora.partner.test'), [[`v=velmora1 issuer=${issuer} tressavo=${base}`]]);
        // the demo organisation's own domain is left to the locate service
        await assert.rejects(resolver.resolveTxt('_velmora.velmora.test'), { code: 'ENOTFOUND' });
      }
      // Still up a moment later (no service ended with the start).
      await delay(1000);
      const down = started.filter((p) => !alive(p));
      assert.deepEqual(down.map(describe), []);

      process.kill(demo.pid, c.signal);
      await Promise.race([ended, delay(20_000)]);
      assert.notEqual(demo.exitCode === null && demo.signalCode === null, true, 'the wrapper ended');
      await until('every process the demo started gone', () => !started.some(alive), 20_000)
        .catch(() => assert.fail(`left behind after ${c.signal}:\n${started.filter(alive).map(describe).join('\n')}`));
      // The temporary folder goes with a wrapper that could clean up (Node's own compile cache
      // may stay there).
      if (c.signal === 'SIGTERM') assert.deepEqual(readdirSync(tmp).filter((f) => f !== 'node-compile-cache'), []);
    } finally {
      try { process.kill(-demo.pid, 'SIGKILL'); } catch { /* ended */ }
      for (const p of started) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
      rmSync(tmp, { recursive: true, force: true });
    }
  });
}
