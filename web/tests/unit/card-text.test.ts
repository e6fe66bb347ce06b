import { describe, expect, it } from 'vitest';
import { callMeta, fileGone, fileMeta, type CardFormats } from '../../src/conversation/card-text';

// Texts as keys with their values, times and dates as ISO pieces, so the table reads plainly.
const f: CardFormats = {
  t: (key, vars) => key + (vars ? ' ' + JSON.stringify(vars) : ''),
  time: (ms) => new Date(ms).toISOString().slice(11, 16),
  date: (ms) => new Date(ms).toISOString().slice(0, 10),
};
const NOW = new Date(2026, 11, 17, 15, 0).getTime();
const today = new Date(2026, 11, 17, 9, 30).getTime();
const earlier = new Date(2026, 11, 10, 9, 30).getTime();

describe('a call card\'s small print', () => {
  it.each([
    ['no starter, no text', { startedBy: null, startedAt: today, endedAt: null }, ''],
    ['a starter without a start time', { startedBy: 'Bo', startedAt: null, endedAt: null }, 'cards.startedBy {"name":"Bo"}'],
    ['started today: the time only', { startedBy: 'Bo', startedAt: today, endedAt: null }, `cards.startedByAt {"name":"Bo","time":"${f.time(today)}"}`],
    ['started another day: date and time', { startedBy: 'Bo', startedAt: earlier, endedAt: null }, `cards.startedByOn {"name":"Bo","date":"${f.date(earlier)}","time":"${f.time(earlier)}"}`],
    ['ended, with a starter', { startedBy: 'Bo', startedAt: null, endedAt: today }, `cards.startedBy {"name":"Bo"} · cards.endedAt {"time":"${f.time(today)}"}`],
    ['ended, without a starter', { startedBy: null, startedAt: null, endedAt: today }, `cards.endedAt {"time":"${f.time(today)}"}`],
  ])('%s', (_name, call, want) => {
    expect(callMeta(call, NOW, f)).toBe(want);
  });
});

describe('a file card\'s small print', () => {
  it.each([
    ['an own file', { received: false, deleteAfter: null }, '2 kB · Drive', false],
    ['a received file kept for good', { received: true, deleteAfter: null }, '2 kB · cards.receivedKept', false],
    ['a received file kept until later', { received: true, deleteAfter: NOW + 86_400_000 }, `2 kB · cards.receivedUntil {"date":"${f.date(NOW + 86_400_000)}"}`, false],
    ['a received file past its time is gone', { received: true, deleteAfter: NOW }, `2 kB · cards.receivedGone {"date":"${f.date(NOW)}"}`, true],
  ])('%s', (_name, file, want, gone) => {
    expect(fileMeta(file, '2 kB', NOW, f)).toBe(want);
    expect(fileGone(file, NOW)).toBe(gone);
  });
});
