// Changes to channels over REST: settings, archiving, joining and leaving, adding people, pins
// and card presses, with the rights they need, the error form and what the other sessions hear.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../src/server.js';
import { Client, scripted, api, idText } from './client.js';

let server;
let base;
let script;
let model;
let tokens;

// Each test gets its own server with the small seed (hooks would run again for every subtest).
async function fresh(t) {
  server = await startServer({ seedName: 'small' });
  t.after(() => server.close());
  base = server.urls.api;
  script = scripted(server.urls.script);
  model = await script.get('/model');
  tokens = {};
  for (const who of ['alice', 'bob', 'carol']) tokens[who] = (await script.post('/model/sessions', { user: `${who}@example.test` })).session;
}

const channel = (name) => model.channels.find((c) => c.name === name).id;
const dm = () => model.channels.find((c) => c.kind === 'dm').id;
const userId = (who) => model.users.find((u) => u.email === `${who}@example.test`).id;
const call = (who, method, path, body) => api(base, path, { token: tokens[who], method, body });
const lastSeq = async (id) => (await script.get(`/model/channels/${id}/record`)).last_seq;

async function connect(who) {
  const c = await Client.open(server.urls.ws);
  await c.hello(tokens[who]);
  return c;
}

// A failure in the server's error form: status, code and (when given) the field it names.
function assertError(res, status, code, field) {
  assert.equal(res.status, status, JSON.stringify(res.body));
  assert.equal(res.body.error.code, code);
  assert.ok(res.body.error.request_id);
  if (field !== undefined) assert.equal(res.body.error.details?.field ?? res.body.error.details?.reason, field);
}

test('PATCH checks every member of the body and changes only what it names', async (t) => {
  await fresh(t);
  const cases = [
    ['empty object', {}, 204, {}],
    ['name', { name: 'town-square' }, 204, { name: 'town-square' }],
    ['name of 80 bytes', { name: 'a'.repeat(80) }, 204, { name: 'a'.repeat(80) }],
    ['name of 81 bytes', { name: 'a'.repeat(81) }, 400, 'name'],
    ['name with a number sign', { name: '#general2' }, 400, 'name'],
    ['name in capitals', { name: 'General2' }, 400, 'name'],
    ['name with a space', { name: 'two words' }, 400, 'name'],
    ['name starting with a dash', { name: '-x' }, 400, 'name'],
    ['empty name', { name: '' }, 400, 'name'],
    ['name of another channel', { name: 'random' }, 409, 'NAME_TAKEN'],
    ['back to the first name', { name: 'general' }, 204, { name: 'general' }],
    ['topic', { topic: 'Planning' }, 204, { topic: 'Planning' }],
    ['empty topic removes it', { topic: '' }, 204, { topic: undefined }],
    ['topic of 250 characters', { topic: 'é'.repeat(250) }, 204, { topic: 'é'.repeat(250) }],
    ['topic of 251 characters', { topic: 'x'.repeat(251) }, 400, 'topic'],
    ['topic with a control character', { topic: 'bell\u0007' }, 400, 'topic'],
    ['topic with a C1 character', { topic: 'x\u0085' }, 400, 'topic'],
    ['private true', { private: true }, 204, { kind: 'private' }],
    ['private false', { private: false }, 204, { kind: 'public' }],
    ['private not a boolean', { private: 'yes' }, 400, 'private'],
    ['retention', { retention_days: 30 }, 204, { retention_days: 30 }],
    ['retention of zero days', { retention_days: 0 }, 400, 'retention_days'],
    ['null members leave things alone', { name: null, topic: null, private: null }, 204, {}],
    ['a list for a body', [1], 400, 'body'],
  ];
  for (const [name, body, status, want] of cases) {
    await t.test(name, async () => {
      const before = (await call('alice', 'GET', `/channels/${channel('general')}`)).body.channel;
      const res = await call('alice', 'PATCH', `/channels/${channel('general')}`, body);
      const after = (await call('alice', 'GET', `/channels/${channel('general')}`)).body.channel;
      if (status === 204) {
        assert.equal(res.status, 204, JSON.stringify(res.body));
        assert.deepEqual(after, JSON.parse(JSON.stringify({ ...before, ...want, last_seq: after.last_seq })));
      } else {
        assertError(res, status, status === 409 ? want : 'VALIDATION_ERROR', status === 409 ? 'name' : want);
        assert.deepEqual(after, before);
      }
    });
  }
});

