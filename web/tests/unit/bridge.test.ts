import { beforeEach, describe, expect, it } from 'vitest';
import { ACCESS_KEY_PREFIX, CoreBridge, MAX_UPLOAD_BYTES } from '../../src/bridge/core';
import type { PageEvent } from '../../src/bridge/events';
import { toCommandError } from '../../src/bridge/ipc';
import { deferred, FakeCore, memoryStorage, tick } from './fake-core';

function rawMessage(key: string, extra: Record<string, unknown> = {}) {
  return {
    key, seq: 7, channelId: 'c1', author: { id: 'u1', name: 'Bo', isMe: false }, createdAt: '2026-01-01T00:00:00Z',
    delivery: 'sent', blocks: [], cards: [], reactions: [], ...extra,
  };
}

let core: FakeCore;
let bridge: CoreBridge;
let clipboard: string[];

beforeEach(() => {
  core = new FakeCore();
  clipboard = [];
  bridge = new CoreBridge({
    invoke: core.invoke,
    listen: core.listen,
    storage: memoryStorage(),
    browserLanguage: 'en-GB',
    writeClipboard: async (t) => void clipboard.push(t),
    now: () => Date.UTC(2026, 0, 1),
  });
});

async function cacheOnScreen(...raws: Record<string, unknown>[]) {
  core.answers.set('core_messages', { messages: raws, hasMoreBefore: false, hasMoreAfter: false });
  await bridge.messages('a1', 'c1', { type: 'latest' }, 80);
}

describe('command errors', () => {
  it.each([
    ['an error object', { code: 'NOT_FOUND', message: 'gone', reason: 'r' }, { code: 'NOT_FOUND', message: 'gone', reason: 'r' }],
    ['its JSON text', '{"code":"RATE_LIMITED","message":"slow"}', { code: 'RATE_LIMITED', message: 'slow' }],
    ['an Error holding JSON', new Error('{"code":"X","message":"y"}'), { code: 'X', message: 'y' }],
    ['undecodable arguments', 'invalid args `{}` for command `core_send`: missing field', { code: 'VALIDATION_ERROR', message: 'invalid args `{}` for command `core_send`: missing field' }],
    ['other plain text', 'unknown command', { code: 'INTERNAL', message: 'unknown command' }],
    ['JSON that is no error', '{"code":1}', { code: 'INTERNAL', message: '{"code":1}' }],
  ])('from %s', (_n, reason, want) => {
    expect(toCommandError(reason)).toEqual(want);
  });
});

describe('arguments', () => {
  it('wraps core arguments under args and sends guest operations as JSON text', async () => {
    await bridge.activate('a1');
    core.answers.set('core_guest_operation', '{"members":[]}');
    expect(await bridge.guestOperation('a1', 'participants', { channel_id: 'c1', cursor: null })).toEqual({ members: [] });
    core.answers.set('core_guest_ui_context', '{"accounts":[]}');
    expect(await bridge.guestContext(true)).toEqual({ accounts: [] });
    expect(core.calls).toEqual([
      { cmd: 'core_set_active', payload: { args: { accountId: 'a1' } } },
      { cmd: 'core_guest_operation', payload: { args: { accountId: 'a1', action: 'participants', request: '{"channel_id":"c1","cursor":null}' } } },
      { cmd: 'core_guest_ui_context', payload: { consumeInvitation: true } },
    ]);
  });

  it.each([
    ['send now', (b: CoreBridge) => b.send('a1', 'c1', 'hi', null), 'core_send', { accountId: 'a1', channelId: 'c1', draft: { body: 'hi', threadRootSeq: null, files: [] } }],
    ['send later, whole seconds', (b: CoreBridge) => b.send('a1', 'c1', 'hi', 3, Date.UTC(2026, 0, 1, 9, 30, 45, 678)), 'core_send', { accountId: 'a1', channelId: 'c1', draft: { body: 'hi', threadRootSeq: 3, files: [], sendAt: '2026-01-01T09:30:45Z' } }],
    ['free/busy keeps milliseconds', (b: CoreBridge) => b.freeBusy('a1', 'c1', Date.UTC(2026, 0, 1, 9, 30, 45, 678), Date.UTC(2026, 0, 1, 10)), 'core_free_busy', { accountId: 'a1', channelId: 'c1', from: '2026-01-01T09:30:45.678Z', to: '2026-01-01T10:00:00.000Z' }],
    ['complete joins trigger and text', (b: CoreBridge) => b.complete('a1', 'c1', '@', 'bo'), 'core_complete', { accountId: 'a1', channelId: 'c1', prefix: '@bo' }],
    ['create leaves out an empty topic', (b: CoreBridge) => b.createChannel('a1', { name: 'x', topic: '', private: true, members: ['u'] }), 'core_create_channel', { accountId: 'a1', input: { name: 'x', private: true, members: ['u'] } }],
    ['one channel change', (b: CoreBridge) => b.updateChannel('a1', 'c1', { private: true }), 'core_update_channel', { accountId: 'a1', channelId: 'c1', private: true }],
    ['draft without thread', (b: CoreBridge) => b.setDraft('a1', 'c1', 'x'), 'core_set_draft', { accountId: 'a1', channelId: 'c1', text: 'x' }],
    ['run command without thread', (b: CoreBridge) => b.runCommand('a1', 'c1', '/poll', '', null), 'core_run_command', { accountId: 'a1', channelId: 'c1', command: '/poll', text: '' }],
    ['status cleared', (b: CoreBridge) => b.setStatus('a1', {}), 'core_set_status', { accountId: 'a1', text: null, emoji: null, until: null }],
    ['membership with a section', (b: CoreBridge) => b.setMembership('a1', 'c1', { level: 'none', muted: true, hidden: false, section: 'Work' }), 'core_set_membership', { accountId: 'a1', channelId: 'c1', settings: { notify: 'none', muted: true, hidden: false, sidebarSection: 'Work' } }],
  ])('%s', async (_n, run, cmd, args) => {
    await run(bridge);
    expect(core.args(cmd)).toEqual([args]);
  });
});

