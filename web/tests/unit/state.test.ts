import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CoreBridge } from '../../src/bridge/core';
import { ShellPlatform } from '../../src/bridge/platform';
import { AppState } from '../../src/state/app.svelte';
import { ToastStore } from '../../src/state/toasts.svelte';
import { UpdatesStore } from '../../src/state/updates.svelte';
import { AccountAppearance, APPEARANCE_KEY, inkOn, normaliseLetters } from '../../src/state/appearance';
import { t } from '../../src/locale';
import { deferred, FakeCore, memoryStorage, tick } from './fake-core';

function msg(seq: number | null, extra: Record<string, unknown> = {}) {
  return {
    key: `k${seq}`, seq: seq ?? undefined, channelId: 'c1', author: { id: 'u2', name: 'Bo', isMe: false },
    createdAt: '2026-01-01T00:00:00Z', delivery: 'sent', blocks: [], cards: [], reactions: [], ...extra,
  };
}

const accounts = { accounts: [{ id: 'a1', connection: 'online', badge: { unread: 0, mentions: 2 } }, { id: 'g1', guest: true, connection: 'online', badge: { mentions: 1 } }] };
const sidebarOf = (accountId: string) => ({
  accountId,
  sections: [
    { kind: 'unread', items: [{ channelId: 'c2', badge: { unread: 1 } }] },
    { kind: 'channels', items: [{ channelId: 'c1', badge: {} }, { channelId: 'c2', badge: { unread: 1 } }, { channelId: 'c3', badge: {} }] },
  ],
});

let core: FakeCore;
let state: AppState;

function build() {
  core = new FakeCore();
  const bridge = new CoreBridge({ invoke: core.invoke, listen: core.listen, storage: memoryStorage(), writeClipboard: async () => {} });
  const platform = new ShellPlatform({ invoke: core.invoke, listen: core.listen, userAgent: 'X11; Linux', win: null, now: () => 1 });
  state = new AppState(bridge, platform, new ToastStore());
  core.answers.set('core_accounts', accounts);
  core.answers.set('core_preferences', { theme: 'light', density: 'comfortable', notifications: [], server: [] });
  core.answers.set('core_sidebar', (p: Record<string, unknown>) => sidebarOf((p.args as { accountId: string }).accountId));
  core.answers.set('core_channel', (p: Record<string, unknown>) => ({ accountId: 'a1', channelId: (p.args as { channelId: string }).channelId, kind: 'public', label: 'x', lastSeq: 12, lastReadSeq: 10 }));
  core.answers.set('core_messages', { messages: [msg(11), msg(12)], hasMoreBefore: true, hasMoreAfter: false });
}

beforeEach(build);
afterEach(() => {
  state.stop();
  vi.useRealTimers();
});

const toastTexts = () => state.toasts.items.map((x) => x.text);

