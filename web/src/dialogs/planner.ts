// The meeting planner's rules: durations offered, what each person's calendar says, and who is
// invited.
import type { UiFreeBusy } from '../models/types';

export const DURATIONS = [15, 30, 45, 60, 90] as const;
export const TITLE_MAX = 255;

export type Availability = 'unknown' | 'busy' | 'free';

export function availability(p: UiFreeBusy, start: number | null, end: number | null): Availability {
  if (!p.known) return 'unknown';
  if (start === null || end === null) return 'free';
  return p.busy.some((b) => b.start < end && b.end > start) ? 'busy' : 'free';
}

/** The attendees sent: the chosen people other than the first (the organiser). */
export function attendees(people: UiFreeBusy[], chosen: ReadonlySet<string>): string[] {
  return people.slice(1).filter((p) => chosen.has(p.userId)).map((p) => p.userId);
}
