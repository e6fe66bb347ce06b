// The sidebar's flat row list, its offsets and the window of rows that is drawn.
import type { UiSidebar, UiSidebarItem, UiSidebarSection } from '../models/types';

export type SidebarRow =
  | { kind: 'heading'; key: string; section: UiSidebarSection }
  | { kind: 'saved'; key: 'saved' }
  | { kind: 'item'; key: string; section: UiSidebarSection; item: UiSidebarItem };

export const HEADING_HEIGHT = 36;
export const GAP = 8;
export const OVERSCAN = 300;

export function rowHeight(density: string): number {
  return density === 'compact' ? 28 : 32;
}

export function buildRows(sidebar: Pick<UiSidebar, 'sections'>, collapsed: Record<string, boolean>, savedOn: boolean): SidebarRow[] {
  const rows: SidebarRow[] = [];
  let savedPlaced = !savedOn;
  for (const section of sidebar.sections) {
    if (section.kind === 'saved') continue;
    if (!savedPlaced && section.kind !== 'unread') {
      rows.push({ kind: 'saved', key: 'saved' });
      savedPlaced = true;
    }
    rows.push({ kind: 'heading', key: `h-${section.id}`, section });
    if (collapsed[section.id]) continue;
    for (const item of section.items) rows.push({ kind: 'item', key: `${section.id}/${item.id}`, section, item });
  }
  if (!savedPlaced) rows.push({ kind: 'saved', key: 'saved' });
  return rows;
}

// The slot of each row: headings and the saved entry after the first row get 8 px of space above.
export function slotHeight(row: SidebarRow, index: number, itemHeight: number): number {
  const base = row.kind === 'heading' ? HEADING_HEIGHT : itemHeight;
  return row.kind !== 'item' && index > 0 ? base + GAP : base;
}

// offsets[i] is the top of row i; offsets[rows.length] is the total height.
export function offsets(rows: readonly SidebarRow[], itemHeight: number): number[] {
  const out = new Array<number>(rows.length + 1);
  out[0] = 0;
  for (let i = 0; i < rows.length; i++) out[i + 1] = out[i]! + slotHeight(rows[i]!, i, itemHeight);
  return out;
}

// The greatest row index whose offset is at most y; 0 when y is above every row.
export function find(offs: readonly number[], rowCount: number, y: number): number {
  let lo = 0;
  let hi = rowCount - 1;
  let best = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (offs[mid]! <= y) {
      best = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return best;
}

export function visibleRange(offs: readonly number[], rowCount: number, scrollTop: number, height: number): [number, number] {
  if (rowCount === 0) return [0, -1];
  return [find(offs, rowCount, scrollTop - OVERSCAN), find(offs, rowCount, scrollTop + height + OVERSCAN)];
}

// Where to scroll so the open channel's row (outside the unread section) is fully in view;
// null when it already is or is not listed.
export function revealScroll(rows: readonly SidebarRow[], offs: readonly number[], channelId: string, scrollTop: number, height: number): number | null {
  const i = rows.findIndex((r) => r.kind === 'item' && r.section.kind !== 'unread' && r.item.id === channelId);
  if (i < 0) return null;
  const top = offs[i]!;
  const bottom = offs[i + 1]!;
  if (top < scrollTop) return Math.max(0, top - HEADING_HEIGHT);
  if (bottom > scrollTop + height) return bottom + GAP - height;
  return null;
}

export const WIDTH_MIN = 240;
export const WIDTH_MAX = 320;
export const RAIL_WIDTH = 64;

export function dragWidth(pointerX: number): number {
  return Math.round(Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, pointerX - RAIL_WIDTH)));
}

export function stepWidth(width: number, key: string): number | null {
  if (key !== 'ArrowLeft' && key !== 'ArrowRight') return null;
  return Math.min(WIDTH_MAX, Math.max(WIDTH_MIN, width + (key === 'ArrowLeft' ? -16 : 16)));
}

export function itemLabel(item: Pick<UiSidebarItem, 'name' | 'mentions' | 'unread' | 'muted'>, mentions: (n: number) => string, unread: string, muted: string): string {
  let label = item.name;
  if (item.mentions > 0) label += ', ' + mentions(item.mentions);
  else if (item.unread > 0) label += ', ' + unread;
  if (item.muted) label += ', ' + muted;
  return label;
}
