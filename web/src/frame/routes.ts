// Which screen the main area shows for a route, whether the sidebar column is there, and the
// connection banner over the main area.
import type { Route } from '../state/app.svelte';
import type { UiAccount } from '../models/types';

export type Screen = 'conversation' | 'all' | 'search' | 'saved' | 'scheduled' | 'empty';

export function screenFor(route: Route): { screen: Screen; sidebar: boolean } {
  switch (route.kind) {
    case 'channel':
      return { screen: 'conversation', sidebar: true };
    case 'all':
      return { screen: 'all', sidebar: false };
    default:
      return { screen: route.kind, sidebar: true };
  }
}

export type Banner = 'expired' | 'offline' | null;

export function bannerFor(route: Route, account: UiAccount | null): Banner {
  if (route.kind === 'all' || !account) return null;
  if (account.connection === 'signed_out') return 'expired';
  if (account.connection === 'offline') return 'offline';
  return null;
}
