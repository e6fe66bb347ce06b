import { afterAll, describe, expect, it } from 'vitest';
import { attendees, availability } from '../../src/dialogs/planner';
import { escapeHeading, forwardBody, originLabel } from '../../src/dialogs/forward';
import { hasStatus, initialEnd, statusEnd, statusToSave, type StatusEnd } from '../../src/dialogs/status';
import { dateField, localInstant, localMidnight, proposedStart, timeField } from '../../src/dialogs/times';
import { dndUntil, parseKeywords, toggleDay, withAccount, workTime, type DndChoice } from '../../src/preferences/prefs';
import { commandsText, failureKey, parseCommands, settingsOf, settingsToSave, toggled } from '../../src/apps/apps';
import type { UiFreeBusy, UiPreferences } from '../../src/models/types';

// Local times are what these rules are about: every table runs in zones on both sides of UTC,
// including one with a half-hour offset and one that changes clocks.
const previous = process.env.TZ;
afterAll(() => {
  if (previous === undefined) delete process.env.TZ;
  else process.env.TZ = previous;
});
const ZONES = ['UTC', 'Europe/Amsterdam', 'America/Los_Angeles', 'Asia/Kolkata', 'Pacific/Auckland'];

// A local wall-clock time in the current zone, as an instant.
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const wall = (ms: number) => `${dateField(ms)} ${timeField(ms)}`;
// An end is none, an offset from now, or a local wall-clock time.
function expectEnd(end: number | null, now: number, want: string | number | null) {
  if (want === null) expect(end).toBeNull();
  else if (typeof want === 'number') expect(end).toBe(now + want);
  else expect(wall(end!)).toBe(want);
}

for (const zone of ZONES) {
  describe(`local times in ${zone}`, () => {
    process.env.TZ = zone;
    const inZone = (fn: () => void) => () => {
      process.env.TZ = zone;
      fn();
    };

    it.each<[string, [number, number, number, number, number], StatusEnd, string | number | null]>([
      ['never has no end', [2026, 12, 17, 10, 0], 'never', null],
      ['half an hour', [2026, 12, 17, 23, 50], 'half', 1_800_000],
      ['an hour across midnight', [2026, 12, 17, 23, 30], 'hour', 3_600_000],
      ['today ends at 23:59', [2026, 12, 17, 0, 5], 'today', '2026-12-17 23:59'],
      ['this week from a Thursday', [2026, 12, 17, 10, 0], 'week', '2026-12-20 23:59'],
      ['this week on a Sunday is that evening', [2026, 12, 20, 8, 0], 'week', '2026-12-20 23:59'],
      ['this week late on a Saturday', [2026, 12, 19, 23, 59], 'week', '2026-12-20 23:59'],
    ])('status: %s', (_n, at, choice, want) =>
      inZone(() => {
        const now = local(...at);
        expectEnd(statusEnd(choice, now), now, want);
      })(),
    );

    it.each<[string, [number, number, number, number, number], string]>([
      ['09:55 proposes 10:30', [2026, 12, 17, 9, 55], '2026-12-17 10:30'],
      ['10:00 proposes 11:00', [2026, 12, 17, 10, 0], '2026-12-17 11:00'],
      ['10:10 proposes 11:00', [2026, 12, 17, 10, 10], '2026-12-17 11:00'],
      ['10:40 proposes 11:30', [2026, 12, 17, 10, 40], '2026-12-17 11:30'],
      ['23:40 proposes tomorrow 00:30', [2026, 12, 17, 23, 40], '2026-12-18 00:30'],
      ['23:20 proposes midnight', [2026, 12, 31, 23, 20], '2027-01-01 00:00'],
    ])('planner: %s', (_n, at, want) =>
      inZone(() => {
        expect(wall(proposedStart(local(...at) + 42_000))).toBe(want);
      })(),
    );

    it.each<[string, [number, number, number, number, number], DndChoice, string | number | null]>([
      ['off ends it', [2026, 12, 17, 10, 0], 'off', null],
      ['an hour', [2026, 12, 17, 23, 30], 'hour', 3_600_000],
      ['tomorrow 09:00 from just before midnight', [2026, 12, 17, 23, 59], 'tomorrow', '2026-12-18 09:00'],
      ['tomorrow 09:00 from just after midnight', [2026, 12, 18, 0, 1], 'tomorrow', '2026-12-19 09:00'],
      ['tomorrow across a spring clock change', [2026, 3, 28, 22, 0], 'tomorrow', '2026-03-29 09:00'],
      ['Monday across an autumn clock change', [2026, 10, 24, 12, 0], 'monday', '2026-10-26 09:00'],
      ['Monday from a Thursday', [2026, 12, 17, 10, 0], 'monday', '2026-12-21 09:00'],
      ['Monday from a Monday is a week on', [2026, 12, 21, 8, 0], 'monday', '2026-12-28 09:00'],
      ['Monday from a Sunday is the next day', [2026, 12, 20, 22, 0], 'monday', '2026-12-21 09:00'],
    ])('do not disturb: %s', (_n, at, choice, want) =>
      inZone(() => {
        const now = local(...at);
        expectEnd(dndUntil(choice, now), now, want);
      })(),
    );

    it('runs in that zone', inZone(() => {
      const offsets: Record<string, number> = { UTC: 0, 'Europe/Amsterdam': -60, 'America/Los_Angeles': 480, 'Asia/Kolkata': -330, 'Pacific/Auckland': -780 };
      expect(new Date(local(2026, 12, 17, 12)).getTimezoneOffset()).toBe(offsets[zone]);
    }));

    it('reads the planner fields as local time, and refuses what is not a date or time', inZone(() => {
      expect(localInstant('2026-12-17', '10:30')).toBe(local(2026, 12, 17, 10, 30));
      expect(localMidnight('2026-03-29')).toBe(local(2026, 3, 29));
      for (const [d, t] of [['', '10:00'], ['2026-12-17', ''], ['2026-02-30', '10:00'], ['2026-12-17', '24:00'], ['17-12-2026', '10:00']]) {
        expect(localInstant(d!, t!)).toBeNull();
      }
    }));
  });
}

