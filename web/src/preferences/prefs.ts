// The preferences panel's rules: one changed field gives a whole new record, keyword text,
// working hours and the do-not-disturb choices.
import type { UiNotificationPrefs, UiPreferences, UiWorkHours } from '../models/types';
import { atLocal, daysToMonday } from '../dialogs/times';
import { parseClock } from '../locale';

export const TABS = ['appearance', 'notifications', 'devices', 'accounts', 'apps'] as const;
export type PrefsTab = (typeof TABS)[number];
export const TAB_LABELS: Record<PrefsTab, string> = {
  appearance: 'prefs.appearance',
  notifications: 'prefs.notifications',
  devices: 'prefs.devices',
  accounts: 'prefs.accounts',
  apps: 'apps.tab',
};

export const DAY_KEYS = ['days.mon', 'days.tue', 'days.wed', 'days.thu', 'days.fri', 'days.sat', 'days.sun'] as const;
export const DEFAULT_WORK_HOURS: UiWorkHours = { days: [0, 1, 2, 3, 4], start: 540, end: 1050 };

export const KEYWORD_MAX = 50;
export const KEYWORDS_MAX = 50;

/** The record with one account's notification entry changed. */
export function withAccount(p: UiPreferences, accountId: string, change: Partial<UiNotificationPrefs>): UiPreferences {
  return { ...p, notifications: p.notifications.map((n) => (n.accountId === accountId ? { ...n, ...change } : n)) };
}

/** Comma-separated keywords: trimmed, 1 to 50 characters, each once, at most 50. */
export function parseKeywords(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(',')) {
    const w = raw.trim();
    const n = [...w].length;
    if (n < 1 || n > KEYWORD_MAX || out.includes(w)) continue;
    out.push(w);
    if (out.length === KEYWORDS_MAX) break;
  }
  return out;
}

export function toggleDay(days: readonly number[], day: number, on: boolean): number[] {
  const rest = days.filter((d) => d !== day);
  return (on ? [...rest, day] : rest).sort((a, b) => a - b);
}

/** A typed working-hours time, or null when it is not H:MM or HH:MM of a real time. */
export const workTime = (text: string): number | null => parseClock(text);

export type DndChoice = 'off' | 'hour' | 'tomorrow' | 'monday';
export const DND_CHOICES: readonly { value: DndChoice; label: string }[] = [
  { value: 'off', label: 'prefs.dndOffAction' },
  { value: 'hour', label: 'prefs.dndHour' },
  { value: 'tomorrow', label: 'prefs.dndTomorrow' },
  { value: 'monday', label: 'prefs.dndMonday' },
];

/** The end of do not disturb for a choice made at `now`; null ends it. */
export function dndUntil(choice: DndChoice, now: number): number | null {
  switch (choice) {
    case 'off':
      return null;
    case 'hour':
      return now + 3_600_000;
    case 'tomorrow':
      return atLocal(now, 1, 9, 0);
    case 'monday':
      return atLocal(now, daysToMonday(now), 9, 0);
  }
}
