import type { UiCompletion } from '../models/types';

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

export function pickable(items: UiCompletion[], exclude: readonly string[], chosen: readonly Chosen[]): (UiCompletion & { id: string })[] {
  const taken = new Set([...exclude, ...chosen.map((c) => c.id)]);
  const out: (UiCompletion & { id: string })[] = [];
  for (const item of items) {
    const id = userIdOf(item);
    if (id !== null && !taken.has(id)) out.push({ ...item, id });
  }
  return out;
}