describe('status', () => {
  it.each([
    ['no status opens on today', null, 'today'],
    ['a status without an end opens on never', { text: 'Away', emoji: null, until: null }, 'never'],
    ['a status with an end opens on today', { text: 'Away', emoji: null, until: 5 }, 'today'],
  ] as const)('%s', (_n, current, want) => {
    expect(initialEnd(current)).toBe(want);
  });

  it.each([
    ['only an emoji can be saved', '  ', ' 🌴 ', { text: null, emoji: '🌴', until: null }],
    ['text is trimmed', ' Lunch ', '', { text: 'Lunch', emoji: null, until: null }],
    ['neither cannot', ' ', '', null],
  ] as const)('%s', (_n, text, emoji, want) => {
    expect(statusToSave(text, emoji, 'never', 0)).toEqual(want);
  });

  it('has something to clear only when text or emoji is set', () => {
    expect(hasStatus(null)).toBe(false);
    expect(hasStatus({ text: null, emoji: null, until: 1 })).toBe(false);
    expect(hasStatus({ text: null, emoji: '📅', until: null })).toBe(true);
  });
});

describe('forward body', () => {
  it.each([
    [
      'heading escaped, lines quoted, link last',
      { heading: 'From *Bo* in #ops_[x]', source: 'one\r\n\r\ntwo', linkLabel: 'View message', link: 'tressavo://m/1', note: '' },
      '> **From \\*Bo\\* in #ops\\_\\[x\\]**\n> one\n>\n> two\n> [View message](tressavo://m/1)',
    ],
    [
      'an unsent message has no link line; the note comes first',
      { heading: 'From Bo', source: 'hi', linkLabel: 'View message', link: null, note: '  FYI  ' },
      'FYI\n\n> **From Bo**\n> hi',
    ],
  ])('%s', (_n, input, want) => {
    expect(forwardBody(input)).toBe(want);
  });

  it('escapes every markup sign of the heading', () => {
    expect(escapeHeading('a*b_c~d`e[f]g\\h')).toBe('a\\*b\\_c\\~d\\`e\\[f\\]g\\\\h');
  });

  it('names a conversation as it is and a channel with a hash', () => {
    expect([originLabel('dm', 'Bo'), originLabel('group', 'Bo, Cy'), originLabel('public', 'ops'), originLabel('private', 'hr')]).toEqual(['Bo', 'Bo, Cy', '#ops', '#hr']);
  });
});

describe('planner people', () => {
  const person = (userId: string, known: boolean, busy: [number, number][] = []): UiFreeBusy => ({
    userId, name: userId, email: `${userId}@x`, known, busy: busy.map(([start, end]) => ({ start, end })),
  });
  it.each([
    ['unknown calendar', person('u', false, [[0, 100]]), 'unknown'],
    ['busy period overlapping', person('u', true, [[50, 150]]), 'busy'],
    ['busy period ending at the start', person('u', true, [[0, 100]]), 'free'],
    ['busy period starting at the end', person('u', true, [[200, 300]]), 'free'],
    ['busy period covering the meeting', person('u', true, [[0, 300]]), 'busy'],
  ] as const)('%s', (_n, p, want) => {
    expect(availability(p, 100, 200)).toBe(want);
  });

  it('invites the chosen people except the organiser', () => {
    const people = [person('me', true), person('a', true), person('b', false)];
    expect(attendees(people, new Set(['me', 'b']))).toEqual(['b']);
  });
});

