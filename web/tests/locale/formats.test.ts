import { describe, expect, it } from 'vitest';
import type { CatalogueTree } from '../../src/locale/catalogue';
import {
  formatClock,
  formatComingDay,
  formatDate,
  formatDayHeading,
  formatRelative,
  formatSize,
  formatTime,
  formatWeekdayTime,
  modifierPrefix,
  parseClock,
} from '../../src/locale/formats';
import { LocaleStore } from '../../src/locale/store';

const texts: CatalogueTree = {
  channel: { today: 'Today', yesterday: 'Yesterday' },
  time: {
    now: 'just now',
    minutes_one: '{count} minute ago',
    minutes_other: '{count} minutes ago',
    today: 'today',
    tomorrow: 'tomorrow',
  },
};
const dutchTexts: CatalogueTree = {
  channel: { today: 'Vandaag', yesterday: 'Gisteren' },
  time: { now: 'zojuist', minutes_one: '{count} minuut geleden', minutes_other: '{count} minuten geleden' },
};

async function storeIn(code: 'en' | 'nl') {
  const store = new LocaleStore({ builtIn: { en: texts, nl: dutchTexts } });
  await store.set(code);
  return store;
}

// Local wall-clock instants, so the cases hold in any time zone.
const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const NOW = at(2026, 6, 17, 14, 30);

// Intl output differs between ICU versions, so date expectations come from the same engine.
const intl = (tag: string, options: Intl.DateTimeFormatOptions, ms: number) =>
  new Intl.DateTimeFormat(tag, options).format(ms);

describe('formatSize', () => {
  it.each([
    ['en', 0, '0 B'],
    ['en', 999, '999 B'],
    ['en', 1000, '1 kB'],
    ['en', 1500, '1.5 kB'],
    ['nl', 1500, '1,5 kB'],
    ['en', 1049, '1 kB'],
    ['en', 9_940, '9.9 kB'],
    ['en', 10_500, '11 kB'],
    ['en', 12_345_678, '12 MB'],
    ['en', 999_960, '1 MB'],
    ['en', 3_200_000_000, '3.2 GB'],
    ['en', 5e12, '5 TB'],
    ['en', 2.5e16, '25,000 TB'],
    ['nl', 2.5e16, '25.000 TB'],
    ['en', -5, '0 B'],
    ['en', Number.NaN, '0 B'],
  ])('%s %d bytes', async (code, bytes, expected) => {
    expect(formatSize(await storeIn(code as 'en' | 'nl'), bytes)).toBe(expected);
  });
});

describe('clock texts', () => {
  it.each([
    [0, '00:00'],
    [425, '07:05'],
    [1050, '17:30'],
    [1439, '23:59'],
    [1440, '00:00'],
    [-1, '23:59'],
  ])('minute %d of the day is %s', (minutes, text) => {
    expect(formatClock(minutes)).toBe(text);
  });

  it.each<[string, number | null]>([
    ['7:05', 425],
    ['07:05', 425],
    [' 23:59 ', 1439],
    ['0:00', 0],
    ['24:00', null],
    ['7:5', null],
    ['12:60', null],
    ['123:00', null],
    ['7.05', null],
    ['7:05pm', null],
    ['', null],
    ['-1:00', null],
  ])('input %j', (text, minutes) => {
    expect(parseClock(text)).toBe(minutes);
  });
});

