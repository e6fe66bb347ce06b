// The scripting side: raw frames pushed, chosen close codes, dropped and stalled connections,
// scripted REST failures, and every request read back exactly as it arrived.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startServer } from '../src/server.js';
import { Client, api, scripted, idText, hex } from './client.js';

let server;
let script;
let session;

before(async () => {
  server = await startServer({ seedName: 'small' });
  script = scripted(server.urls.script);
  session = (await script.post('/model/sessions', { user: 'bob@example.test' })).session;
});
after(() => server.close());

async function welcomed() {
  const c = await Client.open(server.urls.ws);
  await c.hello(session);
  const { sessions } = await script.get('/ws/sessions?wait_count=1&welcomed=1');
  return { c, id: sessions.at(-1).id };
}

test('raw frames are pushed byte for byte, as hex, base64 or tagged JSON, and text frames on request', async () => {
  const { c, id } = await welcomed();
  const before = c.frames.length;
  await script.post(`/ws/sessions/${id}/send`, [
    { hex: '82a174a470696e67a16480' },
    { base64: Buffer.from('82a174a3616263a16401', 'hex').toString('base64') },
    { frame: { t: 'typing', d: { channel: { $uuid: '0190f000-0000-7000-8000-000000000001' }, user: { $bin: '00ff' } } } },
  ]);
  await c.next('typing');
  const got = c.frames.slice(before);
  assert.equal(hex(got[0].raw), '82a174a470696e67a16480');
  assert.deepEqual([got[1].t, got[1].d], ['abc', 1]);
  assert.equal(idText(got[2].d.channel), '0190f000-0000-7000-8000-000000000001');
  assert.equal(hex(got[2].d.user), '00ff');

  await script.post(`/ws/sessions/${id}/send`, { hex: Buffer.from('{"t":"x"}').toString('hex'), text: true });
  assert.equal((await c.next(':text')).raw.toString(), '{"t":"x"}');
  await c.close();
});

test('the frames a session received are read back as bytes and decoded', async () => {
  const { c, id } = await welcomed();
  c.send('ping', {}, 12);
  await c.next('pong');
  const { frames } = await script.get(`/ws/sessions/${id}/frames`);
  assert.equal(frames[0].frame.t, 'hello');
  assert.equal(frames[1].hex, '83a174a470696e67a1720ca16480');
  assert.deepEqual(frames[1].frame, { t: 'ping', r: 12, d: {} });
  await c.close();
});

test('a session is closed with a chosen code, dropped without a close frame, or stalled', async (t) => {
  for (const code of [1001, 4001, 4009]) {
    await t.test(`close ${code}`, async () => {
      const { c, id } = await welcomed();
      await script.post(`/ws/sessions/${id}/close`, { code });
      assert.equal(await c.closed, code);
    });
  }
  await t.test('drop', async () => {
    const { c, id } = await welcomed();
    await script.post(`/ws/sessions/${id}/drop`);
    assert.equal(await c.closed, 1006);
  });
  await t.test('stall, then resume', async () => {
    const { c, id } = await welcomed();
    await script.post(`/ws/sessions/${id}/stall`);
    c.send('ping', {}, 1);
    // the ping is not answered while stalled; a scripted push still goes out
    await script.post(`/ws/sessions/${id}/send`, { frame: { t: 'marker', d: {} } });
    await c.next('marker');
    assert.equal(c.frames.filter((f) => f.t === 'pong').length, 0);
    // on resume the held-back ping is read and answered, before the next one
    await script.post(`/ws/sessions/${id}/resume`);
    c.send('ping', {}, 2);
    assert.equal((await c.next('pong')).r, 1);
    assert.equal((await c.next('pong')).r, 2);
    await c.close();
  });
});

test('upgrades can be refused or dropped', async () => {
  await script.post('/ws/next', { kind: 'refuse', status: 503 });
  const refused = await new Promise((resolve) => {
    const c = new Client(server.urls.ws, {});
    c.ws.on('unexpected-response', (req, res) => { resolve(res.statusCode); req.destroy(); });
  });
  assert.equal(refused, 503);
  await script.post('/ws/next', { kind: 'drop' });
  const c = new Client(server.urls.ws, {});
  assert.equal(await c.closed, 1006);
});