describe('preferences', () => {
  it.each([
    ['repeats once, empty items dropped', 'deploy, ,release,deploy,  outage ', ['deploy', 'release', 'outage']],
    ['words longer than 50 characters dropped', `ok,${'x'.repeat(51)},${'y'.repeat(50)}`, ['ok', 'y'.repeat(50)]],
    ['at most 50 words', Array.from({ length: 60 }, (_, i) => `w${i}`).join(','), Array.from({ length: 50 }, (_, i) => `w${i}`)],
    ['nothing', '', []],
  ])('keywords: %s', (_n, text, want) => {
    expect(parseKeywords(text)).toEqual(want);
  });

  it.each([
    ['9:05', 545],
    ['09:05', 545],
    ['23:59', 1439],
    ['24:00', null],
    ['9:5', null],
    ['12:60', null],
    ['noon', null],
  ])('work time %s', (text, want) => {
    expect(workTime(text)).toBe(want);
  });

  it('keeps days sorted and once each', () => {
    expect(toggleDay([0, 4], 2, true)).toEqual([0, 2, 4]);
    expect(toggleDay([0, 2, 4], 2, true)).toEqual([0, 2, 4]);
    expect(toggleDay([0, 2, 4], 0, false)).toEqual([2, 4]);
  });

  it('changes one account and leaves the others and the record alone', () => {
    const n = (accountId: string) => ({ accountId, enabled: true, sound: true, level: 'all', calendarStatus: false, mailDigest: null, keywords: null, dndSchedule: false, dndUntil: null, workHours: null });
    const p: UiPreferences = { theme: 'dark', density: 'compact', launchAtLogin: false, locale: 'nl', sidebarWidth: 280, notifications: [n('a1'), n('a2')] };
    const next = withAccount(p, 'a2', { sound: false });
    expect(next.notifications.map((x) => x.sound)).toEqual([true, false]);
    expect(p.notifications[1]!.sound).toBe(true);
    expect({ ...next, notifications: [] }).toEqual({ ...p, notifications: [] });
  });
});

describe('apps', () => {
  it.each([
    ['capitals and double spaces', '  /DEPLOY   to   production  \n\n/Status\n', [{ command: '/deploy', description: 'to production' }, { command: '/status' }]],
    ['blank text', ' \n ', []],
  ])('command lines: %s', (_n, text, want) => {
    expect(parseCommands(text)).toEqual(want);
  });

  it('round-trips commands through their text', () => {
    const commands = [{ command: '/deploy', description: 'to production' }, { command: '/status' }];
    expect(parseCommands(commandsText(commands))).toEqual(commands);
  });

  it('saves without an empty request URL and with the commands of the text', () => {
    const s = settingsOf({ name: 'Bot', channels: ['c1'], requestUrl: 'https://bot.test/x', commands: [], events: ['message'], socketMode: false });
    const saved = settingsToSave(s, '/Ping  pong', '  ');
    expect(saved).toEqual({ name: 'Bot', channels: ['c1'], commands: [{ command: '/ping', description: 'pong' }], events: ['message'], socketMode: false });
    expect('requestUrl' in saved).toBe(false);
    expect(settingsToSave(s, '', ' https://bot.test/y ').requestUrl).toBe('https://bot.test/y');
  });

  it('reads odd settings into a fresh, complete copy', () => {
    const raw = { name: 3, channels: ['c1', 7], commands: [{ command: '/a', description: '' }, { nope: 1 }], events: 'message' };
    const s = settingsOf(raw);
    expect(s).toEqual({ name: '', channels: ['c1'], commands: [{ command: '/a' }], events: [], socketMode: false });
    s.channels.push('c2');
    expect(raw.channels).toEqual(['c1', 7]);
  });

  it('ticks each value once', () => {
    expect(toggled(['a'], 'a', true)).toEqual(['a']);
    expect(toggled(['a', 'b'], 'a', false)).toEqual(['b']);
  });

  it.each([
    ['url verification', { code: 'UPSTREAM', message: 'url_verification failed' }, 'apps.verificationFailed'],
    ['validation', { code: 'VALIDATION_ERROR', message: 'name' }, 'apps.invalid'],
    ['anything else', { code: 'INTERNAL', message: 'boom' }, 'errors.generic'],
    ['not a command error', new Error('x'), 'errors.generic'],
  ])('failure text: %s', (_n, e, want) => {
    expect(failureKey(e)).toBe(want);
  });
});
