// Search hits as the screen lists them: identity, the server's extra hits, which accounts may be
// shown, and a snippet cut into plain and highlighted pieces.
import type { UiAccount, UiSearchHit } from '../models/types';

export function hitId(h: Pick<UiSearchHit, 'accountId' | 'channelId' | 'seq'>): string {
  return `${h.accountId}/${h.channelId}/${h.seq}`;
}

/** Server hits not already found locally, each once, newest first. */
export function serverOnly(local: readonly UiSearchHit[], lists: readonly (readonly UiSearchHit[])[]): UiSearchHit[] {
  const seen = new Set(local.map(hitId));
  const out: UiSearchHit[] = [];
  for (const list of lists) {
    for (const h of list) {
      const id = hitId(h);
      if (seen.has(id)) continue;
      seen.add(id);
      out.push(h);
    }
  }
  return out.sort((a, b) => b.at - a.at);
}

/** Guest accounts are shown only while their guest connection stands. */
export function shownAccount(a: Pick<UiAccount, 'guest' | 'connection'>): boolean {
  return !a.guest || a.connection === 'connected';
}

export function visibleHits(hits: readonly UiSearchHit[], accounts: readonly UiAccount[]): UiSearchHit[] {
  const shown = new Set(accounts.filter(shownAccount).map((a) => a.id));
  return hits.filter((h) => shown.has(h.accountId));
}

export interface Piece {
  text: string;
  mark: boolean;
}

/** The snippet split at its ranges; ranges out of order, overlapping or outside are clipped. */
export function snippetPieces(snippet: string, ranges: readonly (readonly [number, number])[]): Piece[] {
  const out: Piece[] = [];
  let at = 0;
  for (const [start, end] of ranges) {
    const s = Math.max(at, Math.min(start, snippet.length));
    const e = Math.max(s, Math.min(end, snippet.length));
    if (e === s) continue;
    if (s > at) out.push({ text: snippet.slice(at, s), mark: false });
    out.push({ text: snippet.slice(s, e), mark: true });
    at = e;
  }
  if (at < snippet.length) out.push({ text: snippet.slice(at), mark: false });
  return out;
}
