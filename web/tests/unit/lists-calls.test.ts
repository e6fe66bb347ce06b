import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CoreBridge } from '../../src/bridge/core';
import { ShellPlatform } from '../../src/bridge/platform';
import { declineReply } from '../../src/calls/reply';
import { setLocale } from '../../src/locale';
import { reminder } from '../../src/saved/when';
import { AppState } from '../../src/state/app.svelte';
import { deferred, FakeCore, memoryStorage, tick } from './fake-core';

describe('decline reply', () => {
  it.each([
    ['no reply', null, null],
    ['only spaces', '   ', null],
    ['trimmed', '  in a meeting  ', 'in a meeting'],
    ['cut to 200 characters', 'x'.repeat(250), 'x'.repeat(200)],
    ['cut by character, not by UTF-16 unit', '😀'.repeat(201), '😀'.repeat(200)],
    ['trimmed again after the cut', 'a'.repeat(199) + ' b', 'a'.repeat(199)],
  ])('%s', (_n, text, want) => {
    expect(declineReply(text)).toBe(want);
  });
});

// Local wall-clock instants in a zone far from UTC, so the local day differs from the UTC day.
const previous = process.env.TZ;
process.env.TZ = 'Pacific/Auckland';

describe('reminder line', () => {
  beforeAll(() => setLocale('en'));
  afterAll(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });
  const at = (d: number, h: number, m = 0) => new Date(2026, 11, d, h, m).getTime();
  const now = at(17, 23, 30);

  it.each([
    ['none without a reminder', null, { kind: 'none' }],
    ['due at the very minute', now, { kind: 'due' }],
    ['due when past', at(17, 9), { kind: 'due' }],
    ['later today', at(17, 23, 45), { kind: 'at', day: 'today', time: '23:45' }],
    ['just after midnight is tomorrow', at(18, 0, 15), { kind: 'at', day: 'tomorrow', time: '00:15' }],
    ['two days on names the day', at(19, 9), { kind: 'at', day: 'Saturday 19 December', time: '09:00' }],
  ])('%s', (_n, remindAt, want) => {
    expect(reminder(remindAt, now)).toEqual(want);
  });
});

describe('scheduled list of the current account', () => {
  it('an answer for an account the user already left is dropped', async () => {
    const core = new FakeCore();
    const bridge = new CoreBridge({ invoke: core.invoke, listen: core.listen, storage: memoryStorage(), writeClipboard: async () => {} });
    const platform = new ShellPlatform({ invoke: core.invoke, listen: core.listen, userAgent: 'X11; Linux', win: null, now: () => 1 });
    const state = new AppState(bridge, platform);
    const slow = deferred<unknown>();
    core.answers.set('core_scheduled', (p: Record<string, unknown>) =>
      (p.args as { accountId: string }).accountId === 'a1' ? slow.promise : { items: [{ key: 'q2', channelId: 'c9', label: 'b', preview: 'mine', sendAt: '2026-12-18T08:00:00Z' }] });
    state.accountId = 'a1';
    const first = state.refreshScheduled('a1');
    state.accountId = 'a2';
    await state.refreshScheduled('a2');
    slow.resolve({ items: [{ key: 'q1', channelId: 'c1', label: 'a', preview: 'not mine', sendAt: '2026-12-18T08:00:00Z' }] });
    await first;
    await tick();
    expect(state.scheduled.map((i) => i.key)).toEqual(['q2']);
  });
});
