// The REST API: sign-in with a test issuer token, the signed-in user, the directory, channels,
// message and thread pages, members, and the error envelope of every failure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../src/server.js';
import { api, scripted } from './client.js';

let server;
let base;
let script;
let model;
let token; // alice's session credential

const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6})?Z$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

before(async () => {
  server = await startServer({ seedName: 'small', issuerTokens: [{ token: 'issuer-token-alice', user: 'alice@example.test' }] });
  base = server.urls.api;
  script = scripted(server.urls.script);
  model = await script.get('/model');
  token = (await script.post('/model/sessions', { user: 'alice@example.test' })).session;
});
after(() => server.close());

const channel = (name) => model.channels.find((c) => c.name === name).id;

function assertEnvelope(res, status, code) {
  assert.equal(res.status, status);
  assert.match(res.headers.get('content-type'), /^application\/json/);
  assert.deepEqual(Object.keys(res.body), ['error']);
  assert.equal(res.body.error.code, code);
  assert.equal(typeof res.body.error.message, 'string');
  assert.match(res.body.error.request_id, /^req-\d+$/);
}

test('POST /auth/session turns a test issuer token into a session that REST and the live session accept', async () => {
  const device = { name: 'Tressavo on test', platform: 'linux', client_version: '0.1.0' };
  const res = await api(base, '/auth/session', { method: 'POST', token: 'issuer-token-alice', body: { issuer: 'https://issuer.test', device } });
  assert.equal(res.status, 200);
  assert.deepEqual(Object.keys(res.body), ['session', 'device_id', 'user_id', 'company', 'refresh_deadline']);
  assert.match(res.body.device_id, UUID);
  assert.match(res.body.refresh_deadline, RFC3339);
  assert.equal(res.body.company.slug, 'tressavo-test');
  const me = await api(base, '/me', { token: res.body.session });
  assert.equal(me.status, 200);
  assert.equal(me.body.device_id, res.body.device_id);

  const refused = [
    ['no bearer', undefined, { issuer: 'x', device }, 401, 'UNAUTHORIZED'],
    ['unknown issuer token', 'issuer-token-nobody', { issuer: 'x', device }, 401, 'UNAUTHORIZED'],
    ['no device', 'issuer-token-alice', { issuer: 'x' }, 400, 'VALIDATION_ERROR'],
  ];
  for (const [name, t, body, status, code] of refused) {
    const r = await api(base, '/auth/session', { method: 'POST', token: t, body });
    assertEnvelope(r, status, code, name);
  }
});

test('GET /me: the user, company, prefs, device and refresh deadline in declaration order', async () => {
  const res = await api(base, '/me', { token });
  assert.equal(res.status, 200);
  assert.deepEqual(Object.keys(res.body), ['user', 'company', 'prefs', 'device_id', 'refresh_deadline']);
  assert.deepEqual(Object.keys(res.body.user), ['id', 'display_name', 'email', 'role', 'status', 'timezone', 'enabled']);
  assert.equal(res.body.user.email, 'alice@example.test');
  assert.deepEqual(res.body.user.status, { text: 'Reviewing', emoji: '👀' });
  assert.deepEqual(res.body.prefs, { keywords: [], mail_digest: false });
});

test('every failure is the error envelope', async (t) => {
  const cases = [
    ['no token', '/me', {}, 401, 'UNAUTHORIZED'],
    ['unknown token', '/me', { token: 'nope' }, 401, 'UNAUTHORIZED'],
    ['unknown path', '/nowhere', { token }, 404, 'NOT_FOUND'],
    ['unknown user', '/users/00000000-0000-7000-8000-000000000000', { token }, 404, 'NOT_FOUND'],
    ['private channel of others', `/channels/${channel('secret')}`, { token }, 404, 'NOT_FOUND'],
    ['bad limit', `/channels/${channel('general')}/messages?limit=ten`, { token }, 400, 'VALIDATION_ERROR'],
    ['wrong method', '/me', { token, method: 'DELETE' }, 405, 'VALIDATION_ERROR'],
  ];
  for (const [name, path, opts, status, code] of cases) {
    await t.test(name, async () => assertEnvelope(await api(base, path, opts), status, code));
  }
  const expired = (await script.post('/model/sessions', { user: 'bob@example.test', lifetime_ms: 0 })).session;
  assertEnvelope(await api(base, '/me', { token: expired }), 401, 'SESSION_EXPIRED');
});

