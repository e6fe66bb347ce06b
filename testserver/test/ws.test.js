// The live session, driven by an independent client: hello to welcome, pings, sending with
// acknowledgement and fan-out, read marks, catching up by pages, typing and presence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../src/server.js';
import { Client, scripted, idBytes, idText, hex, freshId } from './client.js';

let server;
let script;
let model; // ids only: names of the small seed's users and channels
const sessions = {};

before(async () => {
  server = await startServer({ seedName: 'small' });
  script = scripted(server.urls.script);
  model = await script.get('/model');
  for (const who of ['alice', 'bob', 'carol']) {
    sessions[who] = await script.post('/model/sessions', { user: `${who}@example.test` });
  }
});
after(() => server.close());

const user = (who) => model.users.find((u) => u.email === `${who}@example.test`).id;
const channel = (name) => model.channels.find((c) => c.name === name).id;

async function connect(who) {
  const c = await Client.open(server.urls.ws);
  const welcome = await c.hello(sessions[who].session);
  return { c, welcome };
}

test('hello is answered by welcome with the user, limits and the hello request id, then channel state', async () => {
  const c = await Client.open(server.urls.ws);
  c.send('hello', { session: sessions.alice.session, device_id: idBytes(freshId()), user_seq: 0, client_version: '1', capabilities: ['guest-v1'] }, 9);
  const w = await c.next('welcome');
  assert.equal(w.r, 9);
  assert.deepEqual(Object.keys(w.d), ['user_id', 'device_id', 'company_id', 'user_seq_now', 'cell_epoch',
    'server_time', 'server_version', 'refresh_deadline', 'limits']);
  assert.equal(idText(w.d.user_id), user('alice'));
  assert.equal(idText(w.d.device_id), sessions.alice.device_id);
  assert.equal(idText(w.d.company_id), model.company.id);
  assert.equal(Object.keys(w.d.limits).length, 20);
  assert.equal(w.d.limits.frame_max_bytes, 65536);
  // Ids travel as bin 8 of 16 bytes, time stamps as uint 64 microseconds.
  assert.ok(hex(w.raw).includes(`a7757365725f6964c410${user('alice').replaceAll('-', '')}`));
  assert.match(hex(w.raw), /ab7365727665725f74696d65cf/);
  assert.ok(Math.abs(w.d.server_time - Date.now() * 1000) < 60e6);

  const st = await c.next('channels.state');
  assert.equal(st.d.more, false);
  const rows = new Map(st.d.channels.map(([id, last, read, mentions]) => [idText(id), { last, read, mentions }]));
  assert.deepEqual([...rows.keys()].sort(), model.channels.filter((ch) => ch.members.includes(user('alice'))).map((ch) => ch.id).sort());
  // 30 messages, 3 replies, then the seed's two reactions and one pin as events of their own
  assert.deepEqual(rows.get(channel('general')), { last: 36, read: 28, mentions: 1 });
  await c.close();
});

test('a bad session closes the connection with the matching code', async (t) => {
  const expired = await script.post('/model/sessions', { user: 'alice@example.test', lifetime_ms: 0 });
  const revoked = await script.post('/model/sessions', { user: 'alice@example.test' });
  await script.post('/model/sessions/revoke', { session: revoked.session });
  const cases = [
    ['unknown token', 'tss_no-such-session', 4001, 'error'],
    ['expired session', expired.session, 4002, 'session.expired'],
    ['revoked session', revoked.session, 4003, 'session.revoked'],
  ];
  for (const [name, token, code, frame] of cases) {
    await t.test(name, async () => {
      const c = await Client.open(server.urls.ws);
      c.send('hello', { session: token, device_id: idBytes(freshId()), user_seq: 0, client_version: '1', capabilities: [] }, 1);
      const f = await c.next(frame);
      assert.equal(f.r, 1);
      if (frame === 'error') assert.equal(f.d.code, 'UNAUTHORIZED');
      assert.equal(await c.closed, code);
    });
  }
});

test('a client older than the minimum version is refused with client_too_old and 4006', async (t) => {
  await script.post('/model/min-client-version', { version: '1.10.0' });
  try {
    for (const [version, refused] of [['1.9.9', true], ['1.10.0', false], ['1.10.1+dev', false], ['', true]]) {
      await t.test(version || '(empty)', async () => {
        const c = await Client.open(server.urls.ws);
        c.send('hello', { session: sessions.alice.session, device_id: idBytes(freshId()), user_seq: 0, client_version: version, capabilities: [] }, 1);
        if (refused) {
          const e = await c.next('error');
          assert.deepEqual([e.d.code, e.d.details.reason], ['VALIDATION_ERROR', 'client_too_old']);
          assert.equal(await c.closed, 4006);
        } else {
          await c.next('welcome');
          await c.close();
        }
      });
    }
  } finally {
    await script.post('/model/min-client-version', { version: null });
  }
});