describe('boot', () => {
  it('reads the notification settings of an account signed in after the start, keeping the appearance', async () => {
    await state.start();
    expect(state.preferences?.notifications).toEqual([]);
    state.preferences = { ...state.preferences!, theme: 'dark' };
    core.answers.set('core_preferences', { theme: 'light', density: 'comfortable', notifications: ['a1', 'a2'].map((accountId) => ({ accountId, enabled: true, sound: true, level: 'all' })), server: [] });
    core.emit({ type: 'accountsChanged', accounts: { accounts: [...accounts.accounts, { id: 'a2', connection: 'online', badge: {} }] } });
    await vi.waitFor(() => expect(state.preferences?.notifications.map((n) => n.accountId)).toEqual(['a1', 'a2']));
    expect(state.preferences?.theme).toBe('dark');
    // every member account has its settings (a guest has none of its own): no further reading
    const reads = core.commands().filter((c) => c === 'core_preferences').length;
    core.emit({ type: 'accountsChanged', accounts: { accounts: [...accounts.accounts, { id: 'a2', connection: 'online', badge: {} }] } });
    await tick();
    expect(core.commands().filter((c) => c === 'core_preferences').length).toBe(reads);
  });

  it('reads accounts and preferences, every sidebar, then opens the first channel of the first account', async () => {
    await state.start();
    expect(state.ready).toBe(true);
    expect(state.route).toEqual({ kind: 'channel', accountId: 'a1', channelId: 'c1' });
    const cmds = core.commands();
    expect(cmds.indexOf('core_channel')).toBeLessThan(cmds.indexOf('core_messages'));
    expect(core.args('core_messages')[0]).toEqual({ accountId: 'a1', channelId: 'c1', anchor: { type: 'latest' }, limit: 80 });
    expect(core.args('core_sidebar').map((a) => a.accountId).sort()).toEqual(['a1', 'g1']);
    expect(core.calls.find((c) => c.cmd === 'shell_set_badge')?.payload).toEqual({ count: 3 });
    expect(core.calls.find((c) => c.cmd === 'core_guest_ui_context')?.payload).toEqual({ consumeInvitation: true });
    expect(core.args('core_set_utc_offset')).toEqual([{ minutes: -new Date().getTimezoneOffset() }]);
  });

  it('gives the launcher the mention count again only once it changes', async () => {
    await state.start();
    const counts = () => core.calls.filter((c) => c.cmd === 'shell_set_badge').map((c) => c.payload.count);
    expect(counts()).toEqual([3]);
    const offline = accounts.accounts.map((a) => ({ ...a, connection: 'offline' }));
    core.emit({ type: 'accountsChanged', accounts: { accounts: offline } });
    await tick();
    expect(counts()).toEqual([3]);
    core.emit({ type: 'accountsChanged', accounts: { accounts: [{ ...offline[0], badge: { mentions: 4 } }, offline[1]] } });
    await tick();
    expect(counts()).toEqual([3, 5]);
  });

  it('connection events during the start neither cost the first channel nor read a sidebar twice', async () => {
    // the accounts fail to connect while the start reads: each event reads the list again
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    core.answers.set('core_sidebar', () => {
      const d = deferred<unknown>();
      answers.push(d);
      return d.promise;
    });
    const offline = { accounts: accounts.accounts.map((a) => ({ ...a, connection: 'offline' })) };
    core.answers.set('core_accounts', offline);
    const started = state.start();
    for (let i = 0; i < 3; i++) {
      core.emit({ type: 'connectionChanged', accountId: 'a1' });
      await tick();
    }
    // a sidebar event replaces a read the start waits for: the start waits for the newer one
    core.emit({ type: 'sidebarChanged', accountId: 'a1' });
    await tick();
    const reads = core.args('core_sidebar').map((a) => String(a.accountId));
    expect(reads.filter((id) => id === 'g1')).toHaveLength(1);
    expect(reads.filter((id) => id === 'a1')).toHaveLength(2);
    answers.forEach((d, i) => d.resolve(sidebarOf(reads[i] ?? '')));
    await started;
    expect(state.route).toEqual({ kind: 'channel', accountId: 'a1', channelId: 'c1' });
    expect(state.accounts.map((a) => a.connection)).toEqual(['offline', 'offline']);
    // the guest is not connected: its sidebar is not shown
    expect(Object.keys(state.sidebars)).toEqual(['a1']);
  });

  it('keeps an account list that an event brought during the start over its own older read', async () => {
    const first = deferred<unknown>();
    core.answers.set('core_accounts', () => first.promise);
    const started = state.start();
    await tick();
    core.emit({ type: 'accountsChanged', accounts: { accounts: [{ ...accounts.accounts[0], connection: 'offline' }] } });
    first.resolve(accounts);
    await started;
    expect(state.accounts.map((a) => [a.id, a.connection])).toEqual([['a1', 'offline']]);
    expect(core.args('core_sidebar').map((a) => a.accountId)).toEqual(['a1']);
  });

  it('asks for the channel and its messages at once, the channel first', async () => {
    await state.start();
    const channel = deferred<unknown>();
    core.answers.set('core_channel', () => channel.promise);
    const opened = state.openChannel('a1', 'c3');
    await tick();
    expect(core.commands().slice(-2)).toEqual(['core_channel', 'core_messages']);
    channel.resolve({ accountId: 'a1', channelId: 'c3', kind: 'public', label: 'x', lastSeq: 12, lastReadSeq: 12 });
    await opened;
    expect(state.channel?.id).toBe('c3');
    expect(state.messages.map((m) => m.seq)).toEqual([11, 12]);
  });

  // What the core's quick switch lists without text: the channels it has opened, the latest first.
  const opened = (...pairs: [string, string][]) => ({
    items: pairs.map(([accountId, channelId]) => ({ accountId, companyName: 'Acme', companyColor: '#2563eb', kind: 'channel', channelId, label: channelId })),
  });
  it.each([
    ['the channel opened last in the account', opened(['a1', 'c3'], ['a1', 'c2']), 'c3'],
    ['not a channel of another account', opened(['g1', 'c3'], ['a1', 'c2']), 'c2'],
    ['not a channel its sidebar no longer lists', opened(['a1', 'c9'], ['a1', 'c3']), 'c3'],
    ['the first channel when none was opened yet', opened(), 'c1'],
    ['the first channel when the list cannot be read', new Error('no core'), 'c1'],
  ])('after a restart opens %s', async (_, answer, channelId) => {
    core.answers.set('core_quick_switch', () => (answer instanceof Error ? Promise.reject(answer) : answer));
    await state.start();
    expect(core.args('core_quick_switch')).toEqual([{ query: '' }]);
    expect(state.route).toEqual({ kind: 'channel', accountId: 'a1', channelId });
  });

  it('without accounts stays on the empty route', async () => {
    core.answers.set('core_accounts', { accounts: [] });
    await state.start();
    expect(state.route).toEqual({ kind: 'empty' });
    expect(core.commands()).not.toContain('core_channel');
  });
});

