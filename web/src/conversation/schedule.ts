// The moments the composer offers for sending a message later, in the user's local time.

const HOUR_MS = 3_600_000;

export interface PlanMoments {
  inHour: number;
  tomorrow: number;
  monday: number;
}

function atNine(d: Date): number {
  d.setHours(9, 0, 0, 0);
  return d.getTime();
}

export function planMoments(now: number): PlanMoments {
  const tomorrow = new Date(now);
  tomorrow.setDate(tomorrow.getDate() + 1);
  const monday = new Date(now);
  // the coming Monday; on a Monday the one a week later
  monday.setDate(monday.getDate() + ((8 - monday.getDay()) % 7 || 7));
  return { inHour: now + HOUR_MS, tomorrow: atNine(tomorrow), monday: atNine(monday) };
}

const LOCAL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

/** The instant of a local date-and-time field's value, or null when empty, malformed or not after now. */
export function customMoment(value: string, now: number): number | null {
  const m = LOCAL.exec(value);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((x) => Number(x ?? 0)) as [number, number, number, number, number, number];
  const at = new Date(y, mo - 1, d, h, mi, s);
  // a date the calendar lacks (31 April) would roll over silently
  if (at.getFullYear() !== y || at.getMonth() !== mo - 1 || at.getDate() !== d) return null;
  const ms = at.getTime();
  return ms > now ? ms : null;
}

/** The value a local date-and-time field shows for an instant, to the minute. */
export function localFieldValue(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}
