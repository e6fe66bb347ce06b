// Readers for the core's JSON records: the core's views are trusted in shape but not in every
// field, so each reader gives the model's default for an absent or mistyped value.
export type Raw = Record<string, unknown>;

export function obj(v: unknown): Raw {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Raw) : {};
}
export function objOrNull(v: unknown): Raw | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Raw) : null;
}
export function arr(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}
export function str(v: unknown, fallback = ''): string {
  return typeof v === 'string' ? v : fallback;
}
export function strOrNull(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}
export function num(v: unknown, fallback = 0): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}
export function numOrNull(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
export function bool(v: unknown, fallback = false): boolean {
  return typeof v === 'boolean' ? v : fallback;
}

// Milliseconds since 1970 of a date-time text; absent, empty or unreadable text is 0.
export function timeFromText(v: unknown): number {
  if (typeof v !== 'string' || v === '') return 0;
  const ms = Date.parse(v);
  return Number.isNaN(ms) ? 0 : ms;
}
export function timeOrNull(v: unknown): number | null {
  return typeof v === 'string' && v !== '' ? timeFromText(v) : null;
}

// The page's policy shows pictures only from data URLs.
export function dataPicture(v: unknown): string | null {
  return typeof v === 'string' && v.startsWith('data:image/') ? v : null;
}

function checkedTime(ms: number): Date {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) throw new RangeError('not a time');
  return d;
}

// "2026-12-17T09:30:45Z": whole seconds, the fraction cut off.
export function timestampText(ms: number): string {
  return checkedTime(Math.floor(ms / 1000) * 1000).toISOString().replace('.000Z', 'Z');
}

// "2026-12-17T09:30:45.678Z".
export function isoText(ms: number): string {
  return checkedTime(ms).toISOString();
}
