import { beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../../src/locale';
import { allCount, badgeText, tileLabel, tileMark } from '../../src/rail/rail';
import { switchIcon, wrap } from '../../src/rail/switcher';
import { buildRows, dragWidth, find, itemLabel, offsets, revealScroll, stepWidth, visibleRange } from '../../src/sidebar/rows';
import type { UiAccount, UiSidebarItem, UiSidebarSection } from '../../src/models/types';

const acc = (over: Partial<UiAccount>) => ({ company: { name: 'Acme', color: '#123456', logo: null }, mentions: 0, unread: 0, connection: 'connected', ...over }) as UiAccount;

describe('account tiles', () => {
  it.each([
    [0, '0'], [99, '99'], [100, '99+'], [120, '99+'],
  ])('count %i reads %s', (n, want) => expect(badgeText(n)).toBe(want));

  it.each<[string, Partial<UiAccount>, ReturnType<typeof tileMark>]>([
    ['mentions give a count', { mentions: 3, unread: 5 }, { kind: 'count', text: '3' }],
    ['many mentions are capped', { mentions: 120 }, { kind: 'count', text: '99+' }],
    ['unread without mentions is a dot', { unread: 2 }, { kind: 'dot' }],
    ['nothing new, no mark', {}, null],
  ])('%s', (_n, over, want) => expect(tileMark(acc(over))).toEqual(want));

  it.each<[string, Partial<UiAccount>, number, string]>([
    ['mentions and the shortcut', { mentions: 1 }, 0, 'Acme, 1 mention, Ctrl+1'],
    ['plural mentions', { mentions: 4 }, 2, 'Acme, 4 mentions, Ctrl+3'],
    ['unread', { unread: 2 }, 1, 'Acme, Unread messages, Ctrl+2'],
    ['offline', { connection: 'offline' }, 0, 'Acme, Offline, Ctrl+1'],
    ['connecting', { connection: 'connecting' }, 0, 'Acme, Connecting, Ctrl+1'],
    ['signed out', { connection: 'signed_out', mentions: 2 }, 0, 'Acme, 2 mentions, Signed out, Ctrl+1'],
    ['the ninth tile has a shortcut', {}, 8, 'Acme, Ctrl+9'],
    ['the tenth has none', {}, 9, 'Acme'],
  ])('label: %s', (_n, over, pos, want) => expect(tileLabel(acc(over), pos, 'Ctrl+')).toBe(want));

  it('the all slot sums mentions', () => {
    expect(allCount([acc({ mentions: 60 }), acc({ mentions: 50 }), acc({ unread: 9 })])).toBe(110);
  });
});

describe('quick switcher', () => {
  it.each([
    [0, 1, 3, 1], [2, 1, 3, 0], [0, -1, 3, 2], [0, 1, 0, 0], [0, -1, 0, 0],
  ] as const)('from %i by %i of %i is %i', (from, step, count, want) => expect(wrap(from, step, count)).toBe(want));

  it.each([
    ['person', 'dm', null, 'user'],
    ['channel', 'private', null, 'lock'],
    ['channel', 'dm', null, 'user'],
    ['channel', 'dm', 'away', 'presence'],
    ['channel', 'group', null, 'users'],
    ['channel', 'public', null, 'hash'],
  ] as const)('%s of kind %s (presence %s) shows %s', (kind, channelKind, presence, want) => {
    expect(switchIcon({ kind, channelKind: channelKind as 'public', presence: presence as null })).toBe(want);
  });
});

const item = (id: string, over: Partial<UiSidebarItem> = {}): UiSidebarItem => ({ id, kind: 'public', name: id, unread: 0, mentions: 0, muted: false, presence: null, status: null, draft: false, ...over });
const section = (id: string, kind: UiSidebarSection['kind'], items: UiSidebarItem[]): UiSidebarSection => ({ id, kind, title: kind === 'custom' ? 'Team' : null, items });

describe('sidebar rows', () => {
  const sections = [
    section('unread', 'unread', [item('c2')]),
    section('channels', 'channels', [item('c1'), item('c2')]),
    section('direct', 'direct', [item('d1', { kind: 'dm' })]),
  ];

  it.each<[string, UiSidebarSection[], Record<string, boolean>, boolean, string[]]>([
    ['saved goes after unread, before the first other section', sections, {}, true, ['h-unread', 'unread/c2', 'saved', 'h-channels', 'channels/c1', 'channels/c2', 'h-direct', 'direct/d1']],
    ['a collapsed section keeps its heading only', sections, { channels: true }, true, ['h-unread', 'unread/c2', 'saved', 'h-channels', 'h-direct', 'direct/d1']],
    ['without the saved feature', sections, {}, false, ['h-unread', 'unread/c2', 'h-channels', 'channels/c1', 'channels/c2', 'h-direct', 'direct/d1']],
    ['only an unread section puts saved last', [sections[0]!], {}, true, ['h-unread', 'unread/c2', 'saved']],
    ['no sections, only saved', [], {}, true, ['saved']],
    ['the core saved section is not a section', [section('saved', 'saved', [item('x')]), sections[1]!], {}, true, ['saved', 'h-channels', 'channels/c1', 'channels/c2']],
  ])('%s', (_n, s, collapsed, saved, keys) => {
    expect(buildRows({ sections: s }, collapsed, saved).map((r) => r.key)).toEqual(keys);
  });

  it('offsets add 8 px above every later heading and the saved entry', () => {
    const rows = buildRows({ sections }, {}, true);
    // h-unread 36, c2 32, saved 32+8, h-channels 36+8, c1 32, c2 32, h-direct 36+8, d1 32
    expect(offsets(rows, 32)).toEqual([0, 36, 68, 108, 152, 184, 216, 260, 292]);
    expect(offsets(rows, 28).at(-1)).toBe(36 + 28 + 36 + 44 + 28 + 28 + 44 + 28);
  });

  it.each([
    [-500, 0], [0, 0], [35, 0], [36, 1], [107, 2], [108, 3], [10_000, 7],
  ])('y %i falls in row %i', (y, want) => {
    const rows = buildRows({ sections }, {}, true);
    expect(find(offsets(rows, 32), rows.length, y)).toBe(want);
  });

  it('draws only rows within 300 px of the viewport', () => {
    const many = [section('channels', 'channels', Array.from({ length: 1000 }, (_, i) => item(`c${i}`)))];
    const rows = buildRows({ sections: many }, {}, false);
    const offs = offsets(rows, 32);
    const [from, to] = visibleRange(offs, rows.length, 3200, 600);
    expect(offs[from]!).toBeLessThanOrEqual(3200 - 300);
    expect(offs[from + 1]!).toBeGreaterThan(3200 - 300);
    expect(offs[to]!).toBeLessThanOrEqual(3200 + 600 + 300);
    expect(offs[to + 1]!).toBeGreaterThan(3200 + 600 + 300);
    expect(visibleRange([0], 0, 0, 800)).toEqual([0, -1]);
  });

  it.each<[string, number, number, number | null]>([
    ['in view: no scroll', 0, 400, null],
    ['above: its top less a heading', 200, 400, 184 - 36],
    ['below: its bottom plus 8 at the viewport bottom', 0, 100, 216 + 8 - 100],
  ])('revealing the open channel, %s', (_n, top, height, want) => {
    const rows = buildRows({ sections }, {}, true);
    // c2 appears in unread first; its own row (channels/c2) spans 184..216
    expect(revealScroll(rows, offsets(rows, 32), 'c2', top, height)).toBe(want);
  });

  it.each([
    [0, 240], [64 + 239.4, 240], [64 + 264.4, 264], [64 + 264.6, 265], [64 + 320, 320], [2000, 320],
  ])('dragging to x %d gives width %i', (x, want) => expect(dragWidth(x)).toBe(want));

  it.each([
    [264, 'ArrowLeft', 248], [264, 'ArrowRight', 280], [250, 'ArrowLeft', 240], [312, 'ArrowRight', 320], [264, 'ArrowUp', null],
  ] as const)('width %i with %s becomes %s', (w, k, want) => expect(stepWidth(w, k)).toBe(want));

  it.each<[string, Partial<UiSidebarItem>, string]>([
    ['plain', {}, 'ops'],
    ['mentions win over unread', { mentions: 2, unread: 3 }, 'ops, 2 mentions'],
    ['unread', { unread: 1 }, 'ops, Unread messages'],
    ['muted and unread', { unread: 1, muted: true }, 'ops, Unread messages, muted'],
  ])('spoken label: %s', (_n, over, want) => {
    expect(itemLabel(item('ops', over), (n) => `${n} mentions`, 'Unread messages', 'muted')).toBe(want);
  });
});

beforeAll(() => setLocale('en'));