describe('message actions through the cache', () => {
  it('deletes a sent message by number and discards a queued one by key', async () => {
    await cacheOnScreen(rawMessage('sent'), rawMessage('queued', { seq: undefined, delivery: 'pending' }), rawMessage('failed', { delivery: 'failed' }));
    await bridge.remove('a1', 'c1', 'sent');
    await bridge.remove('a1', 'c1', 'queued');
    await bridge.remove('a1', 'c1', 'failed');
    expect(core.calls.slice(1).map((c) => [c.cmd, c.payload.args])).toEqual([
      ['core_delete', { accountId: 'a1', channelId: 'c1', seq: 7 }],
      ['core_discard', { accountId: 'a1', key: 'queued' }],
      ['core_discard', { accountId: 'a1', key: 'failed' }],
    ]);
  });

  it.each([
    ['a new emoji adds', [{ emoji: '👍', count: 1, mine: false }], '👍', true],
    ['the user\'s own emoji removes', [{ emoji: '👍', count: 2, mine: true }], '👍', false],
    ['another emoji of the user\'s still adds', [{ emoji: '🎉', count: 1, mine: true }], '👍', true],
  ])('react: %s', async (_n, reactions, emoji, add) => {
    await cacheOnScreen(rawMessage('k', { reactions }));
    await bridge.react('a1', 'c1', 'k', emoji);
    expect(core.args('core_react')).toEqual([{ accountId: 'a1', channelId: 'c1', seq: 7, emoji, add }]);
  });

  it.each([
    ['edit', (b: CoreBridge, k: string) => b.edit('a1', 'c1', k, 'x')],
    ['react', (b: CoreBridge, k: string) => b.react('a1', 'c1', k, '👍')],
    ['pin', (b: CoreBridge, k: string) => b.pin('a1', 'c1', k, true)],
    ['save', (b: CoreBridge, k: string) => b.save('a1', 'c1', k, null)],
  ])('%s fails for a message off screen or not yet sent, without a call', async (_n, run) => {
    await cacheOnScreen(rawMessage('unsent', { seq: undefined, delivery: 'pending' }));
    const before = core.calls.length;
    await expect(run(bridge, 'missing')).rejects.toEqual({ code: 'NOT_FOUND', message: 'message is not on screen' });
    await expect(run(bridge, 'unsent')).rejects.toEqual({ code: 'VALIDATION_ERROR', message: 'message is not sent yet' });
    expect(core.calls.length).toBe(before);
  });

  it('forgets the oldest records beyond 5,000', async () => {
    const many = Array.from({ length: 5001 }, (_, i) => rawMessage(`m${i}`, { seq: i + 1 }));
    await cacheOnScreen(...many);
    await expect(bridge.edit('a1', 'c1', 'm0', 'x')).rejects.toMatchObject({ code: 'NOT_FOUND' });
    await bridge.edit('a1', 'c1', 'm1', 'x');
    expect(core.args('core_edit')).toEqual([{ accountId: 'a1', channelId: 'c1', seq: 2, body: 'x' }]);
  });

  it('a record put again is the newest and survives the cut', async () => {
    bridge.cache.put(rawMessage('first', { seq: 1 }));
    for (let i = 0; i < 4999; i++) bridge.cache.put(rawMessage(`x${i}`));
    bridge.cache.put(rawMessage('first', { seq: 1 }));
    bridge.cache.put(rawMessage('last'));
    expect(bridge.cache.get('first')).toBeDefined();
    expect(bridge.cache.get('x0')).toBeUndefined();
  });

  it('a thread that is still being fetched is an error; a found one is cached', async () => {
    await expect(bridge.thread('a1', 'c1', 3)).rejects.toEqual({ code: 'NOT_FOUND', message: 'thread is loading' });
    core.answers.set('core_thread', { root: rawMessage('root', { grouped: true }), replies: [rawMessage('r1', { seq: 9 })] });
    const th = await bridge.thread('a1', 'c1', 3);
    expect(th.root.showHeader).toBe(true);
    await bridge.pin('a1', 'c1', 'r1', true);
    expect(core.args('core_pin')).toEqual([{ accountId: 'a1', channelId: 'c1', seq: 9, pinned: true }]);
  });

  it('sends nothing to unsave or mark unread a message with no known number', async () => {
    await bridge.unsave('a1', 'c1', 'unknown');
    await bridge.markUnread('a1', 'c1', 'unknown');
    await bridge.unsave('a1', 'c1', 12);
    expect(core.commands()).toEqual(['core_unsave']);
  });

  it('card actions need a sent message and an action id', async () => {
    await cacheOnScreen(rawMessage('k'));
    const b = { text: 'Go', style: null, url: null, actionId: null, value: null, blockId: null };
    await expect(bridge.cardAction('a1', 'c1', 'k', b)).rejects.toEqual({ code: 'VALIDATION_ERROR', message: 'not an action of a sent message' });
    await bridge.cardAction('a1', 'c1', 'k', { ...b, actionId: 'go', blockId: 'b1', value: '' });
    expect(core.args('core_card_action')).toEqual([{ accountId: 'a1', channelId: 'c1', seq: 7, actionId: 'go', blockId: 'b1', value: '' }]);
  });
});