describe('day texts', () => {
  it.each([
    ['the same day', at(2026, 6, 17, 0, 5), 'Today'],
    ['the day before', at(2026, 6, 16, 23, 59), 'Yesterday'],
    ['the day before, just after midnight', at(2026, 6, 16, 0, 0), 'Yesterday'],
  ])('heading for %s', async (_, ms, expected) => {
    expect(formatDayHeading(await storeIn('en'), ms, NOW)).toBe(expected);
  });

  it('heading for an older day of this year has no year', async () => {
    const ms = at(2026, 3, 2, 10);
    expect(formatDayHeading(await storeIn('nl'), ms, NOW)).toBe(
      intl('nl-NL', { weekday: 'long', day: 'numeric', month: 'long' }, ms),
    );
  });

  it('heading for a day of another year has the year', async () => {
    const ms = at(2025, 12, 30, 10);
    const text = formatDayHeading(await storeIn('en'), ms, NOW);
    expect(text).toBe(intl('en-GB', { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' }, ms));
    expect(text).toContain('2025');
  });

  it('heading in Dutch uses the Dutch words', async () => {
    const store = await storeIn('nl');
    expect(formatDayHeading(store, NOW, NOW)).toBe('Vandaag');
    expect(formatDayHeading(store, at(2026, 6, 16, 8), NOW)).toBe('Gisteren');
  });

  it.each([
    ['later today', at(2026, 6, 17, 23, 0), 'today'],
    ['tomorrow', at(2026, 6, 18, 9, 0), 'tomorrow'],
  ])('coming day %s', async (_, ms, expected) => {
    expect(formatComingDay(await storeIn('en'), ms, NOW)).toBe(expected);
  });

  it('coming day further ahead is weekday, day and month', async () => {
    const ms = at(2026, 6, 22, 9);
    expect(formatComingDay(await storeIn('en'), ms, NOW)).toBe(
      intl('en-GB', { weekday: 'long', day: 'numeric', month: 'long' }, ms),
    );
  });

  it.each([
    ['this year', at(2026, 1, 5), false],
    ['another year', at(2027, 1, 5), true],
  ])('date in %s', async (_, ms, withYear) => {
    const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long' };
    if (withYear) options.year = 'numeric';
    expect(formatDate(await storeIn('nl'), ms, NOW)).toBe(intl('nl-NL', options, ms));
  });
});

describe('formatRelative', () => {
  it.each([
    ['now', 0, 'just now'],
    ['30 seconds ago', 30_000, 'just now'],
    ['59.999 seconds ago', 59_999, 'just now'],
    ['one minute ago', 60_000, '1 minute ago'],
    ['90 seconds ago', 90_000, '1 minute ago'],
    ['two minutes ago', 120_000, '2 minutes ago'],
    ['59 minutes ago', 3_599_999, '59 minutes ago'],
  ])('%s', async (_, ago, expected) => {
    expect(formatRelative(await storeIn('en'), NOW - ago, NOW)).toBe(expected);
  });

  it('shows the time for an hour or more ago on the same day', async () => {
    const ms = NOW - 3_600_000;
    expect(formatRelative(await storeIn('en'), ms, NOW)).toBe(intl('en-GB', { hour: '2-digit', minute: '2-digit' }, ms));
  });

  it('shows day and short month for an earlier day', async () => {
    const ms = at(2026, 6, 1, 9);
    expect(formatRelative(await storeIn('nl'), ms, NOW)).toBe(intl('nl-NL', { day: 'numeric', month: 'short' }, ms));
  });

  it('shows the time rather than negative minutes for a stamp slightly ahead of the clock', async () => {
    const ms = NOW + 5_000;
    const text = formatRelative(await storeIn('en'), ms, NOW);
    expect(text).toBe(intl('en-GB', { hour: '2-digit', minute: '2-digit' }, ms));
    expect(text).not.toContain('-');
  });

  it('uses the Dutch plural forms', async () => {
    const store = await storeIn('nl');
    expect(formatRelative(store, NOW - 60_000, NOW)).toBe('1 minuut geleden');
    expect(formatRelative(store, NOW - 300_000, NOW)).toBe('5 minuten geleden');
    expect(formatRelative(store, NOW - 1_000, NOW)).toBe('zojuist');
  });
});

describe('times', () => {
  it.each([
    ['en', 'en-GB'],
    ['nl', 'nl-NL'],
  ])('%s time has two-digit hours and minutes', async (code, tag) => {
    const ms = at(2026, 6, 17, 7, 5);
    const text = formatTime(await storeIn(code as 'en' | 'nl'), ms);
    expect(text).toBe(intl(tag, { hour: '2-digit', minute: '2-digit' }, ms));
    expect(text).toContain('07');
    expect(text).toContain('05');
  });

  it('weekday and time', async () => {
    const ms = at(2026, 6, 19, 16, 45);
    expect(formatWeekdayTime(await storeIn('nl'), ms)).toBe(
      intl('nl-NL', { weekday: 'short', hour: '2-digit', minute: '2-digit' }, ms),
    );
  });
});

describe('modifierPrefix', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15', '⌘'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Ctrl+'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/126.0', 'Ctrl+'],
    ['', 'Ctrl+'],
  ])('%j', (agent, prefix) => {
    expect(modifierPrefix(agent)).toBe(prefix);
  });
});