describe('opening channels', () => {
  beforeEach(async () => {
    await state.start();
  });

  it('keeps the second channel when the first one\'s answer comes late', async () => {
    const slow = deferred<unknown>();
    core.answers.set('core_channel', (p: Record<string, unknown>) => {
      const id = (p.args as { channelId: string }).channelId;
      return id === 'c2' ? slow.promise : { accountId: 'a1', channelId: id, label: id, lastSeq: 3 };
    });
    const first = state.openChannel('a1', 'c2');
    await state.openChannel('a1', 'c3');
    slow.resolve({ accountId: 'a1', channelId: 'c2', label: 'c2', lastSeq: 3 });
    await first;
    expect(state.route).toMatchObject({ channelId: 'c3' });
    expect(state.channel?.id).toBe('c3');
  });

  it('a failure that arrives after another open leaves that open alone', async () => {
    const slow = deferred<unknown>();
    core.answers.set('core_channel', (p: Record<string, unknown>) =>
      (p.args as { channelId: string }).channelId === 'c2' ? slow.promise : { accountId: 'a1', channelId: 'c3' });
    const first = state.openChannel('a1', 'c2');
    await state.openChannel('a1', 'c3');
    slow.reject({ code: 'INTERNAL', message: 'x' });
    await first;
    expect(state.route).toMatchObject({ channelId: 'c3' });
    expect(toastTexts()).toEqual([]);
  });

  it('a timeline reset reads the window again in place, keeping an older page that came meanwhile', async () => {
    const reread = deferred<unknown>();
    core.answers.set('core_messages', (p: Record<string, unknown>) => {
      const anchor = (p.args as { anchor: { type: string } }).anchor;
      return anchor.type === 'after' ? reread.promise : { messages: [msg(9), msg(10)], hasMoreBefore: true };
    });
    core.emit({ type: 'timelineReset', accountId: 'a1', channelId: 'c1' });
    await tick();
    expect(core.args('core_messages').at(-1)?.anchor).toEqual({ type: 'after', seq: 10 });
    await state.loadOlder();
    reread.resolve({ messages: [msg(11), msg(12), msg(13)], hasMoreBefore: true, hasMoreAfter: false });
    await vi.waitFor(() => expect(state.messages.map((m) => m.seq)).toEqual([9, 10, 11, 12, 13]));
    expect(core.commands().filter((c) => c === 'core_channel')).toHaveLength(1);
  });

  it('a timeline reset of a channel without messages opens it anew', async () => {
    core.answers.set('core_messages', { messages: [], hasMoreBefore: false, hasMoreAfter: false });
    await state.openChannel('a1', 'c1');
    const opened = core.commands().filter((c) => c === 'core_channel').length;
    core.emit({ type: 'timelineReset', accountId: 'a1', channelId: 'c1' });
    await vi.waitFor(() => expect(core.commands().filter((c) => c === 'core_channel')).toHaveLength(opened + 1));
  });

  it.each([
    ['behind', 10, 12, 10],
    ['caught up', 12, 12, null],
  ])('divider when %s', async (_n, lastReadSeq, lastSeq, want) => {
    core.answers.set('core_channel', { accountId: 'a1', channelId: 'c1', lastSeq, lastReadSeq });
    core.answers.set('core_messages', { messages: [msg(11), msg(12)], lastReadSeq });
    await state.openChannel('a1', 'c1');
    expect(state.dividerSeq).toBe(want);
  });

  it.each([
    ['member account', 'a1', 'online', 'errors.generic'],
    ['connected guest', 'g1', 'online', 'guests.ended'],
    ['offline guest', 'g1', 'offline', 'guests.offline'],
  ])('a failed open of a %s says so and empties the route', async (_n, accountId, connection, key) => {
    core.answers.set('core_accounts', { accounts: [{ id: accountId, guest: accountId === 'g1', connection }] });
    state.accounts = await state.bridge.accounts();
    core.answers.set('core_channel', () => Promise.reject({ code: 'X', message: '' }));
    await state.openChannel(accountId, 'c9');
    expect(state.route).toEqual({ kind: 'empty' });
    expect(toastTexts()).toEqual([t(key)]);
  });

  it('an unknown account gets the ended toast without a call', async () => {
    const before = core.calls.length;
    await state.openChannel('nobody', 'c1');
    expect(core.calls.length).toBe(before);
    expect(toastTexts()).toEqual([t('guests.ended')]);
  });
});

