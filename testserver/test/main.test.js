// The server as a program: one ready line with its URLs, loopback only, SIGTERM and a closed
// stdin both end it, and the TLS mode with a certificate made for this test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import https from 'node:https';
import { Client, MAIN, api, scripted, startProcess, stopProcess } from './client.js';

const MAKE_CA = fileURLToPath(new URL('../../scripts/make-test-ca', import.meta.url));

test('prints one ready line with loopback URLs and ends with 0 on SIGTERM', async () => {
  const { child, ready } = await startProcess(['--seed', 'empty', '--port', '0', '--script-port', '0']);
  assert.equal(ready.ready, true);
  assert.equal(ready.seed, 'empty');
  for (const k of ['base', 'api', 'ws', 'script']) assert.match(ready[k], /^(http|ws):\/\/127\.0\.0\.1:\d+/);
  assert.ok(ready.api.endsWith('/api/v1'));
  assert.ok(ready.ws.endsWith('/v1/ws'));
  const { users } = await scripted(ready.script).get('/model');
  assert.equal(users.length, 1);
  // an open live session does not keep the server from ending
  const { session } = await scripted(ready.script).post('/model/sessions', { user: 'alice@example.test' });
  const c = await Client.open(ready.ws);
  await c.hello(session);
  assert.equal(await stopProcess(child), 0);
  assert.equal(await c.closed, 1006);
});

test('ends when its stdin pipe closes', async () => {
  const { child } = await startProcess(['--seed', 'empty']);
  const exited = once(child, 'exit');
  child.stdin.end();
  const [code] = await exited;
  assert.equal(code, 0);
});

test('issuer tokens come from the command line and the environment', async () => {
  const env = { ...process.env, TRESSAVO_TEST_ISSUER_TOKENS: 'env-token-bob=bob@example.test' };
  const { child, ready } = await startProcess(['--issuer-token', 'cli-token-alice=alice@example.test'], { env });
  try {
    const body = { issuer: 'https://issuer.test', device: { name: 'n', platform: 'linux' } };
    for (const [token, email] of [['cli-token-alice', 'alice@example.test'], ['env-token-bob', 'bob@example.test']]) {
      const s = await api(ready.api, '/auth/session', { method: 'POST', token, body });
      assert.equal(s.status, 200);
      assert.equal((await api(ready.api, '/me', { token: s.body.session })).body.user.email, email);
    }
  } finally {
    await stopProcess(child);
  }
});

test('bad arguments end with 2 and a message', async (t) => {
  for (const args of [['--seed', 'huge'], ['--port', 'x'], ['--issuer-token', 'novalue'], ['--what']]) {
    await t.test(args.join(' '), async () => {
      const child = spawn(process.execPath, [MAIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
      let err = '';
      child.stderr.on('data', (d) => { err += d; });
      const [code] = await once(child, 'exit');
      assert.equal(code, 2);
      assert.match(err, /^testserver: /);
    });
  }
});

test('serves REST and the live session over TLS with a certificate made at test time', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tressavo-ca-'));
  try {
    execFileSync(MAKE_CA, [dir]);
    const ca = readFileSync(join(dir, 'ca.pem'));
    const { child, ready } = await startProcess(['--tls-dir', dir]);
    try {
      assert.equal(ready.tls, true);
      assert.match(ready.api, /^https:\/\/127\.0\.0\.1:/);
      assert.match(ready.ws, /^wss:\/\/127\.0\.0\.1:/);
      assert.match(ready.script, /^http:\/\//);
      const { session } = await scripted(ready.script).post('/model/sessions', { user: 'alice@example.test' });
      const status = await new Promise((resolve, reject) => {
        https.get(`${ready.api}/me`, { ca, headers: { authorization: `Bearer ${session}` } }, (res) => {
          res.resume();
          resolve(res.statusCode);
        }).on('error', reject);
      });
      assert.equal(status, 200);
      const c = await Client.open(ready.ws, { ca });
      const w = await c.hello(session);
      assert.equal(w.t, 'welcome');
      await c.close();
      // a client that does not trust the test CA is refused
      const untrusted = new Client(ready.ws, {});
      assert.equal(await untrusted.closed, 1006);
    } finally {
      await stopProcess(child);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// The demo wrapper, as `make demo` runs it: what it prints works, and the server ends with the
// wrapper however the wrapper ends.
test('the demo prints a working sign-in and leaves no server behind when its wrapper is killed', async (t) => {
  const demo = fileURLToPath(new URL('../demo', import.meta.url));
  for (const signal of ['SIGKILL', 'SIGTERM']) {
    await t.test(signal, async () => {
      const child = spawn(demo, [], { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      await new Promise((resolve, reject) => {
        child.stdout.on('data', (c) => { out += c; if (out.includes('Press Ctrl-C')) resolve(); });
        child.once('exit', (code) => reject(new Error(`demo exited with ${code}`)));
      });
      const api = /REST API\s+(\S+)/.exec(out)[1];
      const token = /test issuer token\s+(\S+)/.exec(out)[1];
      const session = /a ready session\s+(\S+)/.exec(out)[1];
      assert.match(out, /testserver\/README\.md/);
      const me = await fetch(`${api}/me`, { headers: { authorization: `Bearer ${session}` } }).then((r) => r.json());
      assert.equal(me.user.email, 'ada@velmora.test');
      const opened = await fetch(`${api}/auth/session`, {
        method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
        body: JSON.stringify({ issuer: 'demo', device: { name: 'Demo', platform: 'linux' } }),
      });
      assert.equal(opened.status, 200);
      child.kill(signal);
      await once(child, 'exit');
      // The server sees its stdin close and ends: its port stops answering.
      for (;;) {
        const up = await fetch(`${api}/me`, { signal: AbortSignal.timeout(1000) }).then(() => true, () => false);
        if (!up) break;
        await new Promise((r) => setTimeout(r, 50));
      }
    });
  }
});
