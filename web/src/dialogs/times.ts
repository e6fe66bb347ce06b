// Instants the dialogs and the preferences offer, all in the page's local time: an end of day,
// the coming Sunday evening or Monday morning, and the planner's first free half hour.
const MINUTE_MS = 60_000;

/** `ms` moved to the local time of day hh:mm, `days` calendar days later. */
export function atLocal(ms: number, days: number, hours: number, minutes: number): number {
  const d = new Date(ms);
  d.setDate(d.getDate() + days);
  d.setHours(hours, minutes, 0, 0);
  return d.getTime();
}

/** Days from `ms` to the coming Sunday, 0 when it is Sunday. */
export function daysToSunday(ms: number): number {
  return (7 - new Date(ms).getDay()) % 7;
}

/** Days from `ms` to the coming Monday, 7 when it is Monday. */
export function daysToMonday(ms: number): number {
  return (8 - new Date(ms).getDay()) % 7 || 7;
}

/** Two-digit text of a number. */
const two = (n: number) => String(n).padStart(2, '0');

/** The local date of `ms` as YYYY-MM-DD. */
export function dateField(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The local time of `ms` as HH:MM. */
export function timeField(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The local midnight of a YYYY-MM-DD date, or null when it is not a real day. */
export function localMidnight(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const at = new Date(y, mo - 1, d);
  if (at.getFullYear() !== y || at.getMonth() !== mo - 1 || at.getDate() !== d) return null;
  return at.getTime();
}

/** The instant of a local date and HH:MM time, or null when either is empty or not valid. */
export function localInstant(date: string, time: string): number | null {
  const midnight = localMidnight(date);
  const m = /^(\d{2}):(\d{2})$/.exec(time);
  if (midnight === null || !m) return null;
  const [h, min] = [Number(m[1]), Number(m[2])];
  if (h > 23 || min > 59) return null;
  const d = new Date(midnight);
  d.setHours(h, min, 0, 0);
  return d.getTime();
}

/** The planner's proposal: half an hour on, then the next :30 or full hour. */
export function proposedStart(now: number): number {
  const d = new Date(now + 30 * MINUTE_MS);
  d.setSeconds(0, 0);
  if (d.getMinutes() < 30) d.setMinutes(30);
  else d.setHours(d.getHours() + 1, 0);
  return d.getTime();
}
