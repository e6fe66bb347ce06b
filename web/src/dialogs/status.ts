// The status dialog's presets and end choices.
import { atLocal, daysToSunday } from './times';

export type StatusEnd = 'never' | 'half' | 'hour' | 'today' | 'week';

export const STATUS_ENDS: readonly StatusEnd[] = ['never', 'half', 'hour', 'today', 'week'];

export interface StatusPreset {
  emoji: string;
  label: string;
  end: StatusEnd;
}

export const STATUS_PRESETS: readonly StatusPreset[] = [
  { emoji: '📅', label: 'status.meeting', end: 'hour' },
  { emoji: '🍽️', label: 'status.lunch', end: 'hour' },
  { emoji: '🏠', label: 'status.home', end: 'today' },
  { emoji: '🤒', label: 'status.sick', end: 'today' },
  { emoji: '🌴', label: 'status.holiday', end: 'week' },
];

export const STATUS_EMOJI_MAX = 16;
export const STATUS_TEXT_MAX = 100;

export interface CurrentStatus {
  text: string | null;
  emoji: string | null;
  until: number | null;
}

/** The end choice a dialog opens with: a status without an end keeps "never", else today. */
export function initialEnd(current: CurrentStatus | null): StatusEnd {
  return current && current.until === null ? 'never' : 'today';
}

/** When a status chosen at `now` ends, or null for never. */
export function statusEnd(choice: StatusEnd, now: number): number | null {
  switch (choice) {
    case 'never':
      return null;
    case 'half':
      return now + 1_800_000;
    case 'hour':
      return now + 3_600_000;
    case 'today':
      return atLocal(now, 0, 23, 59);
    case 'week':
      return atLocal(now, daysToSunday(now), 23, 59);
  }
}

/** Whether a current status exists at all (something to clear). */
export function hasStatus(current: CurrentStatus | null): boolean {
  return current !== null && (Boolean(current.text) || Boolean(current.emoji));
}

/** The status to save, or null when both fields are blank. */
export function statusToSave(text: string, emoji: string, choice: StatusEnd, now: number): CurrentStatus | null {
  const t = text.trim();
  const e = emoji.trim();
  if (t === '' && e === '') return null;
  return { text: t || null, emoji: e || null, until: statusEnd(choice, now) };
}