test('an operation before hello is refused and closes with 4001', async () => {
  const c = await Client.open(server.urls.ws);
  c.send('ping', {}, 3);
  const e = await c.next('error');
  assert.equal(e.d.code, 'UNAUTHORIZED');
  assert.equal(await c.closed, 4001);
});

test('ping is answered by pong with the same request id; without one the pong has no r', async () => {
  const { c } = await connect('alice');
  c.send('ping', {}, 300);
  const p = await c.next('pong');
  assert.equal(p.r, 300);
  assert.equal(hex(p.raw), '83a174a4706f6e67a172cd012ca16480');
  c.send('ping', {});
  const q = await c.next('pong');
  assert.equal(hex(q.raw), '82a174a4706f6e67a16480');
  await c.close();
});

test('msg.send: ack to the sender first, the event to every member session, and into the REST page', async () => {
  const a = await connect('alice');
  const b = await connect('bob');
  const outsider = await connect('carol'); // not in "random"
  const cmid = freshId();
  a.c.send('msg.send', { channel: idBytes(channel('random')), client_msg_id: idBytes(cmid), body: 'hello random' }, 41);
  const ack = await a.c.next('msg.ack');
  assert.equal(ack.r, 41);
  assert.deepEqual(Object.keys(ack.d), ['channel', 'seq', 'id', 'created_at']);
  assert.equal(idText(ack.d.id), cmid);
  const evA = await a.c.next('channel.event');
  assert.ok(a.c.frames.indexOf(ack) < a.c.frames.indexOf(evA), 'the ack comes before the event');
  const evB = await b.c.next('channel.event');
  for (const ev of [evA, evB]) {
    assert.equal(ev.d.seq, ack.d.seq);
    assert.equal(ev.d.event.kind, 'message.new');
    const m = ev.d.event.data.message;
    assert.equal(m.body, 'hello random');
    assert.equal(idText(m.client_msg_id), cmid);
    assert.equal(idText(m.author_id), user('alice'));
    assert.equal(m.created_at, ack.d.created_at);
    assert.deepEqual(Object.keys(m), ['channel', 'seq', 'id', 'author_id', 'author_kind', 'author_name',
      'client_msg_id', 'body', 'attachments', 'reactions', 'pinned', 'created_at']);
  }
  // The same client_msg_id again is acknowledged with the same seq and makes no second message.
  a.c.send('msg.send', { channel: idBytes(channel('random')), client_msg_id: idBytes(cmid), body: 'hello random' }, 42);
  const again = await a.c.next('msg.ack', (f) => f.r === 42);
  assert.equal(again.d.seq, ack.d.seq);

  const page = await fetch(`${server.urls.api}/channels/${channel('random')}/messages?limit=5`, {
    headers: { authorization: `Bearer ${sessions.bob.session}` },
  }).then((r) => r.json());
  assert.equal(page.messages.at(-1).body, 'hello random');
  assert.equal(page.messages.at(-1).seq, ack.d.seq);
  assert.equal(outsider.c.frames.filter((f) => f.t === 'channel.event').length, 0);
  await Promise.all([a.c.close(), b.c.close(), outsider.c.close()]);
});

test('msg.send failures answer an error frame with the request id', async (t) => {
  const { c } = await connect('alice');
  const cases = [
    ['not a member', { channel: idBytes(channel('secret')), client_msg_id: idBytes(freshId()), body: 'x' }, 'NOT_A_MEMBER'],
    ['unknown channel', { channel: idBytes(freshId()), client_msg_id: idBytes(freshId()), body: 'x' }, 'NOT_FOUND'],
    ['body too large', { channel: idBytes(channel('general')), client_msg_id: idBytes(freshId()), body: 'x'.repeat(40001) }, 'MESSAGE_TOO_LARGE'],
    ['id as a number', { channel: 5, client_msg_id: idBytes(freshId()), body: 'x' }, 'VALIDATION_ERROR'],
    ['no such thread root', { channel: idBytes(channel('general')), client_msg_id: idBytes(freshId()), body: 'x', thread_root_seq: 9999 }, 'NOT_FOUND'],
  ];
  let r = 100;
  for (const [name, d, code] of cases) {
    await t.test(name, async () => {
      r += 1;
      c.send('msg.send', d, r);
      const e = await c.next('error', (f) => f.r === r);
      assert.equal(e.d.code, code);
      assert.equal(typeof e.d.message, 'string');
      // an id in the details travels as 16-byte binary like every other id
      if (e.d.details?.channel !== undefined) assert.equal(idText(e.d.details.channel), idText(d.channel));
    });
  }
  c.send('no.such.op', {}, 7);
  assert.equal((await c.next('error', (f) => f.r === 7)).d.code, 'VALIDATION_ERROR');
  await c.close();
});

