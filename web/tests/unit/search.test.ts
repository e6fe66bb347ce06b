import { afterEach, describe, expect, it, vi } from 'vitest';
import { DUTCH_SEARCH_WORDS, ENGLISH_SEARCH_WORDS } from '../../src/locale/search-words';
import type { UiAccount, UiSearchHit } from '../../src/models/types';
import { chipPressed, chipsFor, toggleChip, weekAgo, type ChipId } from '../../src/search/chips';
import { serverOnly, snippetPieces, visibleHits } from '../../src/search/hits';
import { SearchSession, SERVER_DELAY_MS, SEARCH_DONE_MARK } from '../../src/search/session.svelte';
import { deferred } from './fake-core';

// 17 December 2026, 10:00 local time
const NOW = new Date(2026, 11, 17, 10, 0).getTime();
const english = chipsFor(ENGLISH_SEARCH_WORDS, NOW);
const dutch = chipsFor(DUTCH_SEARCH_WORDS, NOW);
const chip = (id: ChipId, list = english) => list.find((c) => c.id === id)!;

describe('chip texts', () => {
  it.each([
    ['from', 'from:@', 'van:@'],
    ['in', 'in:#', 'in:#'],
    ['file', 'has:file', 'heeft:bestand'],
    ['link', 'has:link', 'heeft:link'],
    ['today', 'on:today', 'op:vandaag'],
    ['week', 'after:2026-12-10', 'na:2026-12-10'],
  ] as const)('%s inserts %s in English and %s in Dutch', (id, en, nl) => {
    expect(chip(id).text).toBe(en);
    expect(chip(id, dutch).text).toBe(nl);
  });

  it.each([
    ['a week before a date in January lands in December', new Date(2027, 0, 3, 12).getTime(), '2026-12-27'],
    ['just after local midnight counts the local day', new Date(2026, 11, 17, 0, 5).getTime(), '2026-12-10'],
    ['just before local midnight too', new Date(2026, 11, 17, 23, 55).getTime(), '2026-12-10'],
  ])('week date: %s', (_n, now, want) => {
    expect(weekAgo(now)).toBe(want);
  });
});

describe('chip pressed', () => {
  it.each([
    ['from', 'report from:@anna', true],
    ['from', 'report van:@anna', true],
    ['from', 'report FROM:bo', true],
    ['from', 'report from', false],
    ['in', 'in:#general', true],
    ['file', 'has:file', true],
    ['file', 'heeft:bestand', true],
    ['file', 'has:File', true],
    ['file', 'has:link', false],
    ['link', 'heeft:link', true],
    ['today', 'op:vandaag', true],
    ['today', 'on:today', true],
    ['today', 'on:yesterday', false],
    ['week', 'after:2026-12-10', true],
    ['week', 'na:2026-12-10', true],
    ['week', 'after:2026-12-09', false],
    ['week', 'before:2026-12-10', false],
  ] as const)('%s in “%s”: %s', (id, query, want) => {
    expect(chipPressed(query, chip(id))).toBe(want);
    expect(chipPressed(query, chip(id, dutch))).toBe(want);
  });
});

describe('chip click', () => {
  it.each([
    ['adds from in front and waits for the name', 'report', 'from', english, 'from:@ report', 6],
    ['adds the Dutch from-word', '', 'from', dutch, 'van:@', 5],
    ['adds in and waits for the name', 'x', 'in', english, 'in:# x', 4],
    ['adds a value chip with a trailing space', 'report', 'file', english, 'has:file report ', 16],
    ['removes the first matching word, in either language', 'report van:@anna from:@bo', 'from', english, 'report from:@bo ', 16],
    ['removes the week filter again', 'after:2026-12-10 report', 'week', english, 'report ', 7],
    ['collapses extra white space', '  a   b  ', 'link', english, 'has:link a b ', 13],
    ['the last filter removed leaves an empty query', 'on:today', 'today', english, '', 0],
  ] as const)('%s', (_n, query, id, list, want, caret) => {
    expect(toggleChip(query, chip(id, list))).toEqual({ query: want, caret });
  });

  it('a date typed for another day is not removed but the chip is added', () => {
    expect(toggleChip('after:2026-12-01', chip('week')).query).toBe('after:2026-12-10 after:2026-12-01 ');
  });
});

const hit = (accountId: string, seq: number, at: number, channelId = 'c1'): UiSearchHit => ({
  accountId, company: { name: accountId, color: '#000000', logo: null }, channelId, channelName: 'general',
  channelKind: 'public', seq, author: 'Bo', at, snippet: `hit ${seq}`, ranges: [],
});

