// The small print of call and file cards: who started a call and when, where a received file is
// kept and until when.
type Translate = (key: string, vars?: Record<string, string>) => string;

export interface CardFormats {
  t: Translate;
  time: (ms: number) => string;
  date: (ms: number) => string;
}

function sameLocalDay(a: number, b: number): boolean {
  return new Date(a).toDateString() === new Date(b).toDateString();
}

export function callMeta(c: { startedBy: string | null; startedAt: number | null; endedAt: number | null }, now: number, f: CardFormats): string {
  let starter = '';
  if (c.startedBy) {
    const name = c.startedBy;
    if (c.startedAt === null) starter = f.t('cards.startedBy', { name });
    else if (sameLocalDay(c.startedAt, now)) starter = f.t('cards.startedByAt', { name, time: f.time(c.startedAt) });
    else starter = f.t('cards.startedByOn', { name, date: f.date(c.startedAt), time: f.time(c.startedAt) });
  }
  if (c.endedAt === null) return starter;
  const ended = f.t('cards.endedAt', { time: f.time(c.endedAt) });
  return starter ? `${starter} · ${ended}` : ended;
}

/** A received file whose keeping time has passed: Drive has removed it. */
export function fileGone(file: { received: boolean; deleteAfter: number | null }, now: number): boolean {
  return file.received && file.deleteAfter !== null && file.deleteAfter <= now;
}

export function fileMeta(file: { received: boolean; deleteAfter: number | null }, size: string, now: number, f: CardFormats): string {
  if (!file.received) return `${size} · Drive`;
  if (file.deleteAfter === null) return `${size} · ${f.t('cards.receivedKept')}`;
  const date = f.date(file.deleteAfter);
  return `${size} · ${f.t(fileGone(file, now) ? 'cards.receivedGone' : 'cards.receivedUntil', { date })}`;
}