test('a channel change reaches the members as channel.update and channel.updated; no change tells nobody', async (t) => {
  await fresh(t);
  const bob = await connect('bob');
  const id = channel('general');
  const seq = await lastSeq(id);
  assert.equal((await call('alice', 'PATCH', `/channels/${id}`, { topic: 'Everything' })).status, 204); // the topic it has
  assert.equal(await lastSeq(id), seq);
  assert.equal((await call('alice', 'PATCH', `/channels/${id}`, { name: 'all-hands', private: true })).status, 204);
  const ev = await bob.next('channel.event', (f) => f.d.event.kind === 'channel.update');
  assert.deepEqual([ev.d.seq, ev.d.event.data.channel.name, ev.d.event.data.channel.kind], [seq + 1, 'all-hands', 'private']);
  assert.equal(idText(ev.d.actor), userId('alice'));
  const upd = await bob.next('user.event', (f) => f.d.event.kind === 'channel.updated');
  assert.equal(upd.d.event.data.channel.name, 'all-hands');
  await bob.close();
});

test('settings and archiving are for channel managers, owners and admins; guests and plain members are refused', async (t) => {
  await fresh(t);
  await script.post('/model/users/role', { user: 'bob@example.test', role: 'member' });
  const cases = [
    ['guest member', 'carol', 'PATCH', channel('general'), { topic: 'x' }, 403, 'FORBIDDEN'],
    ['guest archiving', 'carol', 'POST', `${channel('general')}/archive`, undefined, 403, 'FORBIDDEN'],
    ['plain member', 'bob', 'PATCH', channel('general'), { topic: 'x' }, 403, 'FORBIDDEN'],
    ['plain member archiving', 'bob', 'POST', `${channel('general')}/archive`, undefined, 403, 'FORBIDDEN'],
    ['owner outside a private channel', 'alice', 'PATCH', channel('secret'), { topic: 'x' }, 404, 'NOT_FOUND'],
    ['owner outside a public channel', 'alice', 'PATCH', channel('random'), { topic: 'ok' }, 204],
    ['unknown channel', 'alice', 'PATCH', '0190f000-0000-7000-8000-00000000dead', {}, 404, 'NOT_FOUND'],
    ['bad channel id', 'alice', 'POST', 'nonsense/archive', undefined, 404, 'NOT_FOUND'],
  ];
  await call('alice', 'POST', `/channels/${channel('random')}/leave`);
  for (const [name, who, method, path, body, status, code] of cases) {
    await t.test(name, async () => {
      const res = await call(who, method, `/channels/${path}`, body);
      if (status === 204) assert.equal(res.status, 204, JSON.stringify(res.body));
      else assertError(res, status, code);
    });
  }
  // a channel manager who is a plain member of the organisation may
  await call('alice', 'PUT', `/channels/${channel('general')}/members/${userId('bob')}/role`, { role: 'manager' });
  assert.equal((await call('bob', 'PATCH', `/channels/${channel('general')}`, { topic: 'By bob' })).status, 204);
});

test('archiving and bringing back: once each, refused changes while archived', async (t) => {
  await fresh(t);
  const bob = await connect('bob');
  const id = channel('random');
  const path = `/channels/${id}`;
  assert.equal((await call('alice', 'POST', `${path}/archive`)).status, 204);
  const ev = await bob.next('channel.event', (f) => f.d.event.kind === 'channel.update');
  assert.ok(ev.d.event.data.channel.archived_at);
  assert.ok((await call('alice', 'GET', path)).body.channel.archived_at);
  const seq = await lastSeq(id);
  assert.equal((await call('alice', 'POST', `${path}/archive`)).status, 204);
  assert.equal(await lastSeq(id), seq, 'archiving twice adds no event');
  assertError(await call('alice', 'PATCH', path, { topic: 'x' }), 409, 'CHANNEL_ARCHIVED');
  assertError(await call('alice', 'PUT', `${path}/pins/1`), 409, 'CHANNEL_ARCHIVED');
  assertError(await call('alice', 'POST', `${path}/members`, { users: [userId('carol')] }), 409, 'CHANNEL_ARCHIVED');
  assert.equal((await call('alice', 'POST', `${path}/leave`)).status, 204);
  assertError(await call('alice', 'POST', `${path}/join`), 409, 'CHANNEL_ARCHIVED');
  assert.equal((await call('bob', 'POST', `${path}/unarchive`)).status, 204);
  const back = await bob.next('channel.event', (f) => f.d.event.kind === 'channel.update' && f.d.seq > seq);
  assert.equal(back.d.event.data.channel.archived_at, undefined);
  assert.equal((await call('bob', 'GET', path)).body.channel.archived_at, undefined);
  await bob.close();
});

