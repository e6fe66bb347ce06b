// The REST endpoints beyond the directory and message pages: the user's own settings with the
// user events they cause, devices, pins, search, apps with their commands, webhooks, files, and
// session opening through an identity provider's userinfo.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { startServer } from '../src/server.js';
import { Client, scripted, api, idBytes, idText, freshId } from './client.js';

let server;
let base;
let script;
let model;
let alice;
let bob;

before(async () => {
  server = await startServer({ seedName: 'small' });
  base = server.urls.api;
  script = scripted(server.urls.script);
  model = await script.get('/model');
  alice = (await script.post('/model/sessions', { user: 'alice@example.test' })).session;
  bob = (await script.post('/model/sessions', { user: 'bob@example.test' })).session;
});
after(() => server.close());

const channel = (name) => model.channels.find((c) => c.name === name).id;
const userId = (who) => model.users.find((u) => u.email === `${who}@example.test`).id;

async function connect(session) {
  const c = await Client.open(server.urls.ws);
  await c.hello(session);
  return c;
}

test('the user\'s settings answer 204 and reach every session of the user as user events', async (t) => {
  const c = await connect(alice);
  const cases = [
    ['PUT /me/status', 'PUT', '/me/status', { text: 'Out', emoji: ':palm_tree:', until: '2030-01-01T00:00:00Z' }, 'profile.changed',
      (d) => assert.deepEqual(d.user.status, { text: 'Out', emoji: ':palm_tree:', until: Date.UTC(2030, 0, 1) * 1000 })],
    ['DELETE /me/status', 'DELETE', '/me/status', undefined, 'profile.changed', (d) => assert.equal(d.user.status, undefined)],
    ['PUT /me/dnd', 'PUT', '/me/dnd', { until: '2030-01-01T17:00:00.250Z' }, 'profile.changed',
      (d) => assert.equal(d.dnd_until, Date.UTC(2030, 0, 1, 17) * 1000 + 250000)],
    ['DELETE /me/dnd', 'DELETE', '/me/dnd', undefined, 'profile.changed', (d) => assert.equal(d.dnd_until, undefined)],
    ['PUT /me/prefs', 'PUT', '/me/prefs', { keywords: ['Deploy', 'release'], mail_digest: true, timezone: 'Europe/Rome' }, 'prefs.changed',
      (d) => assert.deepEqual(d.prefs, { keywords: ['Deploy', 'release'], mail_digest: true, timezone: 'Europe/Rome' })],
    ['PUT /saved with a reminder', 'PUT', `/saved/${channel('general')}/3`, { remind_at: '2030-01-02T08:00:00Z' }, 'saved.changed',
      (d) => assert.deepEqual([d.seq, d.saved, d.remind_at], [3, true, Date.UTC(2030, 0, 2, 8) * 1000])],
    ['DELETE /saved', 'DELETE', `/saved/${channel('general')}/3`, undefined, 'saved.changed', (d) => assert.deepEqual([d.seq, d.saved], [3, false])],
    ['PUT /channels/{}/membership', 'PUT', `/channels/${channel('random')}/membership`, { notify: 'mentions', muted: true, hidden: false, sidebar_section: 'Later' },
      'channel.updated', (d) => assert.deepEqual([d.membership.notify, d.membership.muted, d.membership.sidebar_section], ['mentions', true, 'Later'])],
  ];
  for (const [name, method, path, body, kind, check] of cases) {
    await t.test(name, async () => {
      const res = await api(base, path, { token: alice, method, body });
      assert.equal(res.status, 204, JSON.stringify(res.body));
      assert.ok(res.headers.get('x-request-id'));
      const ev = await c.next('user.event', (f) => f.d.event.kind === kind);
      check(ev.d.event.data);
    });
  }
  const saved = await api(base, '/saved', { token: alice });
  assert.deepEqual(saved.body.items, []);
  await c.close();
});

test('bad setting bodies are refused with VALIDATION_ERROR naming the field', async (t) => {
  for (const [path, body, field] of [
    ['/me/status', {}, 'text'],
    ['/me/dnd', { until: 'tomorrow' }, 'until'],
    ['/me/prefs', { keywords: 'release', mail_digest: true }, 'keywords'],
    [`/channels/${channel('random')}/membership`, { notify: 'some', muted: false, hidden: false }, 'notify'],
  ]) {
    await t.test(path, async () => {
      const res = await api(base, path, { token: alice, method: 'PUT', body });
      assert.equal(res.status, 400);
      assert.deepEqual([res.body.error.code, res.body.error.details.field], ['VALIDATION_ERROR', field]);
    });
  }
});

