// Mentions in the composer: finding the word being completed, the text a picked suggestion puts
// in, and turning the picked labels into the core's mention tokens outside code.
import type { UiCompletion } from '../models/types';

export interface ChosenMention {
  /** The text as inserted, with its "@" or "#". */
  label: string;
  token: string;
}

export interface Trigger {
  trigger: '@' | '#';
  start: number;
  end: number;
  query: string;
}

const TRIGGER = /(?:^|\s)([@#])([\p{L}\p{N}_-]*)$/u;

export function findTrigger(text: string, caret: number): Trigger | null {
  const m = TRIGGER.exec(text.slice(0, caret));
  if (!m) return null;
  const query = m[2]!;
  return { trigger: m[1] as '@' | '#', start: caret - query.length - 1, end: caret, query };
}

/** The text a picked suggestion puts in place of the trigger and query (without the space). */
export function insertion(entry: UiCompletion, words: { here: string; channel: string }): string {
  if (entry.kind === 'channel') return '#' + entry.label.replace(/^#/, '');
  if (entry.kind === 'special') return '@' + (entry.detail === 'here' ? words.here : words.channel);
  return '@' + entry.label.replace(/^@/, '');
}

const FIXED: ChosenMention[] = [
  { label: '@here', token: '<!here>' },
  { label: '@hier', token: '<!here>' },
  { label: '@channel', token: '<!channel>' },
  { label: '@kanaal', token: '<!channel>' },
];

const BEFORE = /[\s"([{'>*_~]/u;
const WORD = /[\p{L}\p{N}_-]/u;

/** Code ranges of a text: fenced blocks (to the next fence or the end) and inline code on one line. */
export function codeRanges(text: string): [number, number][] {
  const ranges: [number, number][] = [];
  let i = 0;
  while (i < text.length) {
    if (text.startsWith('```', i)) {
      const close = text.indexOf('```', i + 3);
      const end = close < 0 ? text.length : close + 3;
      ranges.push([i, end]);
      i = end;
    } else if (text[i] === '`') {
      const close = text.indexOf('`', i + 1);
      const nl = text.indexOf('\n', i + 1);
      if (close >= 0 && (nl < 0 || close < nl)) {
        ranges.push([i, close + 1]);
        i = close + 1;
      } else i++;
    } else i++;
  }
  return ranges;
}

export function toTokens(input: string, chosen: readonly ChosenMention[]): string {
  const text = input.trim();
  const candidates = [...chosen].sort((a, b) => b.label.length - a.label.length).concat(FIXED);
  const code = codeRanges(text);
  let out = '';
  let r = 0;
  let i = 0;
  while (i < text.length) {
    const range = code[r];
    if (range && i === range[0]) {
      out += text.slice(range[0], range[1]);
      i = range[1];
      r++;
      continue;
    }
    const c = text[i]!;
    if ((c === '@' || c === '#') && BEFORE.test(i === 0 ? ' ' : text[i - 1]!)) {
      const limit = range ? range[0] : text.length;
      const hit = candidates.find(
        (m) => i + m.label.length <= limit && text.startsWith(m.label, i) && !WORD.test(text.charAt(i + m.label.length)),
      );
      if (hit) {
        out += hit.token;
        i += hit.label.length;
        continue;
      }
    }
    out += c;
    i++;
  }
  return out;
}