test('leaving and joining again are heard by the channel and by the user', async (t) => {
  await fresh(t);
  const alice = await connect('alice');
  const bob = await connect('bob');
  const id = channel('random');
  assert.equal((await call('alice', 'POST', `/channels/${id}/leave`)).status, 204);
  const leave = await bob.next('channel.event', (f) => f.d.event.kind === 'member.leave');
  assert.equal(idText(leave.d.event.data.user), userId('alice'));
  const left = await alice.next('user.event', (f) => f.d.event.kind === 'channel.left');
  assert.equal(left.d.event.data.reason, 'left');
  assertError(await call('alice', 'POST', `/channels/${id}/leave`), 403, 'NOT_A_MEMBER');

  const joined = await call('alice', 'POST', `/channels/${id}/join`);
  assert.equal(joined.status, 200);
  assert.equal(joined.body.channel.id, id);
  assert.equal(joined.body.membership.role, 'member');
  assert.equal(joined.body.channel.member_count, 2);
  const join = await bob.next('channel.event', (f) => f.d.event.kind === 'member.join');
  assert.equal(idText(join.d.event.data.user), userId('alice'));
  await alice.next('user.event', (f) => f.d.event.kind === 'channel.joined');

  const seq = await lastSeq(id);
  const again = await call('alice', 'POST', `/channels/${id}/join`);
  assert.equal(again.status, 200);
  assert.deepEqual(again.body, joined.body);
  assert.equal(await lastSeq(id), seq, 'joining as a member adds no event');
  await alice.close();
  await bob.close();
});

test('who may join which channel', async (t) => {
  await fresh(t);
  const cases = [
    ['guest to a public channel', 'carol', 'random', 403, 'FORBIDDEN'],
    ['guest to its own channel', 'carol', 'secret', 200],
    ['owner to a private channel of others', 'alice', 'secret', 404, 'NOT_FOUND'],
    ['member to a public channel', 'bob', 'general', 200],
  ];
  for (const [name, who, ch, status, code] of cases) {
    await t.test(name, async () => {
      const res = await call(who, 'POST', `/channels/${channel(ch)}/join`);
      if (status === 200) assert.equal(res.status, 200, JSON.stringify(res.body));
      else assertError(res, status, code);
    });
  }
  assertError(await call('carol', 'POST', `/channels/${dm()}/join`), 404, 'NOT_FOUND');
});

test('adding people checks the list and the caller, and skips members', async (t) => {
  await fresh(t);
  const some = (n) => Array.from({ length: n }, () => userId('carol'));
  const cases = [
    ['no one', 'alice', 'random', { users: [] }, 400, 'VALIDATION_ERROR', 'users'],
    ['more than a hundred', 'alice', 'random', { users: some(101) }, 400, 'VALIDATION_ERROR', 'users'],
    ['not a list', 'alice', 'random', { users: userId('carol') }, 400, 'VALIDATION_ERROR', 'users'],
    ['not an id', 'alice', 'random', { users: ['carol'] }, 400, 'VALIDATION_ERROR', 'users'],
    ['nobody known', 'alice', 'random', { users: ['0190f000-0000-7000-8000-00000000beef'] }, 404, 'NOT_FOUND', 'users'],
    ['a guest adding', 'carol', 'secret', { users: [userId('alice')] }, 403, 'FORBIDDEN'],
    ['from outside the channel', 'alice', 'secret', { users: [userId('alice')] }, 403, 'NOT_A_MEMBER'],
    ['to a direct conversation', 'alice', 'dm', { users: [userId('carol')] }, 400, 'VALIDATION_ERROR', 'users'],
  ];
  for (const [name, who, ch, body, status, code, field] of cases) {
    await t.test(name, async () => {
      const id = ch === 'dm' ? dm() : channel(ch);
      const seq = await lastSeq(id);
      assertError(await call(who, 'POST', `/channels/${id}/members`, body), status, code, field);
      assert.equal(await lastSeq(id), seq);
    });
  }

  await t.test('a hundred at once, repeats and members skipped, each new one heard', async () => {
    const carol = await connect('carol');
    const bob = await connect('bob');
    const id = channel('random');
    const seq = await lastSeq(id);
    const res = await call('alice', 'POST', `/channels/${id}/members`, { users: [...some(99), userId('bob')] });
    assert.equal(res.status, 204, JSON.stringify(res.body));
    assert.equal(await lastSeq(id), seq + 1, 'one member.join for carol alone');
    const join = await bob.next('channel.event', (f) => f.d.event.kind === 'member.join');
    assert.deepEqual([idText(join.d.event.data.user), idText(join.d.actor)], [userId('carol'), userId('alice')]);
    const joined = await carol.next('user.event', (f) => f.d.event.kind === 'channel.joined');
    assert.equal(joined.d.event.data.channel.name, 'random');
    const view = (await call('alice', 'GET', `/channels/${id}`)).body.channel;
    assert.deepEqual([view.member_count, view.has_guests], [3, true]);
    await carol.close();
    await bob.close();
  });
});

