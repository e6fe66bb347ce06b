// Texts of the account rail: the capped count and each tile's spoken label.
import { plural, t } from '../locale';
import type { UiAccount } from '../models/types';

export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}

export type TileMark = { kind: 'count'; text: string } | { kind: 'dot' } | null;

export function tileMark(a: Pick<UiAccount, 'mentions' | 'unread'>): TileMark {
  if (a.mentions > 0) return { kind: 'count', text: badgeText(a.mentions) };
  if (a.unread > 0) return { kind: 'dot' };
  return null;
}

const CONNECTION_TEXT: Partial<Record<UiAccount['connection'], string>> = {
  offline: 'rail.offline',
  connecting: 'rail.connecting',
  signed_out: 'rail.signedOut',
};

// position counts from 0; only the first nine tiles have a shortcut
export function tileLabel(
  a: Pick<UiAccount, 'company' | 'mentions' | 'unread' | 'connection'>,
  position: number,
  mod: string,
  tt: typeof t = t,
  pp: typeof plural = plural,
): string {
  const parts = [a.company.name];
  if (a.mentions > 0) parts.push(pp('rail.mentions', a.mentions, { count: a.mentions }));
  else if (a.unread > 0) parts.push(tt('rail.unread'));
  const state = CONNECTION_TEXT[a.connection];
  if (state) parts.push(tt(state));
  if (position < 9) parts.push(`${mod}${position + 1}`);
  return parts.join(', ');
}

export function allCount(accounts: readonly Pick<UiAccount, 'mentions'>[]): number {
  return accounts.reduce((sum, a) => sum + a.mentions, 0);
}
