import { describe, expect, it } from 'vitest';
import { byLetter, nextEnabled, placeMenu, type MenuItem } from '../../src/ui/menu';
import { personInitials } from '../../src/ui/people';
import { companyInitials } from '../../src/state/appearance';
import { applyAppearance, clampSidebarWidth, osOf } from '../../src/theme/appearance';
import { fixedNow } from '../../src/boot';

const item = (label: string, disabled = false): MenuItem => ({ id: label, label, disabled, onselect: () => {} });

describe('menu keys', () => {
  const items = [item('Edit'), item('Copy'), item('Pin', true), item('Delete'), item('Cut')];
  it.each([
    ['down from the first', 0, 1, 1],
    ['down over a disabled item', 1, 1, 3],
    ['down from the last wraps', 4, 1, 0],
    ['up from the first wraps', 0, -1, 4],
    ['first enabled from nowhere', -1, 1, 0],
  ])('%s', (_n, from, step, want) => {
    expect(nextEnabled(items, from, step as 1 | -1)).toBe(want);
  });

  it('finds nothing when every item is disabled', () => {
    expect(nextEnabled([item('A', true), item('B', true)], -1, 1)).toBe(-1);
  });

  it.each([
    ['the next other item with the letter', 1, 'c', 4],
    ['wraps around, skipping the current', 4, 'c', 1],
    ['case-insensitive', 0, 'D', 3],
    ['skips disabled items', 0, 'p', -1],
    ['from nowhere takes the first match', -1, 'e', 0],
    ['the only match is the current item: no move', 0, 'e', -1],
  ])('letter: %s', (_n, from, ch, want) => {
    expect(byLetter(items, from, ch)).toBe(want);
  });
});

describe('menu placement', () => {
  const view = { width: 800, height: 600 };
  it.each([
    ['below an end-aligned trigger', { left: 300, right: 400, top: 100, bottom: 130 }, 'end', 'bottom', { left: 200, top: 136 }],
    ['start-aligned', { left: 300, right: 400, top: 100, bottom: 130 }, 'start', 'bottom', { left: 300, top: 136 }],
    ['near the bottom it opens upward', { left: 700, right: 790, top: 560, bottom: 590 }, 'end', 'bottom', { left: 590, top: 354 }],
    ['near the right edge it stays 8 px inside', { left: 760, right: 790, top: 100, bottom: 130 }, 'start', 'bottom', { left: 592, top: 136 }],
    ['near the left edge it stays 8 px inside', { left: 2, right: 30, top: 100, bottom: 130 }, 'end', 'bottom', { left: 8, top: 136 }],
    ['top placement when it fits above', { left: 300, right: 400, top: 400, bottom: 430 }, 'end', 'top', { left: 200, top: 194 }],
    ['top placement goes below when above would leave the window', { left: 300, right: 400, top: 100, bottom: 130 }, 'end', 'top', { left: 200, top: 136 }],
  ])('%s', (_n, trigger, align, placement, want) => {
    expect(placeMenu(trigger, 200, 200, view, align as 'end' | 'start', placement as 'bottom' | 'top')).toEqual(want);
  });
});

describe('initials', () => {
  it.each([
    ['Ada Lovelace', 'AL'],
    ['Ada', 'A'],
    ['grace hopper', '?'],
    ['van Rossum Guido', 'RG'],
    ['Émile Zola Extra', 'ÉZ'],
    ['', '?'],
    ['123 Go', 'G'],
  ])('person %j shows %j', (name, want) => {
    expect(personInitials(name)).toBe(want);
  });

  it.each([
    ['Acme Freight', 'AF'],
    ['acme', 'A'],
    ['  north  sea  ports ', 'NS'],
    ['', ''],
  ])('company %j shows %j', (name, want) => {
    expect(companyInitials(name)).toBe(want);
  });
});

describe('appearance', () => {
  it.each([
    [400, 320], [100, 240], [264, 264], [0, 264], [Number.NaN, 264], [-5, 264],
  ])('sidebar width %d shows %d', (w, want) => {
    expect(clampSidebarWidth(w)).toBe(want);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
  ])('%s is %s', (ua, os) => {
    expect(osOf(ua)).toBe(os);
  });

  it('follows the system scheme while open when the preference is system', () => {
    let dark = true;
    const listeners: (() => void)[] = [];
    const original = globalThis.matchMedia;
    globalThis.matchMedia = ((q: string) => ({
      media: q,
      get matches() {
        return dark;
      },
      addEventListener: (_: string, l: () => void) => listeners.push(l),
    })) as unknown as typeof matchMedia;
    try {
      const root = document.documentElement;
      applyAppearance({ theme: 'system', density: 'compact', os: 'macos', sidebarWidth: 400 });
      expect({ ...root.dataset }).toMatchObject({ theme: 'dark', density: 'compact', os: 'macos' });
      expect(root.style.getPropertyValue('--tressavo-sidebar-width')).toBe('320px');
      dark = false;
      listeners.forEach((l) => l());
      expect(root.dataset.theme).toBe('light');
      applyAppearance({ theme: 'dark', density: 'comfortable', os: 'linux', sidebarWidth: 264 });
      dark = false;
      listeners.forEach((l) => l());
      expect(root.dataset.theme).toBe('dark');
      expect(listeners.length).toBe(1);
    } finally {
      globalThis.matchMedia = original;
    }
  });
});

describe('fixed clock parameter', () => {
  it.each([
    ['?now=1797498000000', 1797498000000],
    ['?now=', null],
    ['?now=soon', null],
    ['', null],
  ])('%j gives %j', (search, want) => {
    expect(fixedNow(search)).toBe(want);
  });
});

describe('people picker suggestions', () => {
  const c = (kind: string, insert: string, label = insert) => ({ kind, insert, label, detail: '', presence: null, guest: false }) as never;
  it('keeps people with a user token who are neither excluded nor chosen', async () => {
    const { pickable } = await import('../../src/ui/people-picker');
    const items = [
      c('user', '<@u1>', 'Ada'), c('user', '<@u2>', 'Bo'), c('user', '<@u3>', 'Cy'), c('bot', '<@b1>', 'Bot'),
      c('user', '<!here>', 'here'), c('channel', '<#c1>', 'general'), c('user', '<@ u4>', 'Broken'),
    ];
    const got = pickable(items, ['u2'], [{ id: 'u3', name: 'Cy', guest: false }]);
    expect(got.map((x) => [x.id, x.label])).toEqual([['u1', 'Ada']]);
  });

  it('take the presence of the open channel\'s people for user tokens only', async () => {
    const { withPresence } = await import('../../src/ui/people-picker');
    const items = [c('user', '<@u1>', 'Ada'), c('user', '<@u9>', 'Zed'), c('bot', '<@u1>', 'Bot'), c('channel', '<#u1>', 'general')];
    const people = { u1: { presence: 'dnd', status: null } };
    expect(withPresence(items, people).map((x) => x.presence)).toEqual(['dnd', null, null, null]);
    expect(withPresence(items, null)).toBe(items);
  });
});