test('status, do-not-disturb, meeting and away show in presence', async () => {
  const c = await connect(bob);
  c.send('presence.sub', { users: [idBytes(userId('alice'))] }, 1);
  await c.next('presence.list');
  const a = await connect(alice);
  await c.next('presence', (f) => f.d.state === 'active');
  await api(base, '/me/meeting', { token: alice, method: 'PUT', body: { until: '2030-05-01T10:00:00Z' } });
  const meeting = await c.next('presence', (f) => f.d.in_meeting_until !== undefined);
  assert.equal(meeting.d.in_meeting_until, Date.UTC(2030, 4, 1, 10) * 1000);
  await script.post('/model/presence', { user: 'alice@example.test', away: true });
  const away = await c.next('presence', (f) => f.d.state === 'away');
  assert.equal(away.d.in_meeting_until, Date.UTC(2030, 4, 1, 10) * 1000);
  await api(base, '/me/meeting', { token: alice, method: 'DELETE' });
  await script.post('/model/presence', { user: 'alice@example.test', away: false });
  const back = await c.next('presence', (f) => f.d.state === 'active' && f.d.in_meeting_until === undefined);
  assert.equal(idText(back.d.user), userId('alice'));
  await Promise.all([a.close(), c.close()]);
});

test('devices: one per session, the caller\'s marked current; revoking with wipe ends its live session with wipe', async () => {
  const opened = await api(base, '/auth/session', {
    method: 'POST', token: (await script.post('/model/issuer-tokens', { user: 'alice@example.test' })).token,
    body: { issuer: 'https://issuer.test', device: { name: 'Laptop', platform: 'linux', client_version: '0.2.0' } },
  });
  const laptop = opened.body;
  const live = await connect(laptop.session);
  const list = await api(base, '/devices', { token: alice });
  const mine = list.body.devices.find((d) => d.id === laptop.device_id);
  assert.deepEqual([mine.name, mine.platform, mine.client_version, mine.current], ['Laptop', 'linux', '0.2.0', false]);
  assert.equal(list.body.devices.filter((d) => d.current).length, 1);
  assert.ok(list.body.devices.every((d) => Object.keys(d).includes('created_at')));

  assert.equal((await api(base, `/devices/${laptop.device_id}?wipe=1`, { token: alice, method: 'DELETE' })).status, 204);
  assert.deepEqual((await live.next('session.revoked')).d, { wipe: true });
  assert.equal(await live.closed, 4003);
  assert.equal((await api(base, '/devices', { token: alice })).body.devices.some((d) => d.id === laptop.device_id), false);
  assert.equal((await api(base, `/devices/${laptop.device_id}`, { token: bob, method: 'DELETE' })).status, 404);
});

test('pins list the pinned messages with who pinned them; pin.add and pin.remove are channel events', async () => {
  const c = await connect(alice);
  const first = await api(base, `/channels/${channel('general')}/pins`, { token: alice });
  assert.deepEqual(first.body.pins.map((p) => [p.message.seq, p.pinned_by]), [[7, userId('alice')]]);
  assert.match(first.body.pins[0].pinned_at, /Z$/);
  await script.post('/model/pins', { channel: 'general', seq: 9, by: 'bob@example.test' });
  const add = await c.next('channel.event', (f) => f.d.event.kind === 'pin.add');
  assert.deepEqual([add.d.event.data.msg_seq, idText(add.d.event.data.by)], [9, userId('bob')]);
  await script.post('/model/pins', { channel: 'general', seq: 7, by: 'alice@example.test', pinned: false });
  const remove = await c.next('channel.event', (f) => f.d.event.kind === 'pin.remove');
  assert.equal(remove.d.event.data.msg_seq, 7);
  const now = await api(base, `/channels/${channel('general')}/pins`, { token: alice });
  assert.deepEqual(now.body.pins.map((p) => p.message.seq), [9]);
  await c.close();
});

