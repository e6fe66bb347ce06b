// The live session's own behaviour under the scripting side's knobs: announced rates, refused
// operations, moves, pruned history, expiry, cell epochs, server pings, stalls, and the faults of
// the WebSocket layer and of the random-drop mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { createHash, randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { startServer } from '../src/server.js';
import { Client, scripted, idBytes, idText, freshId } from './client.js';

let server;
let script;
let model;
const sessions = {};

before(async () => {
  server = await startServer({ seedName: 'small' });
  script = scripted(server.urls.script);
  model = await script.get('/model');
  for (const who of ['alice', 'bob', 'carol']) sessions[who] = (await script.post('/model/sessions', { user: `${who}@example.test` })).session;
});
after(() => server.close());

const channel = (name) => model.channels.find((c) => c.name === name).id;

async function connect(session) {
  const c = await Client.open(server.urls.ws);
  await c.hello(session);
  const { sessions: open } = await script.get('/ws/sessions');
  return { c, id: open.at(-1).id };
}

const send = (c, name, body, r, cmid = freshId()) => {
  c.send('msg.send', { channel: idBytes(channel(name)), client_msg_id: idBytes(cmid), body }, r);
  return cmid;
};

test('sends and mutations beyond the announced burst are refused with RATE_LIMITED and a wait', async (t) => {
  for (const [kind, op] of [
    ['send', (c, r) => send(c, 'random', `burst ${r}`, r)],
    ['mutate', (c, r) => c.send('reaction.add', { channel: idBytes(channel('general')), seq: 1, emoji: `:e${r}:` }, r)],
  ]) {
    await t.test(kind, async () => {
      await script.post('/model/limits', { [`${kind}_burst`]: 3, [`${kind}_per_sec`]: 1 });
      const { c } = await connect(sessions.bob);
      try {
        const base = kind === 'send' ? 100 : 200;
        for (let r = base; r < base + 4; r++) op(c, r);
        for (let r = base; r < base + 3; r++) await c.next(kind === 'send' ? 'msg.ack' : 'ack', (f) => f.r === r);
        const e = await c.next('error', (f) => f.r === base + 3);
        assert.equal(e.d.code, 'RATE_LIMITED');
        assert.ok(e.d.details.retry_after_ms >= 1 && e.d.details.retry_after_ms <= 1000, String(e.d.details.retry_after_ms));
      } finally {
        await script.post('/model/limits', { [`${kind}_burst`]: 50, [`${kind}_per_sec`]: 10 });
        await c.close();
      }
    });
  }
});

test('a refused request id gets the chosen error and is not carried out', async (t) => {
  for (const [code, details, check] of [
    ['INTERNAL', { retry_after_ms: 250 }, (d) => assert.equal(d.retry_after_ms, 250)],
    ['UPSTREAM_UNAVAILABLE', { retry_after_ms: 1000 }, (d) => assert.equal(d.retry_after_ms, 1000)],
    ['NOT_A_MEMBER', { channel: channel('random') }, (d) => assert.equal(idText(d.channel), channel('random'))],
  ]) {
    await t.test(code, async () => {
      const { c, id } = await connect(sessions.alice);
      await script.post('/ws/refuse', { r: 77, code, message: 'scripted', details, session: id });
      const cmid = send(c, 'random', 'never stored', 77);
      const e = await c.next('error', (f) => f.r === 77);
      assert.deepEqual([e.d.code, e.d.message], [code, 'scripted']);
      check(e.d.details);
      c.send('ping', {}, 78);
      await c.next('pong', (f) => f.r === 78);
      assert.equal(c.frames.some((f) => f.t === 'msg.ack'), false);
      const record = await script.get(`/model/channels/${channel('random')}/record`);
      assert.equal(record.messages.some((m) => m.client_msg_id === cmid), false);
      // The refusal was used up: the same id now goes through.
      send(c, 'random', 'stored', 77, cmid);
      assert.equal(idText((await c.next('msg.ack', (f) => f.r === 77)).d.id), cmid);
      await c.close();
    });
  }
});

