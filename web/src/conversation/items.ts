// The rows of the message list: a start line, day separators, messages and the divider before
// the first unread message, each with the height it is drawn at before it was measured.
import type { UiMessage } from '../models/types';

export type ListItem =
  | { kind: 'start'; key: 'start' }
  | { kind: 'day'; key: string; at: number }
  | { kind: 'message'; key: string; message: UiMessage }
  | { kind: 'divider'; key: 'divider' };

const DAY_MS = 86_400_000;
const dayCache = new WeakMap<UiMessage, number>();

/** Local calendar day number of an instant, in the page's time zone. */
export function localDay(ms: number): number {
  return Math.floor((ms - new Date(ms).getTimezoneOffset() * 60_000) / DAY_MS);
}

export function messageDay(m: UiMessage): number {
  let day = dayCache.get(m);
  if (day === undefined) {
    day = localDay(m.at);
    dayCache.set(m, day);
  }
  return day;
}

export function estimateMessage(m: UiMessage): number {
  let h = m.showHeader ? 60 : 28;
  for (const b of m.blocks) {
    if (b.kind === 'code') h += 40 + 20 * (b.data.text.split('\n').length);
    else if (b.kind === 'list') h += 26 * b.data.items.length;
  }
  h += 76 * m.attachments.length;
  if (m.reactions.length > 0) h += 34;
  if (m.thread) h += 34;
  return h;
}

export function estimate(item: ListItem): number {
  switch (item.kind) {
    case 'start':
      return 96;
    case 'day':
      return 40;
    case 'divider':
      return 32;
    case 'message':
      return estimateMessage(item.message);
  }
}

export function buildItems(messages: readonly UiMessage[], hasBefore: boolean, dividerSeq: number | null): ListItem[] {
  const items: ListItem[] = [];
  if (!hasBefore) items.push({ kind: 'start', key: 'start' });
  let day: number | null = null;
  const last = messages.length - 1;
  messages.forEach((m, i) => {
    const d = messageDay(m);
    if (d !== day) {
      items.push({ kind: 'day', key: `day-${d}`, at: m.at });
      day = d;
    }
    items.push({ kind: 'message', key: m.id, message: m });
    if (dividerSeq !== null && m.seq === dividerSeq && i !== last) items.push({ kind: 'divider', key: 'divider' });
  });
  return items;
}

/** Which label a day separator shows, relative to the day of now. */
export function dayKind(at: number, now: number): 'today' | 'yesterday' | 'sameYear' | 'otherYear' {
  const diff = localDay(now) - localDay(at);
  if (diff === 0) return 'today';
  if (diff === 1) return 'yesterday';
  return new Date(at).getFullYear() === new Date(now).getFullYear() ? 'sameYear' : 'otherYear';
}
