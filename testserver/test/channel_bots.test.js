// The apps of one channel as members read them: only apps added to that channel, members only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../src/server.js';
import { scripted, api } from './client.js';

test('a channel lists the apps added to it, for its members only', async (t) => {
  const server = await startServer({ seedName: 'small' });
  t.after(() => server.close());
  const script = scripted(server.urls.script);
  const model = await script.get('/model');
  const id = (name) => model.channels.find((c) => c.name === name).id;
  const token = {};
  for (const who of ['alice', 'carol']) token[who] = (await script.post('/model/sessions', { user: `${who}@example.test` })).session;
  const call = (who, method, path, body) => api(server.urls.api, path, { token: token[who], method, body });

  const made = await call('alice', 'POST', '/bots', { name: 'Build Bot', channels: [id('general')] });
  assert.equal(made.status, 200, JSON.stringify(made.body));
  await call('alice', 'POST', '/bots', { name: 'Elsewhere', channels: [id('random')] });

  const listed = await call('alice', 'GET', `/channels/${id('general')}/bots`);
  assert.equal(listed.status, 200);
  assert.deepEqual(listed.body, { bots: [{ id: made.body.bot.id, name: 'Build Bot' }] });
  assert.deepEqual((await call('alice', 'GET', `/channels/${id('random')}/bots`)).body.bots.map((b) => b.name), ['Elsewhere']);

  // carol is not in random; an unknown channel is not found; a bad id is refused.
  assert.equal((await call('carol', 'GET', `/channels/${id('random')}/bots`)).status, 403);
  assert.equal((await call('alice', 'GET', '/channels/0190a3b4-5c6d-7e8f-9012-3456789abcff/bots')).status, 404);
  assert.equal((await call('alice', 'GET', '/channels/not-an-id/bots')).status, 404);
});