describe('hits', () => {
  it('server hits leave out local ones and repeats, newest first', () => {
    const local = [hit('a1', 1, 10)];
    const server = serverOnly(local, [[hit('a1', 1, 10), hit('a1', 2, 20)], [hit('a2', 1, 30), hit('a1', 2, 20), hit('a1', 2, 20, 'c2')]]);
    expect(server.map((h) => `${h.accountId}/${h.channelId}/${h.seq}`)).toEqual(['a2/c1/1', 'a1/c1/2', 'a1/c2/2']);
  });

  it('hits of a guest account show only while it is connected', () => {
    const acc = (id: string, guest: boolean, connection: UiAccount['connection']) => ({ id, guest, connection }) as UiAccount;
    const accounts = [acc('a1', false, 'offline'), acc('g1', true, 'connected'), acc('g2', true, 'offline')];
    expect(visibleHits([hit('a1', 1, 1), hit('g1', 1, 1), hit('g2', 1, 1), hit('gone', 1, 1)], accounts).map((h) => h.accountId)).toEqual(['a1', 'g1']);
  });

  it.each([
    ['no ranges', 'plain text', [], [['plain text', false]]],
    ['a middle range', 'the report is late', [[4, 10]], [['the ', false], ['report', true], [' is late', false]]],
    ['ranges at both ends', 'ab cd', [[0, 2], [3, 5]], [['ab', true], [' ', false], ['cd', true]]],
    ['overlapping and out-of-bounds ranges are clipped', 'abcdef', [[1, 3], [2, 4], [5, 99]], [['a', false], ['bc', true], ['d', true], ['e', false], ['f', true]]],
    ['an empty range is dropped', 'abc', [[1, 1]], [['abc', false]]],
  ] as const)('snippet with %s', (_n, text, ranges, want) => {
    expect(snippetPieces(text, ranges as unknown as [number, number][]).map((p) => [p.text, p.mark])).toEqual(want);
  });
});

describe('search session', () => {
  afterEach(() => vi.useRealTimers());

  function session(accounts = ['a1', 'a2']) {
    const local = vi.fn(async (_q: string, _a?: string) => [hit('a1', 1, 10)]);
    const remote = vi.fn(async (_q: string, accountId: string): Promise<UiSearchHit[]> => [hit(accountId, 7, 50)]);
    const marks: string[] = [];
    const s = new SearchSession({ search: local, searchServer: remote }, { activeAccount: () => 'a1', accounts: () => accounts, mark: (m) => marks.push(m) });
    return { s, local, remote, marks };
  }

  it('a one-letter query shows local hits and never asks the servers', async () => {
    vi.useFakeTimers();
    const { s, remote, marks } = session();
    await s.setQuery('r');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.local).toHaveLength(1);
    expect(s.shown).toBe('r');
    expect(s.serverState).toBe('idle');
    expect(remote).not.toHaveBeenCalled();
    expect(marks).toEqual([SEARCH_DONE_MARK]);
  });

  it('asks every account after the pause, and each keystroke cancels the pending search', async () => {
    vi.useFakeTimers();
    const { s, remote } = session();
    await s.setQuery('re');
    await vi.advanceTimersByTimeAsync(SERVER_DELAY_MS - 1);
    await s.setQuery('rep');
    expect(s.serverState).toBe('busy');
    await vi.advanceTimersByTimeAsync(SERVER_DELAY_MS);
    expect(remote.mock.calls).toEqual([['rep', 'a1'], ['rep', 'a2']]);
    expect(s.server.map((h) => h.accountId)).toEqual(['a1', 'a2']);
    expect(s.serverState).toBe('done');
  });

  it('with scope account keeps the active account only, locally and on the server', async () => {
    vi.useFakeTimers();
    const { s, local, remote } = session();
    s.scope = 'account';
    await s.setQuery('report');
    await vi.advanceTimersByTimeAsync(SERVER_DELAY_MS);
    expect(local.mock.calls.at(-1)).toEqual(['report', 'a1']);
    expect(remote.mock.calls).toEqual([['report', 'a1']]);
  });

  it('one failing account still shows the others, with the failed state', async () => {
    vi.useFakeTimers();
    const { s, remote } = session();
    remote.mockImplementation(async (_q, id) => {
      if (id === 'a2') throw new Error('down');
      return [hit(id, 9, 1)];
    });
    await s.setQuery('report');
    await vi.advanceTimersByTimeAsync(SERVER_DELAY_MS);
    expect(s.server.map((h) => h.accountId)).toEqual(['a1']);
    expect(s.serverState).toBe('failed');
  });

  it('drops a local answer that arrives after a newer query', async () => {
    const { s, local } = session();
    const slow = deferred<UiSearchHit[]>();
    local.mockImplementationOnce(() => slow.promise);
    const first = s.setQuery('old');
    await s.setQuery('new');
    slow.resolve([hit('a1', 99, 1)]);
    await first;
    expect(s.shown).toBe('new');
    expect(s.local.map((h) => h.seq)).toEqual([1]);
    s.stop();
  });

  it('drops server hits of an older query', async () => {
    vi.useFakeTimers();
    const { s, remote } = session(['a1']);
    const slow = deferred<UiSearchHit[]>();
    remote.mockImplementationOnce(() => slow.promise);
    await s.setQuery('first');
    await vi.advanceTimersByTimeAsync(SERVER_DELAY_MS);
    await s.setQuery('x');
    slow.resolve([hit('a1', 42, 1)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.server).toEqual([]);
    expect(s.serverState).toBe('idle');
  });
});
