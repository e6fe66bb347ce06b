// What the conversation menu of a sidebar entry offers for a channel, and its search query.
import type { UiChannel } from '../models/types';

// The organisation's general channel: every member stays in it, so it is never left or archived.
export const GENERAL_CHANNEL = 'algemeen';
// The core refuses a section name over 50 characters: the field takes no more than it can keep.
export const SECTION_MAX = 50;

export function isGeneral(ch: Pick<UiChannel, 'kind' | 'name'>): boolean {
  return ch.kind === 'public' && ch.name === GENERAL_CHANNEL;
}

export interface MenuShape {
  canMarkUnread: boolean;
  meet: boolean;
  archive: boolean;
  leave: boolean;
}

export function menuShape(
  ch: Pick<UiChannel, 'kind' | 'name' | 'lastSeq' | 'archived' | 'canManage'>,
  features: { meet: boolean; channels: boolean },
): MenuShape {
  const general = isGeneral(ch);
  return {
    canMarkUnread: ch.lastSeq > 0,
    meet: features.meet && !ch.archived,
    archive: features.channels && ch.canManage && !general,
    leave: features.channels && ch.kind !== 'dm' && !general,
  };
}

/** The search operator for one conversation; double quotes in the name cannot be written in it. */
export function searchInQuery(name: string): string {
  return `in:"${name.replaceAll('"', '')}" `;
}