test('a role change is a member.update event; only a channel manager or an admin may make it', async () => {
  const c = await connect(alice);
  const denied = await api(base, `/channels/${channel('secret')}/members/${userId('bob')}/role`, {
    token: (await script.post('/model/sessions', { user: 'carol@example.test' })).session, method: 'PUT', body: { role: 'manager' },
  });
  assert.equal(denied.body.error.code, 'FORBIDDEN');
  const res = await api(base, `/channels/${channel('general')}/members/${userId('bob')}/role`, { token: alice, method: 'PUT', body: { role: 'manager' } });
  assert.equal(res.status, 204);
  const ev = await c.next('channel.event', (f) => f.d.event.kind === 'member.update');
  assert.deepEqual([idText(ev.d.event.data.user), ev.d.event.data.role], [userId('bob'), 'manager']);
  await c.close();
});

test('search finds the words in the user\'s channels, newest first, narrowed by the filters', async (t) => {
  const search = async (q) => (await api(base, `/search?${q}`, { token: alice })).body;
  for (const [name, q, seqs] of [
    ['whole words', 'q=Message%201%20general&limit=50', [1]],
    ['from', `q=message%202&from=${userId('carol')}`, [32, 2]], // "reply 2 to message 10" is carol's too
    ['channel without a match', `q=message&channel=${channel('random')}`, []],
    ['before and after', 'q=message&after=2026-01-05T09%3A20%3A00Z&before=2026-01-05T09%3A35%3A00Z', [6, 5]],
  ]) {
    await t.test(name, async () => {
      const body = await search(q);
      assert.deepEqual(body.hits.map((h) => h.message.seq), seqs);
      for (const h of body.hits) for (const [a, b] of h.highlights) assert.ok(a < b && b <= h.message.body.length);
    });
  }
  const paged = await search('q=message&limit=5');
  assert.equal(paged.hits.length, 5);
  assert.equal(typeof paged.next_cursor, 'string');
  // Secret is bob's and carol's: alice finds nothing of it.
  await script.post('/model/messages', { channel: 'secret', author: 'bob@example.test', body: 'hidden needle' });
  assert.deepEqual((await search('q=needle')).hits, []);
});

test('apps: created with their key once, listed, offered per channel, changed and removed', async () => {
  const created = await api(base, '/bots', {
    token: alice, method: 'POST',
    body: { name: 'Echo', channels: [channel('general')], commands: [{ command: '/echo', description: 'says it back' }], events: ['message'] },
  });
  assert.equal(created.status, 200);
  const { bot, key, signing_secret: secret } = created.body;
  assert.ok(key && secret);
  assert.deepEqual([bot.name, bot.channels, bot.events, bot.created_by], ['Echo', [channel('general')], ['message'], userId('alice')]);
  const listed = await api(base, '/bots', { token: bob });
  assert.equal(JSON.stringify(listed.body).includes(key), false, 'the key is shown once');
  assert.deepEqual((await api(base, `/channels/${channel('general')}/bots`, { token: alice })).body.bots, [{ id: bot.id, name: 'Echo' }]);
  assert.deepEqual((await api(base, `/channels/${channel('random')}/bots`, { token: alice })).body.bots, []);
  const commands = (await api(base, '/commands', { token: alice })).body.commands;
  assert.deepEqual(commands.find((x) => x.command === '/echo'), {
    command: '/echo', description: 'says it back', bot: bot.id, bot_name: 'Echo', channels: [channel('general')],
  });

  const run = await api(base, `/channels/${channel('general')}/commands`, { token: alice, method: 'POST', body: { command: '/echo', text: 'hi there' } });
  assert.deepEqual(run.body, { body: '/echo hi there', attachments: [], in_channel: false });
  const nowhere = await api(base, `/channels/${channel('random')}/commands`, { token: alice, method: 'POST', body: { command: '/echo', text: 'x' } });
  assert.equal(nowhere.body.error.code, 'NOT_FOUND');

  const manifest = await api(base, '/bots/manifest', { token: alice, method: 'POST', body: { manifest: JSON.stringify({ name: 'From manifest', events: ['app_mention'] }) } });
  assert.deepEqual([manifest.body.bot.name, manifest.body.bot.channels], ['From manifest', []]);
  const broken = await api(base, '/bots/manifest', { token: alice, method: 'POST', body: { manifest: '{name:' } });
  assert.equal(broken.body.error.details.field, 'manifest');
  const badEvent = await api(base, '/bots', { token: alice, method: 'POST', body: { name: 'X', channels: [], events: ['Message'] } });
  assert.equal(badEvent.body.error.details.field, 'events');

  const carol = (await script.post('/model/sessions', { user: 'carol@example.test' })).session;
  for (const method of ['PUT', 'DELETE']) {
    const res = await api(base, `/bots/${bot.id}`, { token: carol, method, body: method === 'PUT' ? { name: 'Mine now', channels: [] } : undefined });
    assert.equal(res.body.error.code, 'FORBIDDEN', `${method} by a member who did not make it`);
  }
  const updated = await api(base, `/bots/${bot.id}`, { token: alice, method: 'PUT', body: { name: 'Echo 2', channels: [], socket_mode: true } });
  assert.deepEqual([updated.body.name, updated.body.socket_mode, updated.body.commands], ['Echo 2', true, []]);
  assert.equal((await api(base, `/bots/${bot.id}`, { token: alice, method: 'DELETE' })).status, 204);
  assert.equal((await api(base, `/bots/${bot.id}`, { token: alice, method: 'DELETE' })).status, 404);
});