test('a session is told to move by a frame, and later hellos by MOVED with the address', async () => {
  const { c, id } = await connect(sessions.alice);
  await script.post(`/ws/sessions/${id}/moved`, { url: 'wss://cell-2.example.test/v1/ws' });
  assert.deepEqual((await c.next('moved')).d, { url: 'wss://cell-2.example.test/v1/ws' });
  await c.close();
  await script.post('/ws/moved', { url: 'https://cell-3.example.test' });
  try {
    const d = await Client.open(server.urls.ws);
    d.send('hello', { session: sessions.alice, device_id: idBytes(freshId()), user_seq: 0, client_version: '1', capabilities: [] }, 4);
    const e = await d.next('error', (f) => f.r === 4);
    assert.deepEqual([e.d.code, e.d.details.url], ['MOVED', 'https://cell-3.example.test']);
    await d.closed;
  } finally {
    await script.post('/ws/moved', { url: null });
  }
});

test('after pruning, a catch-up from before the cut is RESYNC_REQUIRED; from the cut on it pages', async () => {
  const local = await startServer({ seedName: 'small' });
  try {
    const s = scripted(local.urls.script);
    const general = (await s.get('/model')).channels.find((x) => x.name === 'general').id;
    const { session } = await s.post('/model/sessions', { user: 'alice@example.test' });
    assert.equal((await s.post('/model/prune', { channel: 'general', through: 10 })).pruned_through, 10);
    const c = await Client.open(local.urls.ws);
    await c.hello(session);
    for (const [seq, r] of [[0, 1], [9, 2]]) {
      c.send('channel.events_since', { channel: idBytes(general), seq, limit: 5 }, r);
      const e = await c.next('error', (f) => f.r === r);
      assert.deepEqual([e.d.code, idText(e.d.details.channel)], ['RESYNC_REQUIRED', general]);
    }
    c.send('channel.events_since', { channel: idBytes(general), seq: 10, limit: 5 }, 3);
    const page = await c.next('channel.events', (f) => f.r === 3);
    assert.deepEqual(page.d.events.map((e) => e.seq), [11, 12, 13, 14, 15]);
    const record = await s.get(`/model/channels/${general}/record`);
    assert.equal(record.messages[0].seq, 11);
    await c.close();
  } finally {
    await local.close();
  }
});

test('a session that expires while connected is told so and closed with 4002', async () => {
  const { session } = await script.post('/model/sessions', { user: 'carol@example.test' });
  const { c } = await connect(session);
  await script.post('/model/sessions/expire', { session });
  await c.next('session.expired');
  assert.equal(await c.closed, 4002);
});

test('the expiry timer runs to the session\'s end and a refresh moves it on', async () => {
  // Timers of our own: the test fires them instead of waiting.
  const armed = new Map();
  let next = 1;
  const timers = {
    setTimeout: (fn, ms) => { const id = next++; armed.set(id, { fn, ms }); return id; },
    clearTimeout: (id) => armed.delete(id),
  };
  const local = await startServer({ seedName: 'small', timers });
  try {
    const s = scripted(local.urls.script);
    const { session } = await s.post('/model/sessions', { user: 'alice@example.test', lifetime_ms: 3_600_000 });
    const { token } = await s.post('/model/issuer-tokens', { user: 'alice@example.test' });
    const c = await Client.open(local.urls.ws);
    await c.hello(session);
    const [first] = [...armed.values()];
    assert.ok(first.ms > 3_500_000 && first.ms <= 3_600_000, String(first.ms));
    c.send('auth.refresh', { token }, 2);
    await c.next('auth.refreshed', (f) => f.r === 2);
    assert.equal(armed.size, 1, 'the old timer is cleared');
    const [[id, later]] = [...armed];
    assert.ok(later.ms > first.ms, 'a refresh gives twelve hours');
    armed.delete(id);
    later.fn();
    await c.next('session.expired');
    assert.equal(await c.closed, 4002);
  } finally {
    await local.close();
  }
});

test('a new cell epoch closes open sessions with 1012, and the next welcome carries it', async () => {
  const { c } = await connect(sessions.bob);
  try {
    await script.post('/model/cell-epoch', { epoch: 7, reconnect: true });
    assert.equal(await c.closed, 1012);
    const d = await Client.open(server.urls.ws);
    assert.equal((await d.hello(sessions.bob)).d.cell_epoch, 7);
    await d.close();
  } finally {
    await script.post('/model/cell-epoch', { epoch: 1 });
  }
});

