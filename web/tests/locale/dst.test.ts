import { afterAll, describe, expect, it } from 'vitest';
import { formatComingDay, formatDayHeading } from '../../src/locale/formats';
import { LocaleStore } from '../../src/locale/store';

// Days around a clock change are 23 or 25 hours long; the day counts must still be whole days.
// The zone is set before any case is built, since the cases are local wall-clock instants.
const previous = process.env.TZ;
process.env.TZ = 'Europe/Amsterdam';

describe('day texts across a clock change', () => {
  afterAll(() => {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  });

  const store = new LocaleStore({
    builtIn: {
      en: {
        channel: { today: 'Today', yesterday: 'Yesterday' },
        time: { today: 'today', tomorrow: 'tomorrow' },
      },
    },
  });
  const at = (y: number, mo: number, d: number, h: number) => new Date(y, mo - 1, d, h).getTime();

  it('runs in a zone with a clock change', () => {
    // 29 March 2026 has 23 hours in Amsterdam.
    expect(at(2026, 3, 30, 0) - at(2026, 3, 29, 0)).toBe(23 * 3_600_000);
  });

  it.each([
    ['the short day seen the day after', at(2026, 3, 29, 12), at(2026, 3, 30, 10), 'Yesterday'],
    ['the long day seen the day after', at(2026, 10, 25, 12), at(2026, 10, 26, 10), 'Yesterday'],
    ['the short day itself', at(2026, 3, 29, 1), at(2026, 3, 29, 23), 'Today'],
  ])('heading for %s', async (_, ms, now, expected) => {
    await store.set('en');
    expect(formatDayHeading(store, ms, now)).toBe(expected);
  });

  it.each([
    ['after the short night', at(2026, 3, 28, 22), at(2026, 3, 29, 9), 'tomorrow'],
    ['after the long night', at(2026, 10, 24, 22), at(2026, 10, 25, 9), 'tomorrow'],
  ])('coming day %s', async (_, now, ms, expected) => {
    await store.set('en');
    expect(formatComingDay(store, ms, now)).toBe(expected);
  });
});