test('webhooks: created with their addresses once, listed per channel, removed', async () => {
  const created = await api(base, `/channels/${channel('random')}/webhooks`, { token: alice, method: 'POST', body: { name: 'CI' } });
  const { webhook, url, slack_url: slackUrl } = created.body;
  assert.deepEqual([webhook.channel, webhook.name, webhook.created_by], [channel('random'), 'CI', userId('alice')]);
  assert.ok(url.startsWith('http') && slackUrl.startsWith('http') && url !== slackUrl);
  const list = await api(base, `/channels/${channel('random')}/webhooks`, { token: bob });
  assert.deepEqual(list.body.webhooks, [webhook]);
  const outsider = await api(base, `/channels/${channel('random')}/webhooks`, { token: (await script.post('/model/sessions', { user: 'carol@example.test' })).session });
  assert.equal(outsider.body.error.code, 'NOT_A_MEMBER');
  assert.equal((await api(base, `/webhooks/${webhook.id}`, { token: alice, method: 'DELETE' })).status, 204);
  assert.deepEqual((await api(base, `/channels/${channel('random')}/webhooks`, { token: bob })).body.webhooks, []);
});

async function download(path, token) {
  const res = await fetch(`${base}${path}`, { headers: { authorization: `Bearer ${token}` } });
  const declared = Number(res.headers.get('content-length'));
  const chunks = [];
  try {
    for await (const c of res.body) chunks.push(Buffer.from(c));
  } catch {
    return { status: res.status, declared, body: Buffer.concat(chunks), broken: true };
  }
  return { status: res.status, declared, body: Buffer.concat(chunks), broken: false };
}

// Reads a raw response to the end of the connection: HTTP clients refuse a body longer than its
// Content-Length.
function rawGet(path, token) {
  return new Promise((resolve, reject) => {
    const u = new URL(`${base}${path}`);
    const sock = net.connect(Number(u.port), u.hostname, () => {
      sock.write(`GET ${u.pathname} HTTP/1.1\r\nHost: ${u.host}\r\nAuthorization: Bearer ${token}\r\nConnection: close\r\n\r\n`);
    });
    const chunks = [];
    sock.on('data', (c) => chunks.push(c));
    sock.on('close', () => resolve({ raw: Buffer.concat(chunks) }));
    sock.on('error', reject);
  });
}

