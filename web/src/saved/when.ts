// When a saved message's reminder is due and when a planned message goes out, in words: today,
// tomorrow or the long weekday with the date, and the local time.
import { formatComingDay, formatTime } from '../locale';

export type Reminder = { kind: 'none' } | { kind: 'due' } | { kind: 'at'; day: string; time: string };

export function dayAndTime(ms: number, now: number): { day: string; time: string } {
  return { day: formatComingDay(ms, now), time: formatTime(ms) };
}

/** A reminder whose time has come (at or before `now`) is due until it is cleared. */
export function reminder(remindAt: number | null, now: number): Reminder {
  if (remindAt === null) return { kind: 'none' };
  if (remindAt <= now) return { kind: 'due' };
  return { kind: 'at', ...dayAndTime(remindAt, now) };
}
