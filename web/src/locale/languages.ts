// The languages the page offers, in menu order. The table itself lives in languages.json so
// that the catalogue checker (plain Node) reads the same tags the page uses.
import table from './languages.json';

export interface Language {
  /** Code used in storage, file names and the shell's language setting. */
  code: string;
  /** Name shown in the language menu, in the language itself. */
  name: string;
  /** Tag for plural rules and date and number formats. */
  tag: string;
}

export const LANGUAGES: readonly Language[] = table;

/** Languages whose catalogues are part of the main bundle. */
export const BUILT_IN = ['en', 'nl'] as const;

export const FALLBACK_CODE = 'en';
export const FALLBACK_TAG = 'en-GB';

const byCode = new Map(LANGUAGES.map((l) => [l.code, l]));

export function language(code: string): Language | undefined {
  return byCode.get(code);
}

/**
 * Reduces a language text from storage, the browser or the shell ("en-US", "EN_gb",
 * "en@calendar", "no-NO") to one of our codes; anything unknown gives English.
 */
export function normalise(text: unknown): string {
  if (typeof text !== 'string') return FALLBACK_CODE;
  let code = text.trim().split(/[-_.@]/, 1)[0]!.toLowerCase();
  // Norwegian without a written standard means Bokmål, the one we carry.
  if (code === 'no') code = 'nb';
  return byCode.has(code) ? code : FALLBACK_CODE;
}

/** The tag for a code, or the fallback tag for an unknown one. */
export function tagOf(code: string): string {
  return byCode.get(code)?.tag ?? FALLBACK_TAG;
}