test('a thread reply carries its root and raises the root reply count', async () => {
  const { c } = await connect('alice');
  c.send('msg.send', { channel: idBytes(channel('general')), client_msg_id: idBytes(freshId()), body: 'in thread', thread_root_seq: 10 }, 5);
  await c.next('msg.ack');
  const ev = await c.next('channel.event');
  assert.equal(ev.d.event.data.message.thread_root_seq, 10);
  const tp = await fetch(`${server.urls.api}/channels/${channel('general')}/threads/10?limit=200`, {
    headers: { authorization: `Bearer ${sessions.alice.session}` },
  }).then((res) => res.json());
  assert.equal(tp.root.reply_count, 4);
  assert.equal(tp.replies.at(-1).body, 'in thread');
  await c.close();
});

test('read is acknowledged and tells the user\'s sessions with a user event', async () => {
  const one = await connect('alice');
  const two = await connect('alice');
  one.c.send('read', { channel: idBytes(channel('general')), seq: 30 }, 77);
  const ack = await one.c.next('ack');
  assert.equal(ack.r, 77);
  const ue = await two.c.next('user.event');
  assert.equal(ue.d.event.kind, 'read');
  assert.equal(idText(ue.d.event.data.channel), channel('general'));
  assert.equal(ue.d.event.data.seq, 30);
  assert.equal(ue.d.event.data.mention_count, 0);
  // A later hello with an older user_seq gets the missed events; one beyond the server's asks for a resync.
  const late = await Client.open(server.urls.ws);
  const w = await late.hello(sessions.alice.session, ue.d.user_seq - 1);
  assert.equal(w.d.user_seq_now, ue.d.user_seq);
  const batch = await late.next('user.events');
  assert.deepEqual(batch.d.events.map((e) => e.user_seq), [ue.d.user_seq]);
  const ahead = await Client.open(server.urls.ws);
  ahead.send('hello', { session: sessions.alice.session, device_id: idBytes(freshId()), user_seq: 1e6, client_version: '1', capabilities: [] });
  assert.equal((await ahead.next('resync.required')).d.reason, 'user_seq_gone');
  await Promise.all([one.c.close(), two.c.close(), late.close(), ahead.close()]);
});

test('channel.events_since pages through the history with more until the end', async () => {
  const { c } = await connect('bob');
  const seen = [];
  let seq = 0;
  for (let r = 1; ; r++) {
    c.send('channel.events_since', { channel: idBytes(channel('general')), seq, limit: 10 }, r);
    const page = await c.next('channel.events', (f) => f.r === r);
    assert.equal(idText(page.d.channel), channel('general'));
    assert.ok(page.d.events.length <= 10);
    seen.push(...page.d.events.map((e) => e.seq));
    if (!page.d.more) break;
    seq = page.d.events.at(-1).seq;
  }
  const last = (await script.get('/model')).channels.find((ch) => ch.name === 'general').last_seq;
  assert.deepEqual(seen, Array.from({ length: last }, (_, i) => i + 1));
  // A reaction is an event of its own; replaying message.new shows the message as it was posted.
  c.send('reaction.add', { channel: idBytes(channel('general')), seq: 3, emoji: ':tada:' }, 500);
  const ack = await c.next('ack', (f) => f.r === 500);
  const ev = await c.next('channel.event', (f) => f.d.event.kind === 'reaction.add');
  assert.equal(ev.d.seq, ack.d.seq);
  assert.deepEqual(Object.keys(ev.d.event.data), ['msg_seq', 'emoji', 'user']);
  c.send('channel.events_since', { channel: idBytes(channel('general')), seq: 2, limit: 1 }, 501);
  const replay = await c.next('channel.events', (f) => f.r === 501);
  assert.equal(replay.d.more, true);
  assert.deepEqual(replay.d.events[0].event.data.message.reactions, []);
  await c.close();
});

