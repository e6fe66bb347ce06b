// The mark of a conversation by its kind: lock for a private channel, a person for a direct
// message, people for a group, the hash for every other channel.
import type { IconName } from './icons';

export function channelIcon(kind: string): IconName {
  return kind === 'private' ? 'lock' : kind === 'dm' ? 'user' : kind === 'group' ? 'users' : 'hash';
}
