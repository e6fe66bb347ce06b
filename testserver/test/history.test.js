// What the server says about the past: guests in a channel follow the membership, a revocation
// keeps its wipe for a device that comes back later, the event log is never rewritten, and every
// reply (scripted ones too) carries its request id.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../src/server.js';
import { Client, scripted, api, idBytes, idText, freshId } from './client.js';

let server;
let script;
let model;
let alice;

before(async () => {
  server = await startServer({ seedName: 'small' });
  script = scripted(server.urls.script);
  model = await script.get('/model');
  alice = (await script.post('/model/sessions', { user: 'alice@example.test' })).session;
});
after(() => server.close());

const channel = (name) => model.channels.find((c) => c.name === name).id;

async function connect(session) {
  const c = await Client.open(server.urls.ws);
  await c.hello(session);
  return c;
}

async function eventsSince(c, name, seq, limit, r) {
  c.send('channel.events_since', { channel: idBytes(channel(name)), seq, limit }, r);
  return (await c.next('channel.events', (f) => f.r === r)).d.events;
}

test('has_guests follows the members: true with a guest among them, and turns on when one joins', async () => {
  const guests = async (name) => (await api(server.urls.api, `/channels/${channel(name)}`, { token: alice })).body.channel.has_guests;
  assert.equal(await guests('general'), true); // carol is a guest
  assert.equal(await guests('random'), false);
  const c = await connect(alice);
  await script.post('/model/members', { channel: 'random', user: 'carol@example.test' });
  const joined = await c.next('channel.event', (f) => f.d.event.kind === 'member.join');
  assert.equal(idText(joined.d.event.data.user), model.users.find((u) => u.email === 'carol@example.test').id);
  assert.equal(await guests('random'), true);
  const listed = (await api(server.urls.api, '/channels', { token: alice })).body.channels;
  assert.equal(listed.find((x) => x.channel.id === channel('random')).channel.has_guests, true);
  await script.post('/model/members/remove', { channel: 'random', user: 'carol@example.test' });
  assert.equal(await guests('random'), false);
  await c.close();
});

test('a revocation with wipe is told with wipe to a later hello and to REST, and a later plain one keeps it', async (t) => {
  for (const [name, revokes, wipe] of [
    ['wipe', [true], true],
    ['no wipe', [false], false],
    ['wipe, then revoked again without', [true, false], true],
  ]) {
    await t.test(name, async () => {
      const { session } = await script.post('/model/sessions', { user: 'bob@example.test' });
      for (const w of revokes) await script.post('/model/sessions/revoke', { session, wipe: w });
      const c = await Client.open(server.urls.ws);
      c.send('hello', { session, device_id: idBytes(freshId()), user_seq: 0, client_version: '1', capabilities: [] }, 1);
      assert.deepEqual((await c.next('session.revoked')).d, { wipe });
      assert.equal(await c.closed, 4003);
      const res = await api(server.urls.api, '/me', { token: session });
      assert.equal(res.status, 401);
      assert.equal(res.body.error.code, 'SESSION_REVOKED');
      assert.equal(res.body.error.details.wipe, wipe);
    });
  }
});

