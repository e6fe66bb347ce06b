import type { IconName } from './icons';

export interface MenuItem {
  id: string;
  label: string;
  icon?: IconName;
  shortcut?: string;
  separator?: boolean;
  danger?: boolean;
  disabled?: boolean;
  onselect: () => void;
}

// The next enabled item from `from` in `step` direction, wrapping; -1 when none is enabled.
export function nextEnabled(items: readonly MenuItem[], from: number, step: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    if (!items[i]?.disabled) return i;
  }
  return -1;
}

// The next other enabled item whose label starts with the typed character.
export function byLetter(items: readonly MenuItem[], from: number, ch: string): number {
  const n = items.length;
  const c = ch.toLocaleLowerCase();
  for (let k = 1; k < n || (k === n && from < 0); k++) {
    const i = (((from + k) % n) + n) % n;
    const it = items[i];
    if (it && !it.disabled && it.label.toLocaleLowerCase().startsWith(c)) return i;
  }
  return -1;
}

export interface Box {
  left: number;
  top: number;
}

// Where a menu of size w × h floats next to its trigger, kept 8 px inside the window.
export function placeMenu(
  trigger: { left: number; right: number; top: number; bottom: number },
  w: number,
  h: number,
  view: { width: number; height: number },
  align: 'end' | 'start',
  placement: 'bottom' | 'top',
): Box {
  const margin = 8;
  let left = align === 'end' ? trigger.right - w : trigger.left;
  left = Math.max(margin, Math.min(left, view.width - margin - w));
  const below = trigger.bottom + 6;
  const above = trigger.top - 6 - h;
  const fitsBelow = below + h <= view.height - margin;
  const top = (placement === 'bottom' && fitsBelow) || above < margin ? below : above;
  return { left, top: Math.max(margin, top) };
}