test('typing goes to the other members only; presence.sub answers the list and follows changes', async () => {
  const a = await connect('alice');
  const b = await connect('bob');
  b.c.send('presence.sub', { users: [idBytes(user('alice')), idBytes(user('carol'))] }, 8);
  const list = await b.c.next('presence.list');
  assert.equal(list.r, 8);
  const states = Object.fromEntries(list.d.users.map((p) => [idText(p.user), p.state]));
  assert.equal(states[user('alice')], 'active');
  assert.equal(states[user('carol')], 'offline');
  a.c.send('typing', { channel: idBytes(channel('random')), thread_root_seq: 2 });
  const ty = await b.c.next('typing');
  assert.equal(idText(ty.d.user), user('alice'));
  assert.equal(ty.d.thread_root_seq, 2);
  const carol = await connect('carol');
  const p = await b.c.next('presence', (f) => idText(f.d.user) === user('carol'));
  assert.equal(p.d.state, 'active');
  assert.equal(a.c.frames.filter((f) => f.t === 'typing').length, 0);
  await Promise.all([a.c.close(), b.c.close(), carol.c.close()]);
});

test('msg.edit and msg.delete: acknowledged with the event seq; only the author may edit', async () => {
  const a = await connect('alice');
  const b = await connect('bob');
  a.c.send('msg.send', { channel: idBytes(channel('random')), client_msg_id: idBytes(freshId()), body: 'draft' }, 1);
  const { d: { seq } } = await a.c.next('msg.ack');
  a.c.send('msg.edit', { channel: idBytes(channel('random')), seq, body: 'final' }, 2);
  const ack = await a.c.next('ack', (f) => f.r === 2);
  const edit = await b.c.next('channel.event', (f) => f.d.event.kind === 'message.edit');
  assert.equal(edit.d.seq, ack.d.seq);
  assert.deepEqual(Object.keys(edit.d.event.data), ['msg_seq', 'body', 'attachments', 'edited_at']);
  assert.deepEqual([edit.d.event.data.msg_seq, edit.d.event.data.body], [seq, 'final']);
  b.c.send('msg.edit', { channel: idBytes(channel('random')), seq, body: 'hijack' }, 3);
  assert.equal((await b.c.next('error', (f) => f.r === 3)).d.code, 'FORBIDDEN');
  a.c.send('msg.delete', { channel: idBytes(channel('random')), seq }, 4);
  await a.c.next('ack', (f) => f.r === 4);
  const del = await b.c.next('channel.event', (f) => f.d.event.kind === 'message.delete');
  assert.equal(del.d.event.data.msg_seq, seq);
  assert.equal(typeof del.d.event.data.deleted_at, 'number');
  await Promise.all([a.c.close(), b.c.close()]);
});

test('auth.refresh takes a token of the test issuer for the same user only', async () => {
  const { token } = await script.post('/model/issuer-tokens', { user: 'alice@example.test' });
  const other = (await script.post('/model/issuer-tokens', { user: 'bob@example.test' })).token;
  const { c } = await connect('alice');
  c.send('auth.refresh', { token }, 61);
  const ok = await c.next('auth.refreshed');
  assert.equal(ok.r, 61);
  assert.ok(ok.d.refresh_deadline > Date.now() * 1000);
  c.send('auth.refresh', { token: other }, 62);
  assert.equal((await c.next('error', (f) => f.r === 62)).d.code, 'UNAUTHORIZED');
  await c.close();
});

test('mentions raise the member\'s mention count and send mention.new', async (t) => {
  const cases = [
    ['direct', () => `hi <@${user('bob')}>`, 'bob', 'direct'],
    ['here', () => 'look <!here>', 'carol', 'channel'],
  ];
  for (const [name, body, who, kind] of cases) {
    await t.test(name, async () => {
      const target = await connect(who);
      const a = await connect('alice');
      a.c.send('msg.send', { channel: idBytes(channel('general')), client_msg_id: idBytes(freshId()), body: body() }, 1);
      const { d: ack } = await a.c.next('msg.ack');
      const ev = await target.c.next('user.event', (f) => f.d.event.kind === 'mention.new');
      assert.deepEqual(ev.d.event.data.kind, kind);
      assert.equal(ev.d.event.data.seq, ack.seq);
      assert.equal(a.c.frames.filter((f) => f.t === 'user.event').length, 0, 'the author is not mentioned');
      const again = await Client.open(server.urls.ws);
      await again.hello(sessions[who].session);
      const row = again.frames.find((f) => f.t === 'channels.state').d.channels.find(([id]) => idText(id) === channel('general'));
      assert.ok(row[3] >= 1);
      await Promise.all([target.c.close(), a.c.close(), again.close()]);
    });
  }
});