test('the log is append-only: a replayed message.new shows the message as it was posted', async () => {
  const c = await connect(alice);
  c.send('msg.send', { channel: idBytes(channel('random')), client_msg_id: idBytes(freshId()), body: 'first draft' }, 1);
  const { d: { seq } } = await c.next('msg.ack');
  c.send('msg.edit', { channel: idBytes(channel('random')), seq, body: 'second draft' }, 2);
  await c.next('ack', (f) => f.r === 2);
  c.send('reaction.add', { channel: idBytes(channel('random')), seq, emoji: ':eyes:' }, 3);
  await c.next('ack', (f) => f.r === 3);
  c.send('msg.edit', { channel: idBytes(channel('random')), seq, body: 'final' }, 4);
  await c.next('ack', (f) => f.r === 4);

  const events = await eventsSince(c, 'random', seq - 1, 10, 5);
  assert.deepEqual(events.map((e) => e.event.kind), ['message.new', 'message.edit', 'reaction.add', 'message.edit']);
  const posted = events[0].event.data.message;
  assert.equal(posted.body, 'first draft');
  assert.deepEqual(posted.reactions, []);
  assert.equal(posted.edited_at, undefined);
  assert.deepEqual(events.filter((e) => e.event.kind === 'message.edit').map((e) => e.event.data.body), ['second draft', 'final']);
  // The current state is what the events make of it.
  const page = await api(server.urls.api, `/channels/${channel('random')}/messages?after=${seq - 1}`, { token: alice });
  const now = page.body.messages[0];
  assert.equal(now.body, 'final');
  assert.deepEqual(now.reactions.map((r) => r.emoji), [':eyes:']);
  assert.ok(now.edited_at);
  await c.close();
});

test('the seed makes its reactions and pins by events; its messages are posted plain', async () => {
  const c = await connect(alice);
  const events = await eventsSince(c, 'general', 0, 200, 1);
  for (const e of events.filter((x) => x.event.kind === 'message.new')) {
    const m = e.event.data.message;
    assert.deepEqual([m.reactions, m.pinned, m.edited_at, m.reply_count], [[], false, undefined, undefined], `seq ${e.seq}`);
  }
  const made = events.filter((e) => e.event.kind !== 'message.new').map((e) => [e.event.kind, e.event.data.msg_seq]);
  assert.deepEqual(made, [['reaction.add', 5], ['reaction.add', 5], ['pin.add', 7]]);
  await c.close();
});

test('scripted replies carry x-request-id like the server\'s own, matching the recorded request', async (t) => {
  for (const reply of [
    { kind: 'reply', status: 200, json: { ok: true } },
    { kind: 'reply', status: 204 },
    { kind: 'error', status: 503, code: 'UPSTREAM_UNAVAILABLE' },
    { kind: 'rate_limited', retry_after_ms: 10 },
    { kind: 'html', status: 502 },
    { kind: 'oversized', size: 64 },
  ]) {
    await t.test(`${reply.kind} ${reply.status ?? ''}`, async () => {
      await script.post('/rest/next', reply);
      const res = await api(server.urls.api, '/me', { token: alice });
      const id = res.headers.get('x-request-id');
      assert.match(id ?? '', /^req-\d+$/);
      const { requests } = await script.get('/requests');
      assert.equal(requests.at(-1).request_id, id);
      if (reply.kind === 'error' || reply.kind === 'rate_limited') assert.equal(res.body.error.request_id, id);
    });
  }
});

test('the seed\'s avatar and logo paths answer a picture to a signed-in caller', async (t) => {
  const carol = (await api(server.urls.api, '/users', { token: alice })).body.users.find((u) => u.email === 'carol@example.test');
  assert.equal(carol.avatar_url, '/avatars/carol.png');
  for (const [name, token, status, type] of [
    ['signed in', alice, 200, 'image/png'],
    ['without a token', undefined, 401, 'application/json'],
  ]) {
    await t.test(name, async () => {
      const res = await fetch(`${server.urls.base}${carol.avatar_url}`, { headers: token ? { authorization: `Bearer ${token}` } : {} });
      assert.equal(res.status, status);
      assert.equal(res.headers.get('content-type'), type);
      assert.ok(res.headers.get('x-request-id'));
      const body = Buffer.from(await res.arrayBuffer());
      if (status === 200) assert.equal(body.subarray(1, 4).toString(), 'PNG');
    });
  }
});

test('a close without a status code can be scripted', async () => {
  const c = await connect(alice);
  const sessions = await script.get('/ws/sessions');
  const mine = sessions.sessions.at(-1);
  await script.post(`/ws/sessions/${mine.id}/close`, { code: null });
  assert.equal(await c.closed, 1005); // "no status received"
});