describe('uploads', () => {
  const file = (size: number, name = 'a.bin') => ({
    name, type: 'application/octet-stream', size,
    bytes: async () => new Uint8Array(Math.min(size, 4)),
  });

  it('takes 64 MiB and refuses one byte more before any call', async () => {
    core.answers.set('core_upload_data', { drive: 'd', nodeId: 'n' });
    await bridge.attach('a1', 'c1', file(MAX_UPLOAD_BYTES));
    await expect(bridge.attach('a1', 'c1', file(MAX_UPLOAD_BYTES + 1))).rejects.toEqual({ code: 'MESSAGE_TOO_LARGE', message: 'file too large' });
    expect(core.commands()).toEqual(['core_upload_data', 'core_send']);
    expect(core.args('core_send')[0]).toEqual({ accountId: 'a1', channelId: 'c1', draft: { body: '', threadRootSeq: null, files: [{ drive: 'd', nodeId: 'n' }] } });
  });

  it('names a pasted picture without a name', async () => {
    await bridge.attach('a1', 'c1', file(3, ''));
    expect(core.args('core_upload_data')[0]).toMatchObject({ name: 'plakken.png', data: [0, 0, 0] });
  });
});

describe('core events', () => {
  function collect() {
    const seen: PageEvent[] = [];
    bridge.subscribe((e) => seen.push(e));
    return seen;
  }

  it('subscribes once and translates events in order', async () => {
    const seen = collect();
    bridge.subscribe(() => {});
    expect(core.subscriptions).toEqual(['core://event']);
    core.emit({ type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [rawMessage('n1'), rawMessage('n2')], removed: ['old'] });
    core.emit({ type: 'typing', typing: { accountId: 'a1', channelId: 'c1', users: [{ name: 'Bo' }, { name: 'Cy' }] } });
    core.emit({ type: 'callEnded', accountId: 'a1', channelId: 'c1', callId: 'k', end: 'declined', reply: 'Later' });
    core.emit({ type: 'preferencesChanged' });
    await tick();
    expect(seen.map((e) => e.kind)).toEqual(['message.new', 'message.new', 'message.delete', 'typing', 'call.ended']);
    expect(seen[3]).toEqual({ kind: 'typing', accountId: 'a1', channelId: 'c1', names: ['Bo', 'Cy'] });
    expect(seen[4]).toMatchObject({ by: null, reply: 'Later' });
    expect(bridge.cache.get('n2')).toBeDefined();
  });

  it('empties the cache when a guest account goes offline, not for a member account', async () => {
    const seen = collect();
    await cacheOnScreen(rawMessage('k'));
    core.answers.set('core_accounts', { accounts: [{ id: 'm1', connection: 'offline' }, { id: 'g1', guest: true, connection: 'online' }] });
    core.emit({ type: 'connectionChanged', accountId: 'm1' });
    await tick();
    expect(bridge.cache.size).toBe(1);
    core.answers.set('core_accounts', { accounts: [{ id: 'g1', guest: true, connection: 'connecting' }] });
    core.emit({ type: 'connectionChanged', accountId: 'g1' });
    await tick();
    expect(bridge.cache.size).toBe(0);
    expect(seen.map((e) => e.kind)).toEqual(['accounts', 'accounts']);
  });

  it('a burst of connection changes shares one read after the one under way, with one event each', async () => {
    const seen = collect();
    const reads: ReturnType<typeof deferred<unknown>>[] = [];
    core.answers.set('core_accounts', () => {
      const d = deferred<unknown>();
      reads.push(d);
      return d.promise;
    });
    for (const id of ['m1', 'm2', 'm3', 'g1']) core.emit({ type: 'connectionChanged', accountId: id });
    await tick();
    expect(reads).toHaveLength(1);
    reads[0]!.resolve({ accounts: [{ id: 'm1', connection: 'connecting' }, { id: 'g1', guest: true, connection: 'connecting' }] });
    await tick();
    expect(reads).toHaveLength(2);
    reads[1]!.resolve({ accounts: [{ id: 'm1', connection: 'offline' }, { id: 'g1', guest: true, connection: 'offline' }] });
    await tick();
    expect(seen.map((e) => e.kind === 'accounts' && e.accounts.map((a) => a.connection))).toEqual([
      ['connecting', 'connecting'],
      ['offline', 'offline'],
    ]);
    // a later change reads anew
    core.emit({ type: 'profileChanged', accountId: 'm1' });
    await tick();
    expect(reads).toHaveLength(3);
  });

  it('reads the accounts again when the own profile changed, so a new status shows', async () => {
    const seen = collect();
    core.answers.set('core_accounts', { accounts: [{ id: 'm1', connection: 'online', status: { text: 'Away a while', emoji: '🌴' } }] });
    core.emit({ type: 'profileChanged', accountId: 'm1' });
    await tick();
    expect(seen).toHaveLength(1);
    const e = seen[0];
    expect(e?.kind === 'accounts' && e.accounts[0]?.status).toMatchObject({ text: 'Away a while', emoji: '🌴' });
  });
});

