// Channel names as the user types them, the texts for failed channel commands, and which
// administration a channel offers.
import type { UiChannel } from '../models/types';

export const NAME_MAX = 80;
export const TOPIC_MAX = 250;
export const CONVERSATION_MAX = 8;

const VALID = /^[a-z0-9][a-z0-9_-]{0,79}$/;

/** Trimmed, without a leading "#", lower-cased, each run of white space one "-". */
export function normaliseChannelName(typed: string): string {
  return typed.trim().replace(/^#/, '').trim().toLowerCase().replace(/\s+/g, '-');
}

export function validChannelName(typed: string): boolean {
  return VALID.test(normaliseChannelName(typed));
}

const ERROR_KEYS: Record<string, string> = {
  NAME_TAKEN: 'channels.nameTaken',
  CONFLICT: 'channels.nameTaken',
  FORBIDDEN: 'channels.forbidden',
  VALIDATION_ERROR: 'channels.nameRule',
  UPSTREAM_UNAVAILABLE: 'errors.network',
};

/** The catalogue key of the text for a failed channel command. */
export function channelErrorKey(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return (typeof code === 'string' && ERROR_KEYS[code]) || 'errors.generic';
}

// The organisation's own channel: everyone is in it for good.
const GENERAL = 'algemeen';

export interface DetailsRules {
  conversation: boolean;
  fixedGeneral: boolean;
  canLeave: boolean;
  rename: boolean;
  topicForm: boolean;
  makePrivate: boolean;
  archive: boolean;
  guestsNeedPrivate: boolean;
  addPeople: boolean;
  removeMembers: boolean;
}

export function detailsRules(ch: Pick<UiChannel, 'kind' | 'name' | 'archived' | 'canManage'>): DetailsRules {
  const conversation = ch.kind === 'dm' || ch.kind === 'group';
  const fixedGeneral = ch.kind === 'public' && ch.name === GENERAL;
  const manage = ch.canManage;
  const open = !ch.archived;
  return {
    conversation,
    fixedGeneral,
    canLeave: ch.kind !== 'dm' && !fixedGeneral,
    rename: manage && open,
    topicForm: open && (manage || ch.kind !== 'dm'),
    makePrivate: manage && ch.kind === 'public' && open && !fixedGeneral,
    archive: manage && !fixedGeneral,
    guestsNeedPrivate: manage && ch.kind === 'public' && open,
    addPeople: open && (manage || ch.kind === 'public'),
    removeMembers: manage && !conversation && !fixedGeneral,
  };
}