test('joining, updating and leaving a channel reach the members and the user', async () => {
  const carol = await connect('carol');
  const bob = await connect('bob');
  await script.post('/model/members', { channel: 'random', user: 'carol@example.test' });
  const joined = await carol.c.next('user.event', (f) => f.d.event.kind === 'channel.joined');
  assert.deepEqual(Object.keys(joined.d.event.data), ['channel', 'membership']);
  assert.equal(joined.d.event.data.channel.name, 'random');
  assert.equal(joined.d.event.data.membership.joined_seq, joined.d.event.data.channel.last_seq);
  const mj = await bob.c.next('channel.event', (f) => f.d.event.kind === 'member.join');
  assert.equal(idText(mj.d.event.data.user), user('carol'));

  await script.post('/model/channels/update', { channel: 'random', topic: 'new topic', by: 'bob@example.test' });
  const upd = await carol.c.next('channel.event', (f) => f.d.event.kind === 'channel.update');
  assert.equal(upd.d.event.data.channel.topic, 'new topic');
  assert.equal((await carol.c.next('user.event', (f) => f.d.event.kind === 'channel.updated')).d.event.data.channel.topic, 'new topic');

  await script.post('/model/members/remove', { channel: 'random', user: 'carol@example.test', by: 'bob@example.test' });
  const left = await carol.c.next('user.event', (f) => f.d.event.kind === 'channel.left');
  assert.equal(left.d.event.data.reason, 'removed');
  const ml = await bob.c.next('channel.event', (f) => f.d.event.kind === 'member.leave');
  assert.equal(idText(ml.d.event.data.removed_by), user('bob'));
  // the joined event replays with the membership it had, though carol has left since
  const late = await Client.open(server.urls.ws);
  await late.hello(sessions.carol.session, joined.d.user_seq - 1);
  const batch = await late.next('user.events');
  assert.equal(batch.d.events[0].event.kind, 'channel.joined');
  await Promise.all([carol.c.close(), bob.c.close(), late.close()]);
});

test('channel state of many channels comes in several frames, more set on all but the last', async () => {
  const m = server.model; // the organisation itself: 600 extra channels for carol
  for (let i = 0; i < 600; i++) {
    const ch = m.addChannel({ id: freshId(), kind: 'public', name: `bulk-${i}` });
    m.addMember(ch.id, user('carol'));
  }
  const c = await Client.open(server.urls.ws);
  c.send('hello', { session: sessions.carol.session, device_id: idBytes(freshId()), user_seq: 0, client_version: '1', capabilities: [] });
  const frames = [];
  for (;;) {
    const st = await c.next('channels.state');
    frames.push(st);
    if (!st.d.more) break;
  }
  assert.ok(frames.length >= 2);
  assert.ok(frames.every((f) => f.raw.length <= 65536));
  const ids = frames.flatMap((f) => f.d.channels.map(([id]) => idText(id)));
  assert.equal(new Set(ids).size, ids.length);
  assert.equal(ids.length, [...m.channels.values()].filter((ch) => ch.members.has(user('carol'))).length);
  await c.close();
});

test('malformed client messages close the connection and leave the server running', async (t) => {
  const deep = Buffer.concat([Buffer.from('83a174a474797065a164', 'hex'), Buffer.alloc(60000, 0x91), Buffer.from([0xc0]), Buffer.from('a172', 'hex'), Buffer.from([1])]);
  const cases = [
    ['not MessagePack', Buffer.from([0xc1]), 1007],
    ['no type', Buffer.from('81a16480', 'hex'), 1007],
    ['60,000 nested arrays', deep, null],
    ['over 65,536 bytes', Buffer.alloc(65537, 0), 1009],
  ];
  for (const [name, bytes, code] of cases) {
    await t.test(name, async () => {
      const { c } = await connect('alice');
      c.sendBytes(bytes);
      const closed = await Promise.race([c.closed, c.next('error').then(() => 'error frame')]);
      if (code !== null) assert.equal(closed, code);
      await c.close();
    });
  }
  const { c } = await connect('bob');
  c.send('ping', {}, 1);
  assert.equal((await c.next('pong')).r, 1);
  await c.close();
});