test('GET /users pages with a cursor, and filters with q', async () => {
  const first = await api(base, '/users?limit=2', { token });
  assert.equal(first.body.users.length, 2);
  assert.equal(typeof first.body.next_cursor, 'string');
  const second = await api(base, `/users?limit=2&cursor=${first.body.next_cursor}`, { token });
  assert.equal(second.body.users.length, 1);
  assert.equal(second.body.next_cursor, undefined);
  const all = [...first.body.users, ...second.body.users].map((u) => u.email).sort();
  assert.deepEqual(all, ['alice@example.test', 'bob@example.test', 'carol@example.test']);
  const q = await api(base, '/users?limit=10&q=CAROL', { token });
  assert.deepEqual(q.body.users.map((u) => u.role), ['guest']);
  const one = await api(base, `/users/${q.body.users[0].id}`, { token });
  assert.equal(one.body.avatar_url, '/avatars/carol.png');
});

test('GET /channels lists the user\'s channels with memberships; ids= picks some; one channel is a view', async () => {
  const all = await api(base, '/channels', { token });
  const names = all.body.channels.map((c) => c.channel.name ?? c.channel.kind).sort();
  assert.deepEqual(names, ['dm', 'general', 'random']);
  const general = all.body.channels.find((c) => c.channel.name === 'general');
  assert.deepEqual(Object.keys(general.channel), ['id', 'kind', 'name', 'topic', 'created_by', 'created_at', 'member_count', 'has_guests', 'last_seq']);
  assert.match(general.channel.created_at, RFC3339);
  assert.equal(general.membership.last_read_seq, 28);
  assert.equal(general.membership.role, 'manager');
  const some = await api(base, `/channels?ids=${channel('random')},${channel('secret')}`, { token });
  assert.deepEqual(some.body.channels.map((c) => c.channel.name), ['random']);
  const view = await api(base, `/channels/${channel('general')}`, { token });
  assert.equal(view.body.channel.members.length, 3);
  assert.equal(view.body.membership.notify, 'all');
});

test('message pages: latest, before and after, with the has_more flags', async (t) => {
  const path = (q) => `/channels/${channel('general')}/messages?${q}`;
  const cases = [
    ['latest', 'limit=5', [29, 30, 31, 32, 33], true, false],
    ['before', 'limit=3&before=10', [7, 8, 9], true, true],
    ['from the start', 'limit=3&before=3', [1, 2], false, true],
    ['after', 'limit=3&after=30', [31, 32, 33], true, false],
    ['before wins over after', 'limit=2&before=5&after=1', [3, 4], true, true],
    ['limit capped at 200', 'limit=500', Array.from({ length: 33 }, (_, i) => i + 1), false, false],
  ];
  for (const [name, q, seqs, before, afterFlag] of cases) {
    await t.test(name, async () => {
      const res = await api(base, path(q), { token });
      assert.equal(res.status, 200);
      assert.deepEqual(res.body.messages.map((m) => m.seq), seqs);
      assert.equal(res.body.has_more_before, before);
      assert.equal(res.body.has_more_after, afterFlag);
    });
  }
  const page = await api(base, path('limit=50'), { token });
  const m5 = page.body.messages.find((m) => m.seq === 5);
  assert.deepEqual(m5.reactions, [{ emoji: '👍', count: 2, users: m5.reactions[0].users }]);
  assert.equal(page.body.messages.find((m) => m.seq === 7).pinned, true);
  assert.equal(page.body.messages.find((m) => m.seq === 10).reply_count, 3);
});

test('thread pages and member pages', async () => {
  const th = await api(base, `/channels/${channel('general')}/threads/10?limit=2`, { token });
  assert.equal(th.body.root.seq, 10);
  assert.deepEqual(th.body.replies.map((m) => m.thread_root_seq), [10, 10]);
  assert.equal(th.body.has_more, true);
  const rest = await api(base, `/channels/${channel('general')}/threads/10?limit=200&after=${th.body.replies[1].seq}`, { token });
  assert.equal(rest.body.replies.length, 1);
  assert.equal(rest.body.has_more, false);

  const mem = await api(base, `/channels/${channel('general')}/members?limit=2`, { token });
  assert.equal(mem.body.members.length, 2);
  assert.deepEqual(Object.keys(mem.body.members[0]), ['user', 'role', 'joined_at']);
  assert.deepEqual(mem.body.users.map((u) => u.id), mem.body.members.map((m) => m.user));
  const more = await api(base, `/channels/${channel('general')}/members?limit=2&cursor=${mem.body.next_cursor}`, { token });
  assert.equal(more.body.members.length, 1);
  assert.equal(more.body.next_cursor, undefined);
});