test('an upload by ticket and a direct upload both download as the same bytes; scripted faults spoil the body', async (t) => {
  const content = Buffer.from('x'.repeat(200_000) + 'end');
  const ticket = await api(base, `/channels/${channel('general')}/files/ticket`, {
    token: alice, method: 'POST', body: { name: 'report.pdf', size: content.length, mime: 'application/pdf' },
  });
  assert.equal(ticket.status, 200);
  assert.deepEqual(Object.keys(ticket.body), ['drive', 'upload_url', 'ticket', 'expires_at']);
  const put = (auth, body) => fetch(ticket.body.upload_url, { method: 'PUT', headers: { authorization: `Bearer ${auth}`, 'content-type': 'application/octet-stream' }, body });
  assert.equal((await put('wrong-ticket', content)).status, 401);
  const uploaded = await (await put(ticket.body.ticket, content)).json();
  assert.deepEqual([uploaded.name, uploaded.size, uploaded.mime], ['report.pdf', content.length, 'application/pdf']);
  assert.equal((await put(ticket.body.ticket, content)).status, 401, 'a ticket serves one upload');

  const direct = { body: await (await fetch(`${base}/channels/${channel('general')}/files`, {
    method: 'POST',
    headers: {
      authorization: `Bearer ${alice}`, 'x-tressavo-file-name': Buffer.from('notes ü.txt').toString('base64url'),
      'x-tressavo-file-mime': 'text/plain', 'content-type': 'application/octet-stream',
    },
    body: 'hello file',
  })).json() };
  assert.deepEqual([direct.body.name, direct.body.size, direct.body.mime], ['notes ü.txt', 10, 'text/plain']);

  const path = `/files/${uploaded.node_id}/versions/${uploaded.version_id}`;
  const whole = await download(path, alice);
  assert.equal(whole.status, 200);
  assert.ok(whole.body.equals(content));
  const small = await download(`/files/${direct.body.node_id}/versions/${direct.body.version}`, alice);
  assert.equal(small.body.toString(), 'hello file');

  for (const [kind, check] of [
    ['short', (r) => { assert.ok(r.broken); assert.ok(r.body.length < r.declared); }],
    ['wrong', (r) => { assert.equal(r.body.length, content.length); assert.ok(!r.body.equals(content)); }],
  ]) {
    await t.test(kind, async () => {
      await script.post('/files/next', { kind });
      check(await download(path, alice));
      assert.ok((await download(path, alice)).body.equals(content), 'one fault, then the right body again');
    });
  }
  await t.test('long', async () => {
    await script.post('/files/next', { kind: 'long', node_id: uploaded.node_id });
    const { raw } = await rawGet(path, alice);
    const split = raw.indexOf('\r\n\r\n');
    const declared = Number(/content-length: (\d+)/i.exec(raw.subarray(0, split).toString())[1]);
    assert.equal(declared, content.length);
    assert.ok(raw.length - split - 4 > declared);
  });
  assert.equal((await api(base, `/files/${freshId()}/versions/${freshId()}`, { token: alice })).status, 404);
  // A file shared in a private channel downloads only for its members.
  const secretTicket = await api(base, `/channels/${channel('secret')}/files/ticket`, {
    token: bob, method: 'POST', body: { name: 's.txt', size: 2, mime: 'text/plain' },
  });
  const secretFile = await (await fetch(secretTicket.body.upload_url, { method: 'PUT', headers: { authorization: `Bearer ${secretTicket.body.ticket}` }, body: 'ok' })).json();
  const secretPath = `/files/${secretFile.node_id}/versions/${secretFile.version_id}`;
  assert.equal((await api(base, secretPath, { token: alice })).status, 404, 'not readable outside the channel');
  assert.equal((await download(secretPath, bob)).body.toString(), 'ok');
});

test('the seed\'s file attachments download as deterministic bytes of their size', async () => {
  const demo = await startServer({ seedName: 'demo' });
  try {
    const s = scripted(demo.urls.script);
    const { session } = await s.post('/model/sessions', { user: 'ada@velmora.test' });
    const general = (await s.get('/model')).channels.find((c) => c.name === 'general');
    const page = await api(demo.urls.api, `/channels/${general.id}/messages?limit=200`, { token: session });
    const file = page.body.messages.flatMap((m) => m.attachments).find((a) => a.kind === 'file').data;
    const get = () => fetch(`${demo.urls.api}/files/${file.node_id}/versions/${file.version}`, { headers: { authorization: `Bearer ${session}` } })
      .then(async (r) => Buffer.from(await r.arrayBuffer()));
    const [one, two] = [await get(), await get()];
    assert.equal(one.length, file.size);
    assert.equal(createHash('sha256').update(one).digest('hex'), createHash('sha256').update(two).digest('hex'));
  } finally {
    await demo.close();
  }
});

