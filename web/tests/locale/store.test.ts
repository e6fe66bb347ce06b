import { describe, expect, it } from 'vitest';
import type { CatalogueTree } from '../../src/locale/catalogue';
import { LocaleStore, type Loader, type LocaleSnapshot } from '../../src/locale/store';

const english: CatalogueTree = {
  rail: { add: 'Add account', mentions_one: '{count} mention', mentions_other: '{count} mentions' },
  sidebar: { next: 'Next: {title} at {time}', saved: 'Saved' },
  only: { english: 'Only in English' },
  apps: { event: { message: 'Messages' } },
};
const dutch: CatalogueTree = {
  rail: { add: 'Account toevoegen', mentions_one: '{count} vermelding', mentions_other: '{count} vermeldingen' },
  sidebar: { next: 'Hierna: {title} om {time}', saved: 'Bewaard' },
  apps: { event: { message: 'Berichten' } },
};
const polish: CatalogueTree = {
  rail: {
    add: 'Dodaj konto',
    mentions_one: '{count} wzmianka',
    mentions_few: '{count} wzmianki',
    mentions_many: '{count} wzmianek',
    mentions_other: '{count} wzmianki (ułamek)',
  },
};
const irish: CatalogueTree = {
  rail: {
    mentions_one: 'one {count}',
    mentions_two: 'two {count}',
    mentions_few: 'few {count}',
    mentions_many: 'many {count}',
    mentions_other: 'other {count}',
  },
};
const latvian: CatalogueTree = {
  rail: { mentions_zero: 'zero {count}', mentions_one: 'one {count}', mentions_other: 'other {count}' },
};
// Lacks the "few" and "many" forms its rules pick.
const czechShort: CatalogueTree = {
  rail: { mentions_one: 'one {count}', mentions_other: 'other {count}' },
};

/** A loader that resolves or fails only when the test says so, and counts its calls. */
function gate(tree: unknown) {
  let open!: () => void;
  let shut!: (reason: unknown) => void;
  const opened = new Promise<void>((resolve, reject) => {
    open = resolve;
    shut = reject;
  });
  const state = { calls: 0, open, shut };
  const load: Loader = async () => {
    state.calls++;
    await opened;
    return tree;
  };
  return { load, state };
}

function makeStore(loaders: Record<string, Loader> = {}) {
  const root = { lang: '' };
  const store = new LocaleStore({ builtIn: { en: english, nl: dutch }, loaders, root: () => root });
  const seen: LocaleSnapshot[] = [];
  store.subscribe((s) => seen.push(s));
  return { store, root, seen };
}

const immediate = (tree: unknown): Loader => async () => tree;

describe('LocaleStore lookups', () => {
  it('starts in Dutch with the Dutch tag', () => {
    const { store } = makeStore();
    expect([store.locale, store.tag, store.intlTag]).toEqual(['nl', 'nl-NL', 'nl-NL']);
    expect(store.t('rail.add')).toBe('Account toevoegen');
  });

  it.each([
    ['the current catalogue', 'sidebar.saved', undefined, 'Bewaard'],
    ['a key one level further down', 'apps.event.message', undefined, 'Berichten'],
    ['English when the current catalogue lacks the key', 'only.english', undefined, 'Only in English'],
    ['the key itself when English lacks it too', 'nowhere.atAll', undefined, 'nowhere.atAll'],
    ['a group is not a text', 'apps.event', undefined, 'apps.event'],
    ['placeholders filled', 'sidebar.next', { title: 'Stand-up', time: '09:30' }, 'Hierna: Stand-up om 09:30'],
    ['a placeholder without value stays', 'sidebar.next', { time: '09:30' }, 'Hierna: {title} om 09:30'],
  ])('%s', (_, key, values, expected) => {
    const { store } = makeStore();
    expect(store.t(key, values)).toBe(expected);
  });
});

describe('LocaleStore plural choice', () => {
  const loaders = {
    pl: immediate(polish),
    ga: immediate(irish),
    lv: immediate(latvian),
    cs: immediate(czechShort),
  };

  it.each([
    ['en', 0, '0 mentions'],
    ['en', 1, '1 mention'],
    ['en', 2, '2 mentions'],
    ['nl', 1, '1 vermelding'],
    ['nl', 21, '21 vermeldingen'],
    ['pl', 1, '1 wzmianka'],
    ['pl', 2, '2 wzmianki'],
    ['pl', 5, '5 wzmianek'],
    ['pl', 12, '12 wzmianek'],
    ['pl', 22, '22 wzmianki'],
    ['pl', 1.5, '1.5 wzmianki (ułamek)'],
    ['ga', 1, 'one 1'],
    ['ga', 2, 'two 2'],
    ['ga', 4, 'few 4'],
    ['ga', 8, 'many 8'],
    ['ga', 11, 'other 11'],
    ['lv', 0, 'zero 0'],
    ['lv', 11, 'zero 11'],
    ['lv', 21, 'one 21'],
    ['lv', 2, 'other 2'],
    // The rules pick "few" and "many", which this catalogue does not have.
    ['cs', 3, 'other 3'],
    ['cs', 5, 'other 5'],
    ['cs', 1, 'one 1'],
  ])('%s with %d', async (code, count, expected) => {
    const { store } = makeStore(loaders);
    await store.set(code);
    expect(store.plural('rail.mentions', count)).toBe(expected);
  });

  it('follows a change of language made after a plural was chosen', async () => {
    const { store } = makeStore(loaders);
    await store.set('pl');
    expect(store.plural('rail.mentions', 2)).toBe('2 wzmianki');
    await store.set('en');
    expect(store.plural('rail.mentions', 2)).toBe('2 mentions');
    await store.set('ga');
    expect(store.plural('rail.mentions', 2)).toBe('two 2');
  });

  it('adds the count to the other values', () => {
    const { store } = makeStore();
    expect(store.plural('rail.mentions', 3, { count: 99, name: 'x' })).toBe('3 vermeldingen');
  });

  it('uses English forms while the chosen catalogue is still on its way', () => {
    const pending = gate(polish);
    const { store } = makeStore({ pl: pending.load });
    void store.set('pl');
    expect(store.plural('rail.mentions', 1)).toBe('1 mention');
    expect(store.plural('rail.mentions', 5)).toBe('5 mentions');
  });
});

