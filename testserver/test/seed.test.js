// The seed organisations: the demo is the same on every run, holds what the demo and the
// benchmarks need, and every message of it fits a live-session frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { decode } from '@msgpack/msgpack';
import { Org } from '../src/model.js';
import { seed } from '../src/seed.js';
import { startServer } from '../src/server.js';
import { Client, scripted } from './client.js';

function build(name) {
  const m = new Org();
  seed(m, name);
  return m;
}

// A digest over everything the seed decides: ids, texts, times, order.
function digest(m) {
  const h = createHash('sha256');
  h.update(JSON.stringify(m.company));
  for (const u of m.users.values()) h.update(JSON.stringify(u));
  for (const ch of m.channels.values()) {
    h.update(JSON.stringify({ ...ch, members: [...ch.members], messages: undefined, events: undefined, byClientId: undefined, threadReads: undefined }));
    for (const msg of ch.messages.values()) h.update(JSON.stringify(msg));
  }
  return h.digest('hex');
}

test('the demo organisation is deterministic', () => {
  assert.equal(digest(build('demo')), digest(build('demo')));
  assert.equal(digest(build('small')), digest(build('small')));
});

test('the demo holds 10,000 messages with threads, reactions, pins and every attachment kind', () => {
  const m = build('demo');
  assert.equal(m.company.name, 'Velmora Demo');
  const all = [...m.channels.values()].flatMap((ch) => [...ch.messages.values()]);
  assert.equal(all.length, 10000);
  assert.ok(all.filter((x) => x.thread_root_seq !== undefined).length > 500);
  assert.ok(all.filter((x) => x.reactions.length > 0).length > 500);
  assert.ok(all.some((x) => x.pinned));
  const kinds = new Set(all.flatMap((x) => x.attachments.map((a) => a.kind)));
  assert.deepEqual([...kinds].sort(), ['call', 'card', 'event', 'file', 'mail', 'unfurl']);
  assert.ok(all.some((x) => x.author_kind === 'bot'));
  for (const ch of m.channels.values()) {
    // seqs strictly increase with time; every thread root is a top-level message of the channel
    let prev = { seq: 0, created_at: -Infinity };
    for (const x of ch.messages.values()) {
      assert.ok(x.seq > prev.seq && x.created_at >= prev.created_at);
      if (x.thread_root_seq !== undefined) assert.equal(ch.messages.get(x.thread_root_seq).thread_root_seq, undefined);
      prev = x;
    }
    assert.equal(ch.last_seq, ch.events.length);
  }
});

test('every demo message travels in a frame of at most 65,536 bytes through events_since', async () => {
  const server = await startServer({ seedName: 'demo' });
  try {
    const script = scripted(server.urls.script);
    const { session } = await script.post('/model/sessions', { user: 'ada@velmora.test' });
    const c = await Client.open(server.urls.ws);
    await c.hello(session);
    const { channels } = await script.get('/model');
    let total = 0;
    let r = 0;
    const cards = [];
    for (const ch of channels) {
      let seq = 0;
      for (;;) {
        r += 1;
        c.send('channel.events_since', { channel: Uint8Array.from(Buffer.from(ch.id.replaceAll('-', ''), 'hex')), seq }, r);
        const page = await c.next('channel.events', (f) => f.r === r);
        assert.ok(page.raw.length <= 65536, `frame of ${page.raw.length} bytes`);
        total += page.d.events.length;
        for (const ev of page.d.events) {
          const a = ev.event.data.message?.attachments[0];
          if (a?.kind === 'card') cards.push(a.data);
        }
        if (!page.d.more) break;
        seq = page.d.events.at(-1).seq;
      }
    }
    // Ada is in every channel
    assert.equal(total, channels.reduce((n, ch) => n + ch.last_seq, 0));
    // card blocks: the "type" tag first, optional keys left out rather than nil
    assert.ok(cards.length > 0);
    for (const card of cards) {
      for (const b of card.blocks) assert.equal(Object.keys(b)[0], 'type');
      assert.deepEqual(Object.keys(card.blocks[1]), ['type', 'text', 'button']);
      assert.ok(Object.values(card.blocks[1].button).every((v) => v !== null));
    }
    await c.close();
  } finally {
    await server.close();
  }
});

test('the dump tool writes the demo as REST JSON and as length-prefixed channel.event frames', () => {
  const dump = fileURLToPath(new URL('../src/dump.js', import.meta.url));
  const run = (format) => execFileSync(process.execPath, [dump, '--seed', 'demo', '--format', format], { maxBuffer: 64 * 1024 * 1024 });
  const json = JSON.parse(run('json').toString());
  assert.equal(json.channels.reduce((n, c) => n + c.messages.length, 0), 10000);
  assert.match(json.channels[0].messages[0].created_at, /Z$/);
  const bytes = run('frames');
  let n = 0;
  for (let i = 0; i < bytes.length; n++) {
    const len = bytes.readUInt32BE(i);
    assert.ok(len <= 65536);
    const f = decode(bytes.subarray(i + 4, i + 4 + len));
    assert.equal(f.t, 'channel.event');
    assert.equal(f.d.event.kind, 'message.new');
    i += 4 + len;
  }
  assert.equal(n, 10000);
});