// A stand-in identity provider: a userinfo endpoint that knows two tokens and fails on a third.
async function fakeIdp() {
  const idp = http.createServer((req, res) => {
    const token = (req.headers.authorization ?? '').replace(/^Bearer /, '');
    const answers = {
      'at-alice': [200, { sub: 'sub-alice', email: 'Alice@Example.test' }],
      'at-stranger': [200, { sub: 'sub-x', email: 'stranger@elsewhere.test' }],
      'at-broken': [500, { error: 'oops' }],
      'at-nosub': [200, { email: 'alice@example.test' }],
    };
    const [status, body] = answers[token] ?? [401, { error: 'invalid_token' }];
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  idp.listen(0, '127.0.0.1');
  await once(idp, 'listening');
  return { idp, url: `http://127.0.0.1:${idp.address().port}/me` };
}

test('POST /auth/session checks an identity provider\'s token at its userinfo endpoint; DELETE ends the session', async (t) => {
  const { idp, url } = await fakeIdp();
  try {
    const device = { name: 'Desk', platform: 'linux' };
    const open = (token) => api(base, '/auth/session', { method: 'POST', token, body: { issuer: 'https://idp.test', device } });
    await t.test('without a userinfo endpoint an unknown token is refused', async () => {
      assert.equal((await open('at-alice')).body.error.code, 'UNAUTHORIZED');
    });
    await script.post('/model/userinfo', { url });
    for (const [token, status, code] of [
      ['at-alice', 200],
      ['at-refused', 401, 'UNAUTHORIZED'],
      ['at-stranger', 403, 'TRESSAVO_NOT_ENABLED'],
      ['at-broken', 503, 'UPSTREAM_UNAVAILABLE'],
      ['at-nosub', 503, 'UPSTREAM_UNAVAILABLE'],
    ]) {
      await t.test(token, async () => {
        const res = await open(token);
        assert.equal(res.status, status);
        if (code) assert.equal(res.body.error.code, code);
        else assert.equal(res.body.user_id, userId('alice'));
      });
    }
    await t.test('a live session\'s auth.refresh takes its own user\'s provider token only', async () => {
      const c = await connect(alice);
      try {
        for (const [r, token, code] of [[71, 'at-alice'], [72, 'at-stranger', 'UNAUTHORIZED'], [73, 'at-refused', 'UNAUTHORIZED'], [74, 'at-broken', 'UPSTREAM_UNAVAILABLE']]) {
          c.send('auth.refresh', { token }, r);
          const mine = (f) => f.r === r;
          const answer = await Promise.race([c.next('auth.refreshed', mine), c.next('error', mine)]);
          assert.equal(answer.t, code ? 'error' : 'auth.refreshed', `${token}: ${JSON.stringify(answer.d)}`);
          if (code) assert.equal(answer.d.code, code, token);
          else assert.ok(answer.d.refresh_deadline > Date.now() * 1000);
        }
      } finally {
        await c.close();
      }
    });
    const { session } = (await open('at-alice')).body;
    assert.equal((await api(base, '/me', { token: session })).status, 200);
    assert.equal((await api(base, '/auth/session', { method: 'DELETE', token: session })).status, 204);
    assert.equal((await api(base, '/me', { token: session })).body.error.code, 'SESSION_REVOKED');
  } finally {
    await script.post('/model/userinfo', { url: null });
    idp.close();
  }
});

test('pages that do not advance can be scripted for message and thread pages', async (t) => {
  const general = channel('general');
  const messages = (q) => api(base, `/channels/${general}/messages?${q}`, { token: alice }).then((r) => r.body);
  const thread = (q) => api(base, `/channels/${general}/threads/10?${q}`, { token: alice }).then((r) => r.body);
  for (const [name, fault, call, check] of [
    ['messages, repeat', { kind: 'messages', mode: 'repeat' }, () => messages('limit=5&before=20'),
      (b) => { assert.ok(b.messages[0].seq >= 20); assert.equal(b.has_more_before, true); }],
    ['messages, empty', { kind: 'messages', mode: 'empty', channel: 'general' }, () => messages('limit=5&before=20'),
      (b) => assert.deepEqual([b.messages, b.has_more_before], [[], true])],
    ['thread, repeat', { kind: 'thread', mode: 'repeat' }, () => thread('limit=2&after=32'),
      (b) => assert.deepEqual([b.replies.map((m) => m.seq), b.has_more], [[31, 32], true])],
    ['thread, empty', { kind: 'thread', mode: 'empty' }, () => thread('limit=2'),
      (b) => assert.deepEqual([b.replies, b.has_more, b.root.seq], [[], true, 10])],
  ]) {
    await t.test(name, async () => {
      await script.post('/rest/stuck-page', fault);
      check(await call());
    });
  }
  // Used up: the pages advance again.
  assert.deepEqual((await messages('limit=3&before=20')).messages.map((m) => m.seq), [17, 18, 19]);
  assert.deepEqual((await thread('limit=2&after=31')).replies.map((m) => m.seq), [32, 33]);
});