describe('LocaleStore.set', () => {
  it('follows the choice in the document language and the snapshot', async () => {
    const { store, root, seen } = makeStore();
    await store.set('en-US');
    expect([store.locale, store.tag, root.lang]).toEqual(['en', 'en-GB', 'en']);
    expect(seen.at(-1)).toMatchObject({ locale: 'en', tag: 'en-GB' });
    expect(store.t('rail.add')).toBe('Add account');
  });

  it.each([
    ['an unknown language', 'zh-CN'],
    ['an offered language without a catalogue module', 'de'],
  ])('falls back to English for %s', async (_, text) => {
    const { store, root } = makeStore();
    await store.set(text);
    expect([store.locale, store.tag, root.lang]).toEqual(['en', 'en-GB', 'en']);
  });

  it('loads a catalogue once, raises the revision when it arrives, and then uses it', async () => {
    const pending = gate(polish);
    const { store, seen, root } = makeStore({ pl: pending.load });
    const first = store.set('pl');
    const second = store.set('pl-PL');
    expect([store.locale, store.tag, root.lang]).toEqual(['pl', 'pl-PL', 'pl']);
    expect(store.t('rail.add')).toBe('Add account');
    const before = store.revision;
    pending.state.open();
    await Promise.all([first, second]);
    expect(pending.state.calls).toBe(1);
    expect(store.revision).toBeGreaterThan(before);
    expect(seen.at(-1)?.revision).toBe(store.revision);
    expect(store.t('rail.add')).toBe('Dodaj konto');
    await store.set('pl');
    expect(pending.state.calls).toBe(1);
  });

  it.each<[string, Loader]>([
    ['a module that fails to load', async () => Promise.reject(new Error('404'))],
    ['a loader that throws at once', () => {
      throw new Error('no module');
    }],
    ['a module without a catalogue', async () => 'not a catalogue'],
    ['an empty catalogue', async () => ({})],
    ['a module whose default export is no catalogue', async () => ({ default: null })],
  ])('puts the page in English after %s', async (_, loader) => {
    const { store, root } = makeStore({ pl: loader });
    await store.set('pl');
    expect([store.locale, root.lang]).toEqual(['en', 'en']);
    expect(store.t('rail.add')).toBe('Add account');
  });

  it('takes the default export of a module object', async () => {
    const { store } = makeStore({ pl: immediate({ default: polish }) });
    await store.set('pl');
    expect([store.locale, store.t('rail.add')]).toEqual(['pl', 'Dodaj konto']);
  });

  it('keeps a later choice when an earlier load fails', async () => {
    const pending = gate(polish);
    const { store } = makeStore({ pl: pending.load });
    const loading = store.set('pl');
    await store.set('nl');
    pending.state.shut(new Error('gone'));
    await loading;
    expect(store.locale).toBe('nl');
  });

  it('tries again after a failed load', async () => {
    let calls = 0;
    const flaky: Loader = async () => {
      calls++;
      if (calls === 1) throw new Error('once');
      return polish;
    };
    const { store } = makeStore({ pl: flaky });
    await store.set('pl');
    expect(store.locale).toBe('en');
    await store.set('pl');
    expect([calls, store.locale, store.t('rail.add')]).toEqual([2, 'pl', 'Dodaj konto']);
  });

  it('stops telling a subscriber once it unsubscribes', async () => {
    const { store } = makeStore();
    const seen: string[] = [];
    const stop = store.subscribe((s) => seen.push(s.locale));
    await store.set('en');
    stop();
    await store.set('nl');
    expect(seen).toEqual(['nl', 'en']);
  });
});

describe('LocaleStore.ready', () => {
  it('waits for the chosen catalogue, then raises the revision', async () => {
    const pending = gate(polish);
    const { store } = makeStore({ pl: pending.load });
    void store.set('pl');
    let done = false;
    const ready = store.ready().then(() => {
      done = true;
    });
    await Promise.resolve();
    expect(done).toBe(false);
    const before = store.revision;
    pending.state.open();
    await ready;
    expect(store.revision).toBeGreaterThan(before);
    expect(store.t('rail.add')).toBe('Dodaj konto');
  });

  it('ends in English when the chosen catalogue cannot load', async () => {
    const pending = gate(polish);
    const { store } = makeStore({ pl: pending.load });
    void store.set('pl');
    const ready = store.ready();
    pending.state.shut(new Error('gone'));
    await ready;
    expect(store.locale).toBe('en');
  });

  it('raises the revision for a built-in language too', async () => {
    const { store } = makeStore();
    const before = store.revision;
    await store.ready();
    expect(store.revision).toBe(before + 1);
  });
});

describe('LocaleStore.offered', () => {
  it.each([
    ['pl-PL', 'pl'],
    ['nl_BE', 'nl'],
    ['de-DE', 'en'],
    ['zh', 'en'],
  ])('%s gives %s when only Polish loads', (text, code) => {
    const { store } = makeStore({ pl: immediate(polish) });
    expect(store.offered(text)).toBe(code);
  });

  it('refuses to start without English', () => {
    expect(() => new LocaleStore({ builtIn: { nl: dutch } })).toThrow();
  });
});