describe('read marks and sending', () => {
  beforeEach(async () => {
    await state.start();
  });

  it('after mark unread the divider sits before the message and nothing is marked read until a send', async () => {
    const seven = state.messages[0]!;
    await state.markUnread({ ...seven, seq: 7 });
    expect(state.dividerSeq).toBe(6);
    state.markRead();
    expect(core.args('core_mark_read')).toEqual([]);
    expect(toastTexts()).toEqual([t('message.markedUnread')]);
    await state.send('hello');
    state.markRead();
    expect(core.args('core_mark_read')).toEqual([{ accountId: 'a1', channelId: 'c1', seq: 12 }]);
  });

  it.each([
    ['a slash command with a send time', '/poll x', 123, ['command.noSchedule'], []],
    ['a capitalised command word', '/Poll x', null, ['command.unknown', { command: '/Poll' }], []],
    ['a command the channel does not know', '/deploy now', null, ['command.unknown', { command: '/deploy' }], ['core_commands']],
  ])('refuses %s', async (_n, text, sendAt, [key, values], calls) => {
    core.answers.set('core_commands', [{ command: '/poll' }]);
    const before = core.calls.length;
    await state.send(text, null, sendAt);
    expect(core.commands().slice(before)).toEqual(calls);
    expect(toastTexts()).toEqual([t(key as string, values as Record<string, string> | undefined)]);
  });

  it('runs a known command with the rest of the text and keeps a private answer', async () => {
    core.answers.set('core_commands', [{ command: '/poll' }]);
    core.answers.set('core_run_command', { blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: 'ok' }] }], cards: [], inChannel: false });
    await state.send('  /poll  lunch?  ');
    expect(core.args('core_run_command')).toEqual([{ accountId: 'a1', channelId: 'c1', command: '/poll', text: 'lunch?' }]);
    expect(state.commandAnswer?.command).toBe('/poll');
  });

  it('does not append a new message while the window does not reach the newest', async () => {
    state.hasAfter = true;
    core.emit({ type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [msg(13)], removed: [] });
    await tick();
    expect(state.messages.map((m) => m.seq)).toEqual([11, 12]);
    state.hasAfter = false;
    core.emit({ type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [msg(13), msg(12, { editedAt: '2026-01-02T00:00:00Z' })], removed: ['k11'] });
    await tick();
    expect(state.messages.map((m) => m.seq)).toEqual([12, 13]);
    expect(state.messages[0]!.editedAt).not.toBeNull();
  });
});