test('the server pings with a request id and records the pong', async () => {
  const { c, id } = await connect(sessions.alice);
  const { r } = await script.post(`/ws/sessions/${id}/ping`);
  const ping = await c.next('ping');
  assert.equal(ping.r, r);
  c.send('pong', {}, r);
  c.send('ping', {}, 5);
  await c.next('pong', (f) => f.r === 5);
  const { frames } = await script.get(`/ws/sessions/${id}/frames`);
  assert.ok(frames.some((f) => f.frame?.t === 'pong' && f.frame.r === r));
  await c.close();
});

test('a stall holds both directions: nothing is answered or fanned out until resume', async () => {
  const { c, id } = await connect(sessions.alice);
  await script.post(`/ws/sessions/${id}/stall`);
  c.send('ping', {}, 9);
  await script.post('/model/messages', { channel: 'random', author: 'bob@example.test', body: 'while stalled' });
  // A scripted push still goes out, so the client can see that nothing came before it.
  await script.post(`/ws/sessions/${id}/send`, { frame: { t: 'marker', d: {} } });
  await c.next('marker');
  assert.equal(c.frames.some((f) => f.t === 'pong' || f.t === 'channel.event'), false);
  const resumed = await script.post(`/ws/sessions/${id}/resume`);
  assert.equal(resumed.released, 1);
  const ev = await c.next('channel.event');
  assert.equal(ev.d.event.data.message.body, 'while stalled');
  assert.equal((await c.next('pong')).r, 9);
  await c.close();
});

test('WebSocket pings are answered unless pongs are withheld', async (t) => {
  for (const withhold of [false, true]) {
    await t.test(withhold ? 'withheld' : 'answered', async () => {
      const { c, id } = await connect(sessions.alice);
      await script.post(`/ws/sessions/${id}/pongs`, { withhold });
      let pongs = 0;
      c.ws.on('pong', () => { pongs += 1; });
      c.ws.ping();
      c.send('ping', {}, 11); // behind the WebSocket ping on the same stream
      await c.next('pong', (f) => f.r === 11);
      assert.equal(pongs, withhold ? 0 : 1);
      await c.close();
    });
  }
});