describe('sign-in', () => {
  it('cancels a slow start that a newer one overtook', async () => {
    const first = deferred<unknown>();
    core.answers.set('core_begin_sign_in', (p: Record<string, unknown>) =>
      (p.args as { email: string }).email === 'a@x.test' ? first.promise : { type: 'started', signInId: 's2' });
    const slow = bridge.locate('a@x.test');
    await bridge.locate('b@x.test');
    first.resolve({ type: 'started', signInId: 's1' });
    await expect(slow).rejects.toEqual({ code: 'CANCELLED', message: 'sign-in cancelled' });
    expect(core.args('core_cancel_sign_in')).toEqual([{ signInId: 's1' }]);
  });

  it('settles on a confirm step that came before the wait, and tells a mismatch', async () => {
    core.answers.set('core_begin_sign_in', { type: 'started', signInId: 's1' });
    await bridge.locate(' Ann@X.test ');
    core.emit({ type: 'signIn', step: { type: 'confirm', signInId: 's1', email: 'ann@x.test', displayName: 'Ann', companyName: 'Acme' } });
    await expect(bridge.signIn(' Ann@X.test ')).resolves.toEqual({
      handoffId: 's1', email: 'ann@x.test', displayName: 'Ann',
      company: { name: 'Acme', color: '#636e80', logo: null }, mismatch: false,
    });
    await expect(bridge.signIn('other@x.test')).resolves.toMatchObject({ mismatch: true });
  });

  it.each([
    ['notFound', 'LOCATE_NOT_FOUND'], ['dnsMissing', 'TRESSAVO_DNS_MISSING'], ['notEnabled', 'TRESSAVO_NOT_ENABLED'],
    ['unreachable', 'UPSTREAM_UNAVAILABLE'], ['expired', 'EXPIRED'], ['alreadyAdded', 'ALREADY_ADDED'], ['gremlins', 'INTERNAL'],
  ])('a failed step for %s waits out as %s', async (reason, code) => {
    core.answers.set('core_begin_sign_in', { type: 'started', signInId: 's1' });
    await bridge.locate('a@x.test');
    const wait = bridge.signIn('a@x.test');
    core.emit({ type: 'signIn', step: { type: 'failed', signInId: 's1', reason } });
    await expect(wait).rejects.toEqual({ code, message: '' });
  });

  it('a cancel ends the wait with CANCELLED', async () => {
    core.answers.set('core_begin_sign_in', { type: 'started', signInId: 's1' });
    await bridge.locate('a@x.test');
    const wait = bridge.signIn('a@x.test');
    await bridge.cancelSignIn();
    await expect(wait).rejects.toEqual({ code: 'CANCELLED', message: '' });
    await expect(bridge.signIn('a@x.test')).rejects.toEqual({ code: 'VALIDATION_ERROR', message: 'no sign-in in progress' });
  });

  it('a device code step other than the code is unexpected', async () => {
    core.answers.set('core_begin_sign_in', { type: 'started', signInId: 's1' });
    await bridge.locate('a@x.test');
    core.answers.set('core_device_sign_in', { type: 'confirm' });
    await expect(bridge.signInWithCode()).rejects.toEqual({ code: 'INTERNAL', message: 'unexpected step confirm' });
  });
});

