// People to invite to a channel or to start a conversation with, for the current account.
import { completion } from '../models/convert';
import type { UiCompletion } from '../models/types';
import type { AppState } from '../state/app.svelte';
import { withPresence } from '../ui/people-picker';

export async function findPeople(app: AppState, query: string, conversation: boolean): Promise<UiCompletion[]> {
  const account = app.currentAccount;
  if (!account) return [];
  if (conversation) {
    try {
      const answer = await app.bridge.guestOperation(account.id, 'recipientPeople', { query });
      return Array.isArray(answer) ? answer.map(completion) : [];
    } catch {
      if (account.guest) return [];
    }
  }
  const open = app.channel && app.channel.accountId === account.id ? app.channel : null;
  const first = app.sidebar?.sections.find((s) => s.kind !== 'unread' && s.items.length > 0)?.items[0]?.id ?? null;
  const channelId = open?.id ?? first;
  if (!channelId) return [];
  // the presence the page holds is the open channel's, which the completion then searched
  const items = withPresence(await app.bridge.complete(account.id, channelId, '@', query), open?.people);
  return conversation ? items : items.filter((i) => !i.guest);
}

export interface GuestProject {
  id: string;
  name: string;
}

/** The projects of a guest direct-message answer, in either of the forms the server gives. */
export function guestProjects(answer: unknown): GuestProject[] {
  const list = Array.isArray(answer) ? answer : (answer as { projects?: unknown } | null)?.projects;
  if (!Array.isArray(list)) return [];
  const out: GuestProject[] = [];
  for (const p of list) {
    const r = (p ?? {}) as Record<string, unknown>;
    const id = typeof r.id === 'string' ? r.id : typeof r.project_id === 'string' ? r.project_id : '';
    if (id !== '') out.push({ id, name: typeof r.name === 'string' && r.name !== '' ? r.name : id });
  }
  return out;
}
