// The filter chips of the search screen: the operator text each one inserts in the page's
// language, whether the query already holds it, and what a click on it makes of the query.
import { searchOperator, type SearchWords } from '../locale/search-words';

export type ChipId = 'from' | 'in' | 'file' | 'link' | 'today' | 'week';

export interface Chip {
  id: ChipId;
  label: string;
  /** Canonical operator name: the word before ":" means the same in either language. */
  key: string;
  /** "@" and "#" stand for any name; other values must be the same. */
  value: string;
  text: string;
}

const WEEK_MS = 604_800_000;

const two = (n: number) => String(n).padStart(2, '0');

/** The local calendar date seven days before `now`, as YYYY-MM-DD. */
export function weekAgo(now: number): string {
  const d = new Date(now - WEEK_MS);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function chipsFor(words: SearchWords, now: number): Chip[] {
  const date = weekAgo(now);
  return [
    { id: 'from', label: 'search.from', key: 'from', value: '@', text: `${words.from}:@` },
    { id: 'in', label: 'search.inChannel', key: 'in', value: '#', text: 'in:#' },
    { id: 'file', label: 'search.hasFile', key: 'has', value: 'file', text: `${words.has}:${words.file}` },
    { id: 'link', label: 'search.hasLink', key: 'has', value: 'link', text: `${words.has}:link` },
    { id: 'today', label: 'search.today', key: 'on', value: 'today', text: `${words.on}:${words.today}` },
    { id: 'week', label: 'search.week', key: 'after', value: date, text: `${words.after}:${date}` },
  ];
}

const VALUE_WORDS = new Set(['file', 'today', 'yesterday']);

function keyOf(word: string): string {
  return searchOperator(word) ?? word.toLowerCase();
}

function valueOf(word: string): string {
  const op = searchOperator(word);
  return op && VALUE_WORDS.has(op) ? op : word.toLowerCase();
}

/** Whether one whitespace-free word of a query is the chip's filter. */
export function wordMatches(word: string, chip: Chip): boolean {
  const colon = word.indexOf(':');
  if (colon < 0) return false;
  if (keyOf(word.slice(0, colon)) !== chip.key) return false;
  if (chip.value === '@' || chip.value === '#') return true;
  return valueOf(word.slice(colon + 1)) === valueOf(chip.value);
}

function wordsOf(query: string): string[] {
  return query.split(/\s+/).filter((w) => w !== '');
}

export function chipPressed(query: string, chip: Chip): boolean {
  return wordsOf(query).some((w) => wordMatches(w, chip));
}

/**
 * A click: the first word that is the chip's filter leaves the query, else the chip's text goes
 * in front. A chip waiting for a name ("@", "#") keeps the caret right after itself.
 */
export function toggleChip(query: string, chip: Chip): { query: string; caret: number } {
  const words = wordsOf(query);
  const at = words.findIndex((w) => wordMatches(w, chip));
  if (at >= 0) {
    words.splice(at, 1);
    const next = words.length === 0 ? '' : words.join(' ') + ' ';
    return { query: next, caret: next.length };
  }
  words.unshift(chip.text);
  if (chip.text.endsWith('@') || chip.text.endsWith('#')) return { query: words.join(' '), caret: chip.text.length };
  const next = words.join(' ') + ' ';
  return { query: next, caret: next.length };
}