describe('preferences', () => {
  const raw = {
    theme: 'dark', density: 'compact', startAtLogin: true,
    notifications: [{ accountId: 'a1', enabled: true, sound: false, level: 'mentions', calendarStatus: true, dndSchedule: true, mutedUntil: 'M', workHours: { days: [1, 5], startMinute: 540, endMinute: 1020 } }],
    server: [{ accountId: 'a1', mailDigest: 'daily', keywords: ['deploy'], dndUntil: '2026-06-01T00:00:00Z', timezone: 'Europe/Amsterdam' }],
  };

  it('reads days as 0-6, future do-not-disturb only, and a sane sidebar width', async () => {
    core.answers.set('core_preferences', raw);
    const p = await bridge.preferences();
    expect(p).toMatchObject({ theme: 'dark', density: 'compact', launchAtLogin: true, locale: 'en', sidebarWidth: 264 });
    expect(p.notifications[0]).toMatchObject({ level: 'mentions', mailDigest: 'daily', keywords: ['deploy'], dndUntil: Date.UTC(2026, 5, 1), workHours: { days: [0, 4], start: 540, end: 1020 } });
    core.answers.set('core_preferences', { ...raw, server: [{ ...raw.server[0], dndUntil: '2025-01-01T00:00:00Z' }] });
    expect((await bridge.preferences()).notifications[0]!.dndUntil).toBeNull();
  });

  it('writes the record back with the muted end kept and sends only changed server settings', async () => {
    core.answers.set('core_preferences', raw);
    const p = await bridge.preferences();
    await bridge.setPreferences({ ...p, theme: 'light' });
    expect(core.commands()).toEqual(['core_preferences', 'core_set_preferences']);
    const sent = core.args('core_set_preferences')[0]!.preferences as Record<string, unknown>;
    expect(sent.notifications).toEqual([{ accountId: 'a1', enabled: true, sound: false, level: 'mentions', calendarStatus: true, dndSchedule: true, mutedUntil: 'M', workHours: { days: [1, 5], startMinute: 540, endMinute: 1020 } }]);
    expect(sent.server).toEqual(raw.server);

    const n = p.notifications[0]!;
    await bridge.setPreferences({ ...p, notifications: [{ ...n, keywords: ['deploy', 'outage'] }] });
    expect(core.args('core_set_server_prefs')).toEqual([{ prefs: { ...raw.server[0], keywords: ['deploy', 'outage'] } }]);
    // the cached entry now holds the new words: saving the same again sends nothing more
    await bridge.setPreferences({ ...p, notifications: [{ ...n, keywords: ['deploy', 'outage'] }] });
    expect(core.args('core_set_server_prefs').length).toBe(1);
  });
});

describe('access key', () => {
  it('copies the answer text as URL-safe base64 behind the prefix', async () => {
    const answer = '{"access_key":"k?>~","server":"https://ü.test"}';
    core.answers.set('core_guest_operation', answer);
    expect(await bridge.guestOperation('a1', 'copyAccessKey')).toBeNull();
    expect(core.args('core_guest_operation')).toEqual([{ accountId: 'a1', action: 'accessKey', request: '{}' }]);
    const [copied] = clipboard;
    expect(copied!.startsWith(ACCESS_KEY_PREFIX)).toBe(true);
    const body = copied!.slice(ACCESS_KEY_PREFIX.length);
    expect(body).not.toMatch(/[+/=]/);
    const bytes = Uint8Array.from(atob(body.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(answer);
  });
});