test('scripted REST replies: 429 with retry_after_ms, 500, HTML, oversized, a plain body, then normal again', async (t) => {
  const me = () => api(server.urls.api, '/me', { token: session });
  await script.post('/rest/next', [
    { kind: 'rate_limited', retry_after_ms: 200 },
    { kind: 'error', status: 500 },
    { kind: 'html', status: 502 },
    { kind: 'oversized', size: 17 * 1024 * 1024 },
    { status: 200, json: [1, 2] },
  ]);
  await t.test('429', async () => {
    const r = await me();
    assert.equal(r.status, 429);
    assert.equal(r.body.error.code, 'RATE_LIMITED');
    assert.deepEqual(r.body.error.details, { retry_after_ms: 200 });
  });
  await t.test('500', async () => {
    const r = await me();
    assert.equal(r.status, 500);
    assert.equal(r.body.error.code, 'INTERNAL');
  });
  await t.test('html', async () => {
    const r = await me();
    assert.equal(r.status, 502);
    assert.match(r.headers.get('content-type'), /^text\/html/);
    assert.match(r.text, /^<!DOCTYPE html>/);
  });
  await t.test('oversized', async () => {
    const r = await me();
    assert.equal(r.status, 200);
    assert.equal(r.text.length, 17 * 1024 * 1024);
    assert.equal(JSON.parse(r.text).pad.length, 17 * 1024 * 1024 - 10);
  });
  await t.test('plain', async () => assert.deepEqual((await me()).body, [1, 2]));
  await t.test('then the real reply', async () => assert.equal((await me()).body.user.email, 'bob@example.test'));
});

test('scripted replies can match a path and repeat; drop closes the connection without a reply', async () => {
  await script.post('/rest/next', { kind: 'error', status: 503, code: 'UPSTREAM_UNAVAILABLE', path_prefix: '/api/v1/users', times: 2 });
  assert.equal((await api(server.urls.api, '/me', { token: session })).status, 200);
  assert.equal((await api(server.urls.api, '/users', { token: session })).body.error.code, 'UPSTREAM_UNAVAILABLE');
  assert.equal((await api(server.urls.api, '/users?limit=1', { token: session })).status, 503);
  assert.equal((await api(server.urls.api, '/users?limit=1', { token: session })).status, 200);
  await script.post('/rest/next', { kind: 'drop' });
  await assert.rejects(api(server.urls.api, '/me', { token: session }));
});

test('N 429s for one method and path, with Retry-After, then the real answer; other requests pass', async () => {
  const model = await script.get('/model');
  const general = model.channels.find((c) => c.name === 'general').id;
  const path = `/channels/${general}`;
  await script.post('/rest/next', { kind: 'rate_limited', retry_after_ms: 1500, times: 3, method: 'PATCH', path_prefix: `/api/v1${path}` });
  assert.equal((await api(server.urls.api, path, { token: session })).status, 200, 'a GET of the path is not scripted');
  for (let i = 0; i < 3; i += 1) {
    const r = await api(server.urls.api, path, { token: session, method: 'PATCH', body: {} });
    assert.equal(r.status, 429);
    assert.equal(r.headers.get('retry-after'), '2');
    assert.deepEqual(r.body.error.details, { retry_after_ms: 1500 });
  }
  assert.equal((await api(server.urls.api, path, { token: session, method: 'PATCH', body: {} })).status, 204);
  assert.equal((await api(server.urls.api, path, { token: session, method: 'PATCH', body: {} })).status, 204);
});

test('bad scripted replies are refused', async (t) => {
  for (const [name, body] of [
    ['lower-case method', { kind: 'error', method: 'patch' }],
    ['negative retry delay', { kind: 'rate_limited', retry_after_ms: -1 }],
    ['fractional retry delay', { kind: 'rate_limited', retry_after_ms: 1.5 }],
    ['unknown kind', { kind: 'teapot' }],
    ['zero times', { kind: 'error', times: 0 }],
  ]) {
    await t.test(name, async () => {
      const res = await fetch(`${server.urls.script}/rest/next`, { method: 'POST', body: JSON.stringify(body) });
      assert.equal(res.status, 400);
    });
  }
  assert.equal((await api(server.urls.api, '/me', { token: session })).status, 200, 'nothing was queued');
});