// A bare WebSocket client over TCP: the handshake's head as received, then the frames
// {fin, opcode, payload} unmasked, so that fragments and control frames show as they travel.
async function rawClient(path = '/v1/ws') {
  const u = new URL(server.urls.ws);
  const sock = net.connect(Number(u.port), u.hostname);
  await once(sock, 'connect');
  const key = randomBytes(16).toString('base64');
  sock.write(`GET ${path} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  const raw = { sock, reads: 0, buf: Buffer.alloc(0), head: null, frames: [], waiters: [] };
  raw.expectedAccept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
  const wake = () => { raw.waiters = raw.waiters.filter((w) => !w()); };
  sock.on('data', (chunk) => {
    raw.reads += 1;
    raw.buf = Buffer.concat([raw.buf, chunk]);
    if (!raw.head) {
      const end = raw.buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      raw.head = raw.buf.subarray(0, end + 4).toString('latin1');
      raw.buf = raw.buf.subarray(end + 4);
    }
    while (raw.buf.length >= 2) {
      let len = raw.buf[1] & 0x7f;
      let at = 2;
      if (len === 126) { len = raw.buf.readUInt16BE(2); at = 4; } else if (len === 127) { len = Number(raw.buf.readBigUInt64BE(2)); at = 10; }
      if (raw.buf.length < at + len) break;
      raw.frames.push({ fin: (raw.buf[0] & 0x80) !== 0, opcode: raw.buf[0] & 0x0f, payload: raw.buf.subarray(at, at + len) });
      raw.buf = raw.buf.subarray(at + len);
    }
    wake();
  });
  sock.on('close', () => { raw.closed = true; wake(); });
  raw.until = (pred) => new Promise((resolve) => {
    const w = () => { if (pred(raw)) { resolve(raw); return true; } return false; };
    if (!w()) raw.waiters.push(w);
  });
  // One masked client frame.
  raw.send = (opcode, payload) => {
    const mask = randomBytes(4);
    const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
    const head = payload.length < 126 ? Buffer.from([0x80 | opcode, 0x80 | payload.length])
      : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 126]), Buffer.from([payload.length >> 8, payload.length & 0xff])]);
    sock.write(Buffer.concat([head, mask, body]));
  };
  await raw.until((x) => x.head !== null || x.closed);
  return raw;
}

test('a pushed message can travel in fragments, with a ping between the first two', async () => {
  const raw = await rawClient();
  assert.match(raw.head, /^HTTP\/1\.1 101/);
  const { sessions: open } = await script.get('/ws/sessions');
  const id = open.at(-1).id;
  const hex = '82a174a46e6f7465a164a0'; // {t: "note", d: {}} as a map of two
  await script.post(`/ws/sessions/${id}/send`, { hex, fragments: 3, ping_between: true });
  await raw.until((x) => x.frames.some((f) => f.fin && f.opcode === 0));
  assert.deepEqual(raw.frames.map((f) => [f.opcode, f.fin]), [[2, false], [9, true], [0, false], [0, true]]);
  const data = Buffer.concat(raw.frames.filter((f) => f.opcode !== 9).map((f) => f.payload));
  assert.equal(data.toString('hex'), hex);
  raw.sock.destroy();
});

test('handshake faults: a wrong accept, an oversized head, a head that trickles in', async (t) => {
  await t.test('bad accept', async () => {
    await script.post('/ws/next', { kind: 'bad_accept' });
    const raw = await rawClient();
    const accept = /Sec-WebSocket-Accept: (\S+)/i.exec(raw.head)[1];
    assert.notEqual(accept, raw.expectedAccept);
    raw.sock.destroy();
  });
  await t.test('oversized head', async () => {
    await script.post('/ws/next', { kind: 'oversized_head', size: 40000 });
    const raw = await rawClient();
    assert.ok(raw.head.length >= 40000, String(raw.head.length));
    assert.match(raw.head, new RegExp(`Sec-WebSocket-Accept: ${raw.expectedAccept.replace(/[+/=]/g, '\\$&')}`));
    raw.sock.destroy();
  });
  await t.test('slow head, then a working session', async () => {
    await script.post('/ws/next', { kind: 'slow_head', chunk: 40, interval_ms: 5 });
    const raw = await rawClient();
    assert.ok(raw.reads >= 3, `the head came in ${raw.reads} reads`);
    assert.match(raw.head, /^HTTP\/1\.1 101/);
    raw.send(2, [...Buffer.from('82a174a470696e67a164a0', 'hex')]); // {t: "ping", d: {}} before hello
    await raw.until((x) => x.closed);
    raw.sock.destroy();
  });
});

// One client sending `count` messages one at a time, resending the unacknowledged one with the
// same client_msg_id after every cut, against a fresh server in the random-drop mode.
async function dropRun(seed, count) {
  const local = await startServer({ seedName: 'small' });
  try {
    const s = scripted(local.urls.script);
    const random = (await s.get('/model')).channels.find((x) => x.name === 'random').id;
    const { session } = await s.post('/model/sessions', { user: 'alice@example.test' });
    await s.post('/faults/random-drop', { seed, probability: 0.1 });
    const ids = Array.from({ length: count }, () => freshId());
    let c = null;
    let r = 0;
    for (let i = 0; i < count;) {
      if (!c) {
        c = await Client.open(local.urls.ws);
        const welcomed = Promise.race([c.hello(session).then(() => true), c.closed.then(() => false)]);
        if (!(await welcomed)) { c = null; continue; }
      }
      r += 1;
      const myR = r;
      c.send('msg.send', { channel: idBytes(random), client_msg_id: idBytes(ids[i]), body: `m${i}` }, myR);
      const acked = await Promise.race([c.next('msg.ack', (f) => f.r === myR).then(() => true), c.closed.then(() => false)]);
      if (acked) i += 1;
      else c = null;
    }
    await c?.close();
    const { drops } = await s.del('/faults/random-drop');
    const record = await s.get(`/model/channels/${random}/record`);
    return { ids, drops, record };
  } finally {
    await local.close();
  }
}

test('random drops under a seed: every message stored once, and the server\'s record shows it', async () => {
  const { ids, drops, record } = await dropRun(1234, 15);
  assert.ok(drops.length > 0, 'some connections were cut');
  assert.ok(drops.every((d) => ['receive', 'send'].includes(d.point)));
  const stored = record.messages.map((m) => m.client_msg_id).filter((x) => x !== null);
  assert.deepEqual(stored.filter((x) => ids.includes(x)), ids, 'each once, in order');
  assert.equal(record.last_seq, record.events.at(-1).seq);
  // The same seed and the same traffic cut at the same points.
  const again = await dropRun(1234, 15);
  assert.deepEqual(again.drops.map((d) => [d.point, d.t]), drops.map((d) => [d.point, d.t]));
});
