import { describe, expect, it } from 'vitest';
import { HeightIndex } from '../../src/conversation/height-index';
import { buildItems, estimateMessage, localDay } from '../../src/conversation/items';
import type { UiMessage } from '../../src/models/types';

// A straightforward sum to check the tree against.
function naiveOffset(h: number[], i: number): number {
  return h.slice(0, Math.max(0, Math.min(i, h.length))).reduce((a, b) => a + b, 0);
}
function naiveIndexAt(h: number[], y: number): number {
  if (h.length === 0 || !(y > 0)) return 0;
  let sum = 0;
  let n = 0;
  while (n < h.length && sum + h[n]! <= y) sum += h[n++]!;
  return Math.min(n, h.length - 1);
}

describe('height index', () => {
  const h = [40, 60, 28, 28, 96];
  it.each([
    ['before the first', 0, 0],
    ['inside the second', 2, 100],
    ['past the end, clamped', 9, 252],
    ['negative, clamped', -3, 0],
  ])('offset %s', (_n, i, want) => {
    expect(new HeightIndex(h).offset(i)).toBe(want);
  });

  it.each([
    ['empty', [], 50, 0],
    ['y of 0', h, 0, 0],
    ['negative y', h, -10, 0],
    ['inside the first', h, 39.5, 0],
    ['exactly at the second', h, 40, 1],
    ['inside the third', h, 110, 2],
    ['exactly at the last', h, 156, 4],
    ['past the end', h, 10_000, 4],
    ['NaN', h, Number.NaN, 0],
    ['one item', [10], 25, 0],
  ])('indexAt: %s', (_n, heights, y, want) => {
    expect(new HeightIndex(heights).indexAt(y)).toBe(want);
  });

  it.each([
    ['a change', 1, 70, 10, 262],
    ['unchanged', 1, 60, 0, 252],
    ['out of range', 5, 10, 0, 252],
    ['negative index', -1, 10, 0, 252],
    ['to a fraction', 0, 40.5, 0.5, 252.5],
  ])('set: %s', (_n, i, value, change, total) => {
    const index = new HeightIndex(h);
    expect(index.set(i, value)).toBe(change);
    expect(index.total).toBe(total);
  });

  it('agrees with plain sums after many changes over sizes that are not powers of two', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
    for (const n of [1, 2, 3, 7, 8, 9, 100, 2001]) {
      const heights = Array.from({ length: n }, () => 20 + Math.floor(rand() * 200));
      const index = new HeightIndex(heights);
      for (let k = 0; k < 200; k++) {
        const i = Math.floor(rand() * n);
        heights[i] = 10 + Math.floor(rand() * 300);
        index.set(i, heights[i]!);
        const j = Math.floor(rand() * (n + 1));
        expect(index.offset(j)).toBe(naiveOffset(heights, j));
        const y = rand() * (naiveOffset(heights, n) + 50);
        expect(index.indexAt(y)).toBe(naiveIndexAt(heights, y));
        expect(index.indexAt(index.offset(i))).toBe(i);
      }
      expect(index.total).toBe(naiveOffset(heights, n));
    }
  });
});

const base: UiMessage = {
  id: 'm', seq: 1, clientMsgId: null, channelId: 'c', author: { id: 'u', guest: false, name: 'Bo', avatar: null, presence: 'active' },
  at: 0, editedAt: null, deleted: false, state: 'sent', blocks: [], attachments: [], reactions: [], thread: null, threadRoot: null,
  mentionsMe: false, canEdit: false, canDelete: false, pinned: false, own: false, saved: false, showHeader: true,
};
const msg = (seq: number | null, at: number, extra: Partial<UiMessage> = {}): UiMessage => ({ ...base, id: `m${seq ?? 'x'}${at}`, seq, at, ...extra });

describe('height estimates', () => {
  const code = (text: string) => ({ kind: 'code' as const, data: { text, lang: null, label: null, tokens: [] } });
  it.each<[string, Partial<UiMessage>, number]>([
    ['with a header', {}, 60],
    ['grouped under the previous', { showHeader: false }, 28],
    ['a code block of three lines', { blocks: [code('a\nb\nc')] }, 60 + 40 + 60],
    ['a list of two items', { showHeader: false, blocks: [{ kind: 'list', data: { ordered: false, items: [[], []] } }] }, 28 + 52],
    ['attachments, reactions and a thread', {
      attachments: [{ kind: 'mail', data: { from: '', subject: '', excerpt: '', url: '' } }, { kind: 'mail', data: { from: '', subject: '', excerpt: '', url: '' } }],
      reactions: [{ emoji: '👍', count: 1, mine: false }],
      thread: { replies: 2, lastReplyAt: 0, participants: [], unread: false },
    }, 60 + 152 + 34 + 34],
  ])('%s', (_n, extra, want) => {
    expect(estimateMessage({ ...base, ...extra })).toBe(want);
  });
});

describe('list items', () => {
  // local noon on two days, so the local day differs whatever the time zone
  const day1 = new Date(2026, 11, 16, 12).getTime();
  const day2 = new Date(2026, 11, 17, 12).getTime();
  const kinds = (items: ReturnType<typeof buildItems>) => items.map((i) => (i.kind === 'message' ? `m${i.message.seq}` : i.kind));
  it.each<[string, UiMessage[], boolean, number | null, string[]]>([
    ['start line when the history begins here', [msg(1, day1), msg(2, day1)], false, null, ['start', 'day', 'm1', 'm2']],
    ['no start line while older pages exist', [msg(1, day1)], true, null, ['day', 'm1']],
    ['a day item at each new local day', [msg(1, day1), msg(2, day2), msg(3, day2)], true, null, ['day', 'm1', 'day', 'm2', 'm3']],
    ['a divider after the last read message', [msg(1, day1), msg(2, day1), msg(3, day1)], true, 2, ['day', 'm1', 'm2', 'divider', 'm3']],
    ['no divider after the last message', [msg(1, day1), msg(2, day1)], true, 2, ['day', 'm1', 'm2']],
    ['no divider for an unknown sequence', [msg(1, day1)], true, 9, ['day', 'm1']],
    ['nothing for an empty channel but its start', [], false, null, ['start']],
  ])('%s', (_n, messages, hasBefore, divider, want) => {
    expect(kinds(buildItems(messages, hasBefore, divider))).toEqual(want);
  });

  it('keys day items by the local day number', () => {
    const items = buildItems([msg(1, day2)], true, null);
    expect(items[0]!.key).toBe(`day-${localDay(day2)}`);
    expect(localDay(new Date(2026, 11, 17, 0, 0).getTime())).toBe(localDay(new Date(2026, 11, 17, 23, 59).getTime()));
    expect(localDay(new Date(2026, 11, 17, 23, 59).getTime()) + 1).toBe(localDay(new Date(2026, 11, 18, 0, 0).getTime()));
  });
});
