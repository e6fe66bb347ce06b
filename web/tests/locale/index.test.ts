import { afterEach, describe, expect, it } from 'vitest';
import { LOCALE_STORAGE_KEY, locale, plural, setLocale, startLocale, t, tr } from '../../src/locale/index';

afterEach(async () => {
  await setLocale('nl');
});

describe('the page-wide locale', () => {
  it('translates through the shared store in either built-in language', async () => {
    await setLocale('nl');
    expect(t('composer.placeholderChannel', { name: 'algemeen' })).toBe('Bericht aan #algemeen');
    expect(plural('rail.mentions', 1)).toBe('1 vermelding');
    await setLocale('en-GB');
    expect(t('composer.placeholderChannel', { name: 'general' })).toBe('Message to #general');
    expect(plural('rail.mentions', 0)).toBe('0 mentions');
    expect(t('sidebar.next', { time: '09:00' })).toBe('Next: {title} at 09:00');
  });

  it('sets the document language', async () => {
    await setLocale('en');
    expect(document.documentElement.lang).toBe('en');
    await setLocale('nl');
    expect(document.documentElement.lang).toBe('nl');
  });

  it('gives components a fresh translate function on every change', async () => {
    const seen: string[] = [];
    const stop = tr.subscribe((translate) => seen.push(translate('sidebar.saved')));
    await setLocale('en');
    stop();
    await setLocale('nl');
    expect(seen).toEqual(['Bewaard', 'Saved']);
  });

  it.each<[string, string | null, string | undefined, string]>([
    ['the stored choice', 'en', 'nl-NL', 'en'],
    ['the browser language without a stored choice', null, 'en-US', 'en'],
    ['the browser language normalised', null, 'nl_BE', 'nl'],
    ['English for an unknown stored value', 'klingon', 'nl-NL', 'en'],
    ['English with neither', null, undefined, 'en'],
  ])('starts with %s', (_, stored, browser, code) => {
    const storage = { getItem: (key: string) => (key === LOCALE_STORAGE_KEY ? stored : null) };
    expect(startLocale(storage, browser)).toBe(code);
  });

  it('starts with the browser language when storage is refused', () => {
    const storage = {
      getItem: (): string | null => {
        throw new Error('denied');
      },
    };
    expect(startLocale(storage, 'nl')).toBe('nl');
  });

  it('is a store with the current language', async () => {
    await setLocale('en');
    let current = '';
    locale.subscribe((s) => (current = s.locale))();
    expect(current).toBe('en');
  });
});
