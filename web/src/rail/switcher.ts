import type { UiSwitchItem } from '../models/types';
import type { IconName } from '../ui/icons';

// Moves the active position by step, wrapping; stays at 0 without results.
export function wrap(active: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (((active + step) % count) + count) % count;
}

export function switchIcon(item: Pick<UiSwitchItem, 'kind' | 'channelKind' | 'presence'>): IconName | 'presence' {
  const kind = item.kind === 'person' ? 'dm' : (item.channelKind as string);
  if (kind === 'dm' && item.presence) return 'presence';
  if (kind === 'private') return 'lock';
  if (kind === 'dm') return 'user';
  if (kind === 'group') return 'users';
  return 'hash';
}