test('the request log is read by method and path prefix, with the query text apart, and cleared', async () => {
  await script.del('/requests');
  const general = (await script.get('/model')).channels.find((c) => c.name === 'general').id;
  await api(server.urls.api, '/channels/browse?limit=100&archived=true&q=a%20%26b%C3%A9', { token: session });
  await api(server.urls.api, `/channels/${general}/pins/7`, { token: session, method: 'PUT' });
  await api(server.urls.api, `/channels/${general}/pins/7`, { token: session, method: 'DELETE' });
  await api(server.urls.api, `/channels/${general}/messages/3/actions`, { token: session, method: 'POST', body: { action_id: 'x' } });
  const read = async (q) => (await script.get(`/requests?${q}`)).requests.map((r) => [r.method, r.path, r.query, r.body_text]);
  assert.deepEqual(await read('path_prefix=/api/v1/channels/browse'), [
    ['GET', '/api/v1/channels/browse?limit=100&archived=true&q=a%20%26b%C3%A9', 'limit=100&archived=true&q=a%20%26b%C3%A9', ''],
  ]);
  assert.deepEqual(await read(`method=PUT&path_prefix=/api/v1/channels/${general}`), [
    ['PUT', `/api/v1/channels/${general}/pins/7`, '', ''],
  ]);
  assert.deepEqual((await read(`method=POST&path_prefix=/api/v1/channels/${general}/messages`)).map((r) => r[3]), ['{"action_id":"x"}']);
  // the prefix is matched against the path without its query
  assert.deepEqual(await read('path_prefix=/api/v1/channels/browse?limit'), []);
  assert.equal((await read('')).length, 4);
  await script.del('/requests');
  assert.deepEqual(await read(''), []);
});

test('a stalled reply stays open until released', async () => {
  await script.post('/rest/next', { kind: 'stall' });
  const { requests: before } = await script.get('/state');
  const pending = api(server.urls.api, '/me', { token: session }).then(() => 'answered', () => 'failed');
  assert.equal((await script.get(`/requests/wait?count=${before + 1}`)).ok, true);
  assert.equal((await script.post('/rest/release')).released, 1);
  assert.equal(await pending, 'failed');
});

test('requests are read back exactly as received: method, raw path, header names and order, body', async () => {
  await script.del('/requests');
  const body = '{"b":1,  "a":"ü"}';
  const raw = [
    'PUT /api/v1/channels/abc/messages?limit=5&q=a%20b#frag HTTP/1.1',
    'Host: 127.0.0.1',
    'X-Tressavo-Guest-Support: 1',
    'authorization: Bearer secret-value',
    'Content-Type: application/json',
    `Content-Length: ${Buffer.byteLength(body)}`,
    'Connection: close',
    '', body,
  ].join('\r\n');
  const port = new URL(server.urls.base).port;
  const reply = await new Promise((resolve, reject) => {
    const s = net.connect(Number(port), '127.0.0.1', () => s.end(raw));
    let out = '';
    s.on('data', (d) => { out += d; });
    s.on('end', () => resolve(out));
    s.on('error', reject);
  });
  assert.match(reply, /^HTTP\/1\.1 404 /);
  const { requests } = await script.get('/requests');
  assert.equal(requests.length, 1);
  const r = requests[0];
  assert.equal(r.method, 'PUT');
  assert.equal(r.path, '/api/v1/channels/abc/messages?limit=5&q=a%20b#frag');
  assert.equal(r.query, 'limit=5&q=a%20b');
  assert.deepEqual(r.headers.slice(0, 4), [
    ['Host', '127.0.0.1'], ['X-Tressavo-Guest-Support', '1'], ['authorization', 'Bearer secret-value'], ['Content-Type', 'application/json'],
  ]);
  assert.equal(r.body_text, body);
  assert.equal(Buffer.from(r.body_base64, 'base64').toString(), body);
});

test('a message posted through the scripting side reaches the members\' sessions', async () => {
  const { c } = await welcomed();
  const m = await script.post('/model/messages', { channel: 'general', author: 'carol@example.test', body: 'from the script' });
  const ev = await c.next('channel.event', (f) => f.d.seq === m.seq);
  assert.equal(ev.d.event.data.message.body, 'from the script');
  await c.close();
});
