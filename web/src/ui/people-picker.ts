import type { Presence, UiCompletion } from '../models/types';

export interface Chosen {
  id: string;
  name: string;
  guest: boolean;
}

const USER_TOKEN = /^<@([^<>\s]+)>$/;

// The id of a completion that inserts a user token, else null.
export function userIdOf(item: UiCompletion): string | null {
  if (item.kind !== 'user') return null;
  return USER_TOKEN.exec(item.insert)?.[1] ?? null;
}

/** The completion with each person's presence as the open channel's people know it. */
export function withPresence(items: UiCompletion[], people: Readonly<Record<string, { presence: Presence }>> | null | undefined): UiCompletion[] {
  if (!people) return items;
  return items.map((item) => {
    const id = userIdOf(item);
    const known = id === null ? undefined : people[id];
    return known && item.presence === null ? { ...item, presence: known.presence } : item;
  });
}

export function pickable(items: UiCompletion[], exclude: readonly string[], chosen: readonly Chosen[]): (UiCompletion & { id: string })[] {
  const taken = new Set([...exclude, ...chosen.map((c) => c.id)]);
  const out: (UiCompletion & { id: string })[] = [];
  for (const item of items) {
    const id = userIdOf(item);
    if (id !== null && !taken.has(id)) out.push({ ...item, id });
  }
  return out;
}