describe('stepping', () => {
  beforeEach(async () => {
    await state.start();
  });

  it.each([
    ['forward from the first', 'c1', 1, false, 'c2'],
    ['backward wraps to the last', 'c1', -1, false, 'c3'],
    ['forward, unread only, skips read ones and wraps', 'c2', 1, true, 'c2'],
  ])('%s', async (_n, from, dir, unreadOnly, want) => {
    await state.openChannel('a1', from);
    await state.stepChannel(dir as 1 | -1, unreadOnly);
    expect(state.route).toMatchObject({ channelId: want });
  });

  it('with no channel shown, forward opens the first of the order', async () => {
    state.route = { kind: 'all' };
    await state.stepChannel(1, false);
    expect(state.route).toMatchObject({ channelId: 'c1' });
  });
});

describe('sidebars', () => {
  beforeEach(async () => {
    await state.start();
  });

  it('drops an older answer that comes after a newer one', async () => {
    const slow = deferred<unknown>();
    let n = 0;
    core.answers.set('core_sidebar', () => (++n === 1 ? slow.promise : { ...sidebarOf('a1'), savedCount: 2 }));
    const first = state.refreshSidebar('a1');
    await state.refreshSidebar('a1');
    slow.resolve({ ...sidebarOf('a1'), savedCount: 1 });
    await first;
    expect(state.sidebars.a1?.savedCount).toBe(2);
  });

  it('a guest account whose connection drops leaves the all list, loses its sidebar and its open channel', async () => {
    state.all = [{ accountId: 'g1' } as never, { accountId: 'a1' } as never];
    await state.openChannel('g1', 'c1');
    core.emit({ type: 'accountsChanged', accounts: { accounts: [accounts.accounts[0], { id: 'g1', guest: true, connection: 'connecting' }] } });
    await tick();
    expect(state.all.map((i) => i.accountId)).toEqual(['a1']);
    expect(state.sidebars.g1).toBeUndefined();
    expect(state.channel).toBeNull();
    expect(state.messages).toEqual([]);
  });

  it('a connection change of one account leaves the other accounts, the sidebars and the all list as they were held', async () => {
    state.all = [{ accountId: 'g1' } as never, { accountId: 'a1' } as never];
    const [member, guest] = state.accounts;
    const { sidebars, all } = state;
    const cases: [string, unknown[], boolean, boolean][] = [
      // what arrives, whether the member and the guest keep their objects
      ['the same list again', accounts.accounts, true, true],
      ['the member offline', [{ ...accounts.accounts[0], connection: 'offline' }, accounts.accounts[1]], false, true],
      ['the member still offline, the guest with a new mention', [{ ...accounts.accounts[0], connection: 'offline' }, { ...accounts.accounts[1], badge: { mentions: 2 } }], true, false],
    ];
    for (const [what, list, memberKept, guestKept] of cases) {
      const before = state.accounts;
      core.emit({ type: 'accountsChanged', accounts: { accounts: list } });
      await tick();
      expect(state.accounts[0] === before[0], what).toBe(memberKept);
      expect(state.accounts[1] === before[1], what).toBe(guestKept);
      if (memberKept && guestKept) expect(state.accounts, what).toBe(before);
      expect(state.sidebars, what).toBe(sidebars);
      expect(state.all, what).toBe(all);
    }
    expect(state.accounts[0]).not.toBe(member);
    expect(state.accounts[0]?.connection).toBe('offline');
    expect(state.accounts[1]).not.toBe(guest);
    expect(state.accounts[1]?.mentions).toBe(2);
  });
});

describe('threads', () => {
  beforeEach(async () => {
    await state.start();
  });

  it('drops a thread answer once another thread was opened', async () => {
    const slow = deferred<unknown>();
    core.answers.set('core_thread', (p: Record<string, unknown>) =>
      (p.args as { rootSeq: number }).rootSeq === 11 ? slow.promise : { root: msg(12), replies: [] });
    const [m11, m12] = state.messages;
    const first = state.openThread(m11!);
    await state.openThread(m12!);
    slow.resolve({ root: msg(11), replies: [] });
    await first;
    expect(state.thread?.root.seq).toBe(12);
  });

  it('a thread still loading is picked up by the next thread event', async () => {
    await state.openThread(state.messages[0]!);
    expect(state.pendingThread).toBe(11);
    core.answers.set('core_thread', { root: msg(11, { thread: { replyCount: 1, unread: true } }), replies: [msg(20, { threadRootSeq: 11 })] });
    core.emit({ type: 'threadChanged', accountId: 'a1', channelId: 'c1', rootSeq: 11 });
    await tick();
    await tick();
    expect(state.thread?.replies.map((r) => r.seq)).toEqual([20]);
    expect(core.args('core_mark_thread_read')).toEqual([{ accountId: 'a1', channelId: 'c1', rootSeq: 11, seq: 20 }]);
  });
});