test('GET /threads lists the threads the user wrote in; GET /saved starts empty', async () => {
  const bob = (await script.post('/model/sessions', { user: 'bob@example.test' })).session;
  const th = await api(base, '/threads?limit=200', { token: bob });
  assert.equal(th.status, 200);
  const t10 = th.body.threads.find((x) => x.root_seq === 10);
  assert.ok(t10, 'bob wrote a reply to message 10');
  assert.deepEqual(Object.keys(t10), ['channel', 'root_seq', 'last_read_seq', 'reply_count', 'last_reply_at']);
  assert.match(t10.last_reply_at, RFC3339);
  assert.deepEqual((await api(base, '/saved?limit=200', { token })).body, { items: [] });
});

test('POST /channels creates channels and conversations; a second dm with the same person is the first', async (t) => {
  const id = (email) => model.users.find((u) => u.email === email).id;
  const create = (body) => api(base, '/channels', { method: 'POST', token, body });
  const made = await create({ kind: 'private', name: 'plans', topic: 'q3', members: [id('bob@example.test')] });
  assert.equal(made.status, 200);
  assert.deepEqual(Object.keys(made.body), ['channel', 'membership']);
  assert.deepEqual([made.body.channel.kind, made.body.channel.name, made.body.channel.member_count], ['private', 'plans', 2]);
  assert.equal(made.body.membership.role, 'manager');
  const dm1 = await create({ kind: 'dm', members: [id('carol@example.test')] });
  const dm2 = await create({ kind: 'dm', members: [id('carol@example.test')] });
  assert.equal(dm1.body.channel.id, dm2.body.channel.id);
  const refused = [
    ['name taken', { kind: 'public', name: 'general' }, 409, 'NAME_TAKEN'],
    ['no name', { kind: 'public' }, 400, 'VALIDATION_ERROR'],
    ['dm of two others', { kind: 'dm', members: [id('bob@example.test'), id('carol@example.test')] }, 400, 'VALIDATION_ERROR'],
    ['group of one other', { kind: 'group', members: [id('bob@example.test')] }, 400, 'VALIDATION_ERROR'],
    ['unknown kind', { kind: 'room', name: 'x' }, 400, 'VALIDATION_ERROR'],
    ['unknown member', { kind: 'private', name: 'y', members: ['00000000-0000-7000-8000-000000000000'] }, 404, 'NOT_FOUND'],
    ['name not normalized', { kind: 'public', name: '#Plans' }, 400, 'VALIDATION_ERROR'],
    ['name with a space', { kind: 'public', name: 'two words' }, 400, 'VALIDATION_ERROR'],
    ['name of 81 bytes', { kind: 'private', name: 'n'.repeat(81) }, 400, 'VALIDATION_ERROR'],
    ['topic of 251 characters', { kind: 'public', name: 'long-topic', topic: 't'.repeat(251) }, 400, 'VALIDATION_ERROR'],
    ['topic with a line break', { kind: 'public', name: 'broken-topic', topic: 'a\nb' }, 400, 'VALIDATION_ERROR'],
  ];
  for (const [name, body, status, code] of refused) {
    await t.test(name, async () => assertEnvelope(await create(body), status, code));
  }
  await t.test('a guest makes no channel, but may open a conversation', async () => {
    const guest = (await script.post('/model/sessions', { user: 'carol@example.test' })).session;
    const asGuest = (body) => api(base, '/channels', { method: 'POST', token: guest, body });
    assertEnvelope(await asGuest({ kind: 'public', name: 'guest-room' }), 403, 'FORBIDDEN');
    assert.equal((await asGuest({ kind: 'dm', members: [id('bob@example.test')] })).status, 200);
  });
});

test('DELETE /channels/{id}/members/{user}: leaving, removing as manager, refused otherwise', async () => {
  const id = (email) => model.users.find((u) => u.email === email).id;
  const bob = (await script.post('/model/sessions', { user: 'bob@example.test' })).session;
  const carol = (await script.post('/model/sessions', { user: 'carol@example.test' })).session; // a guest, no manager
  const ch = (await api(base, '/channels', { method: 'POST', token, body: { kind: 'public', name: 'temp', members: [id('bob@example.test'), id('carol@example.test')] } })).body.channel.id;
  const del = (user, t) => api(base, `/channels/${ch}/members/${id(user)}`, { method: 'DELETE', token: t });
  assertEnvelope(await del('bob@example.test', carol), 403, 'FORBIDDEN');
  assert.equal((await del('carol@example.test', token)).status, 204);
  assert.equal((await del('bob@example.test', bob)).status, 204);
  assertEnvelope(await del('bob@example.test', bob), 403, 'NOT_A_MEMBER');
  const view = await api(base, `/channels/${ch}`, { token });
  assert.deepEqual(view.body.channel.members, [id('alice@example.test')]);
});
