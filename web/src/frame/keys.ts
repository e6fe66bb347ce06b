// The window's global shortcuts as one pure decision, so the table can be tested without a page.
import type { Overlay } from '../state/app.svelte';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented?: boolean;
}

export interface KeyContext {
  mac: boolean;
  overlay: Overlay;
  channels: boolean;
  threadOpen: boolean;
  // the key came from a text field, text area, select or editable element
  fromEditable: boolean;
}

export type KeyAction =
  | { kind: 'switcher' }
  | { kind: 'account'; index: number }
  | { kind: 'meet' }
  | { kind: 'search' }
  | { kind: 'new-conversation' }
  | { kind: 'preferences' }
  | { kind: 'step'; direction: 1 | -1; unreadOnly: boolean }
  | { kind: 'close-thread' }
  | { kind: 'mark-read' };

export function isMac(userAgent: string): boolean {
  return /Mac OS X|Macintosh/.test(userAgent);
}

export function modText(mac: boolean): string {
  return mac ? '⌘' : 'Ctrl+';
}

export function keyAction(e: KeyLike, c: KeyContext): KeyAction | null {
  const mod = c.mac ? e.metaKey : e.ctrlKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && key === 'k' && !e.shiftKey && !e.altKey) return { kind: 'switcher' };
  if (c.overlay !== 'none') return null;
  if (mod) {
    if (/^[1-9]$/.test(key) && !e.shiftKey && !e.altKey) return { kind: 'account', index: Number(key) - 1 };
    if (key === 'm' && e.shiftKey) return { kind: 'meet' };
    if (key === 'f' && !e.shiftKey) return { kind: 'search' };
    if (key === 'n' && !e.shiftKey && !e.altKey && c.channels) return { kind: 'new-conversation' };
    if (key === ',') return { kind: 'preferences' };
    return null;
  }
  if (e.altKey && (key === 'ArrowDown' || key === 'ArrowUp')) {
    return { kind: 'step', direction: key === 'ArrowDown' ? 1 : -1, unreadOnly: e.shiftKey };
  }
  if (key === 'Escape' && !e.defaultPrevented) {
    return c.threadOpen && !c.fromEditable ? { kind: 'close-thread' } : { kind: 'mark-read' };
  }
  return null;
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.matches('input, textarea, select') || target.isContentEditable;
}