describe('timers', () => {
  it('typing names go 5 seconds after the last typing event', async () => {
    vi.useFakeTimers();
    await state.start();
    const typing = (names: string[]) => core.emit({ type: 'typing', typing: { accountId: 'a1', channelId: 'c1', users: names.map((name) => ({ name })) } });
    typing(['Bo']);
    vi.advanceTimersByTime(4000);
    typing(['Bo', 'Cy']);
    vi.advanceTimersByTime(4000);
    expect(state.typingFor('a1', 'c1')).toEqual(['Bo', 'Cy']);
    vi.advanceTimersByTime(1000);
    expect(state.typingFor('a1', 'c1')).toEqual([]);
  });

  it('a fifth toast pushes out the oldest; errors stay 8 s, others 4.5 s', () => {
    vi.useFakeTimers();
    const toasts = new ToastStore();
    for (const text of ['1', '2', '3', '4']) toasts.info(text);
    toasts.error('5');
    expect(toasts.items.map((x) => x.text)).toEqual(['2', '3', '4', '5']);
    vi.advanceTimersByTime(4500);
    expect(toasts.items.map((x) => x.text)).toEqual(['5']);
    vi.advanceTimersByTime(3500);
    expect(toasts.items).toEqual([]);
    toasts.show('info', 'sticky', { duration: 0 });
    vi.advanceTimersByTime(60000);
    expect(toasts.items.map((x) => x.text)).toEqual(['sticky']);
  });
});

describe('updates', () => {
  it('offers a version once however often the status repeats it', async () => {
    const toasts = new ToastStore();
    const platform = new ShellPlatform({ invoke: core.invoke, listen: core.listen, userAgent: '', win: null });
    core.answers.set('shell_update_status', { state: 'idle', currentVersion: '0.1.11' });
    const updates = new UpdatesStore(platform, toasts);
    const off = updates.connect();
    const push = (s: unknown) => core.handlers.get('shell:update')?.(s);
    push({ state: 'available', currentVersion: '0.1.11', version: '0.1.12' });
    push({ state: 'available', currentVersion: '0.1.11', version: '0.1.12' });
    await tick();
    expect(toasts.items.map((x) => x.text)).toEqual([t('updates.available', { version: '0.1.12' })]);
    // the first read answered after an event and is ignored
    expect(updates.status.state).toBe('available');
    off();
    push({ state: 'error' });
    expect(updates.status.state).toBe('available');
  });
});

describe('tile appearance', () => {
  it.each([
    ['ab', 'AB'], ['a-b-c', 'AB'], ['é1', 'É1'], ['e\u0301x', 'ÉX'], ['  ', ''],
  ])('letters %j normalise to %j', (raw, want) => {
    expect(normaliseLetters(raw)).toBe(want);
  });

  it.each([
    ['#ffff00', '#000000'],
    ['#0d1526', '#ffffff'],
    ['#FFFFFF', '#000000'],
  ])('letters on %s are %s', (color, ink) => {
    expect(inkOn(color)).toBe(ink);
  });

  it('keeps only valid stored entries and refuses a bad colour', () => {
    const storage = memoryStorage({
      [APPEARANCE_KEY]: JSON.stringify({ a: { color: '#112233', letters: 'AB' }, b: { color: 'red', letters: 'X' }, c: { color: '#112233', letters: 'ab' } }),
    });
    const app = new AccountAppearance(storage);
    expect([app.get('a'), app.get('b'), app.get('c')]).toEqual([{ color: '#112233', letters: 'AB' }, null, null]);
    expect(app.set('a', { color: '#12345', letters: 'Z' })).toBe(false);
    expect(app.set('d', { color: '#abcdef', letters: 'zz top' })).toBe(true);
    expect(JSON.parse(storage.data.get(APPEARANCE_KEY)!).d).toEqual({ color: '#abcdef', letters: 'ZZ' });
    expect(new AccountAppearance(memoryStorage({ [APPEARANCE_KEY]: '{broken' })).get('a')).toBeNull();
  });
});
