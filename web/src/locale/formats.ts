// Dates, times, sizes and clock texts in the chosen language. Every function takes the store
// and, where the answer depends on it, the current instant, so callers pass the page's clock.
import type { LocaleStore } from './store';

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function dateFormat(tag: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${tag}|${JSON.stringify(options)}`;
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(tag, options);
    dateFormats.set(key, format);
  }
  return format;
}

function numberFormat(tag: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `${tag}|${JSON.stringify(options)}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(tag, options);
    numberFormats.set(key, format);
  }
  return format;
}

function startOfDay(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Whole local calendar days from the day of `from` to the day of `to`; rounding absorbs DST. */
function dayDifference(from: number, to: number): number {
  return Math.round((startOfDay(to) - startOfDay(from)) / DAY_MS);
}

function sameYear(a: number, b: number): boolean {
  return new Date(a).getFullYear() === new Date(b).getFullYear();
}

const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };

/** Hour and minute, two digits each. */
export function formatTime(store: LocaleStore, ms: number): string {
  return dateFormat(store.intlTag, TIME).format(ms);
}

/** Short weekday with hour and minute. */
export function formatWeekdayTime(store: LocaleStore, ms: number): string {
  return dateFormat(store.intlTag, { weekday: 'short', ...TIME }).format(ms);
}

/** Long weekday with hour and minute: when a planned message goes out. */
export function formatLongWeekdayTime(store: LocaleStore, ms: number): string {
  return dateFormat(store.intlTag, { weekday: 'long', ...TIME }).format(ms);
}

/** The heading above a day's messages: Today, Yesterday, or the full date. */
export function formatDayHeading(store: LocaleStore, ms: number, now: number = Date.now()): string {
  const days = dayDifference(ms, now);
  if (days === 0) return store.t('channel.today');
  if (days === 1) return store.t('channel.yesterday');
  const options: Intl.DateTimeFormatOptions = { weekday: 'long', day: 'numeric', month: 'long' };
  if (!sameYear(ms, now)) options.year = 'numeric';
  return dateFormat(store.intlTag, options).format(ms);
}

/** A day ahead: today, tomorrow, or weekday with day and month. */
export function formatComingDay(store: LocaleStore, ms: number, now: number = Date.now()): string {
  const days = dayDifference(now, ms);
  if (days === 0) return store.t('time.today');
  if (days === 1) return store.t('time.tomorrow');
  return dateFormat(store.intlTag, { weekday: 'long', day: 'numeric', month: 'long' }).format(ms);
}

/** Day and month, with the year when it is not the current one. */
export function formatDate(store: LocaleStore, ms: number, now: number = Date.now()): string {
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long' };
  if (!sameYear(ms, now)) options.year = 'numeric';
  return dateFormat(store.intlTag, options).format(ms);
}

/** How long ago: just now, minutes ago, the time today, else day and short month. */
export function formatRelative(store: LocaleStore, ms: number, now: number = Date.now()): string {
  const ago = now - ms;
  // A time slightly ahead of our clock (another machine's stamp) falls through to the clock time
  // rather than reading as a negative number of minutes.
  if (ago >= 0 && ago < MINUTE_MS) return store.t('time.now');
  if (ago >= 0 && ago < HOUR_MS) return store.plural('time.minutes', Math.floor(ago / MINUTE_MS));
  if (dayDifference(ms, now) === 0) return formatTime(store, ms);
  return dateFormat(store.intlTag, { day: 'numeric', month: 'short' }).format(ms);
}

const UNITS = ['B', 'kB', 'MB', 'GB', 'TB'] as const;

/** A byte count in decimal units, at most one fraction digit and none from 10 up. */
export function formatSize(store: LocaleStore, bytes: number): string {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const digits = (v: number) => (unit === 0 || v >= 10 ? 0 : 1);
  // 999,960 bytes rounds to "1000 kB"; show it as the next unit instead.
  const rounded = (v: number) => Number(v.toFixed(digits(v)));
  if (rounded(value) >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const text = numberFormat(store.intlTag, { maximumFractionDigits: digits(value) }).format(value);
  return `${text} ${UNITS[unit]}`;
}

/** Minutes of the day as "HH:MM". */
export function formatClock(minutes: number): string {
  const day = 24 * 60;
  const whole = Number.isFinite(minutes) ? Math.trunc(minutes) : 0;
  const m = ((whole % day) + day) % day;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

/** "H:MM" or "HH:MM" typed by the user as minutes of the day, or null. */
export function parseClock(text: string): number | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours >= 24 || minutes >= 60) return null;
  return hours * 60 + minutes;
}

/** The sign shown before shortcut keys: ⌘ on a Mac, else "Ctrl+". */
export function modifierPrefix(userAgent: string = globalThis.navigator?.userAgent ?? ''): string {
  return /Mac OS X|Macintosh/.test(userAgent) ? '⌘' : 'Ctrl+';
}