test('pin and unpin: any member, one event per change, the message must exist', async (t) => {
  await fresh(t);
  const bob = await connect('bob');
  const id = channel('general');
  const pins = async () => (await call('alice', 'GET', `/channels/${id}/pins`)).body.pins.map((p) => [p.message.seq, p.pinned_by]);
  const cases = [
    ['pin', 'alice', 'PUT', 9, 204, 'pin.add'],
    ['pin again', 'alice', 'PUT', 9, 204, null],
    ['guest pins', 'carol', 'PUT', 3, 204, 'pin.add'],
    ['unpin', 'bob', 'DELETE', 9, 204, 'pin.remove'],
    ['unpin what is not pinned', 'bob', 'DELETE', 9, 204, null],
    ['unknown message', 'alice', 'PUT', 999, 404, 'NOT_FOUND'],
  ];
  for (const [name, who, method, seq, status, kind] of cases) {
    await t.test(name, async () => {
      const before = await lastSeq(id);
      const res = await call(who, method, `/channels/${id}/pins/${seq}`);
      if (status !== 204) {
        assertError(res, status, kind);
        return;
      }
      assert.equal(res.status, 204, JSON.stringify(res.body));
      if (kind === null) {
        assert.equal(await lastSeq(id), before);
        return;
      }
      const ev = await bob.next('channel.event', (f) => f.d.event.kind === kind && f.d.seq > before);
      assert.deepEqual([ev.d.event.data.msg_seq, idText(ev.d.event.data.by)], [seq, userId(who)]);
    });
  }
  assert.deepEqual(await pins(), [[3, userId('carol')], [7, userId('alice')]]);
  assertError(await call('alice', 'PUT', `/channels/${channel('secret')}/pins/1`), 403, 'NOT_A_MEMBER');
  await call('alice', 'DELETE', '/channels/x/pins/1').then((res) => assertError(res, 404, 'NOT_FOUND'));
  await bob.close();
});

test('a card press is recorded when the message has that button', async (t) => {
  await fresh(t);
  const card = {
    kind: 'card',
    data: {
      fallback: 'Deploy', blocks: [
        { type: 'text', text: 'Build 12', block_id: 'summary', button: { text: 'Open', action_id: 'open' } },
        { type: 'actions', block_id: 'deploy', buttons: [{ text: 'Promote', action_id: 'promote', value: 'prod' }, { text: 'Roll back', action_id: 'rollback' }] },
      ],
    },
  };
  const posted = await script.post('/model/messages', { channel: 'general', author: 'bob@example.test', body: 'deployed', attachments: [card] });
  const path = `/channels/${channel('general')}/messages/${posted.seq}/actions`;
  const cases = [
    ['button of an actions block', 'alice', path, { action_id: 'promote', block_id: 'deploy', value: 'prod' }, 204],
    ['action alone', 'carol', path, { action_id: 'rollback' }, 204],
    ['button of a text block', 'alice', path, { action_id: 'open', block_id: 'summary' }, 204],
    ['action of another block', 'alice', path, { action_id: 'promote', block_id: 'summary' }, 404, 'NOT_FOUND'],
    ['unknown action', 'alice', path, { action_id: 'explode' }, 404, 'NOT_FOUND'],
    ['no action id', 'alice', path, { value: 'prod' }, 400, 'VALIDATION_ERROR', 'action_id'],
    ['block id not a text', 'alice', path, { action_id: 'promote', block_id: 7 }, 400, 'VALIDATION_ERROR', 'block_id'],
    ['message without a card', 'alice', `/channels/${channel('general')}/messages/3/actions`, { action_id: 'promote' }, 404, 'NOT_FOUND'],
    ['unknown message', 'alice', `/channels/${channel('general')}/messages/999/actions`, { action_id: 'promote' }, 404, 'NOT_FOUND'],
    ['outside the channel', 'alice', `/channels/${channel('secret')}/messages/1/actions`, { action_id: 'promote' }, 403, 'NOT_A_MEMBER'],
  ];
  for (const [name, who, p, body, status, code, field] of cases) {
    await t.test(name, async () => {
      const res = await call(who, 'POST', p, body);
      if (status === 204) assert.equal(res.status, 204, JSON.stringify(res.body));
      else assertError(res, status, code, field);
    });
  }
  const { actions } = await script.get('/model/card-actions');
  assert.deepEqual(actions.map((a) => [a.seq, a.user, a.action_id, a.block_id, a.value]), [
    [posted.seq, userId('alice'), 'promote', 'deploy', 'prod'],
    [posted.seq, userId('carol'), 'rollback', undefined, undefined],
    [posted.seq, userId('alice'), 'open', 'summary', undefined],
  ]);
  await script.del('/model/card-actions');
  assert.deepEqual((await script.get('/model/card-actions')).actions, []);
});
