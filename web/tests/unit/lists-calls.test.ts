import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { declineReply } from '../../src/calls/reply';
import { setLocale } from '../../src/locale';
import { reminder } from '../../src/saved/when';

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
