// Words of the search operators. The page shows and inserts the Dutch words when the page is in
// Dutch and the English ones otherwise; the core's query parser reads both.

export type SearchOperator = 'from' | 'has' | 'file' | 'on' | 'after' | 'before' | 'today' | 'yesterday';

export type SearchWords = Readonly<Record<SearchOperator, string>>;

export const ENGLISH_SEARCH_WORDS: SearchWords = Object.freeze({
  from: 'from',
  has: 'has',
  file: 'file',
  on: 'on',
  after: 'after',
  before: 'before',
  today: 'today',
  yesterday: 'yesterday',
});

export const DUTCH_SEARCH_WORDS: SearchWords = Object.freeze({
  from: 'van',
  has: 'heeft',
  file: 'bestand',
  on: 'op',
  after: 'na',
  before: 'voor',
  today: 'vandaag',
  yesterday: 'gisteren',
});

/** The words the page shows and inserts for a language code. */
export function searchWords(locale: string): SearchWords {
  return locale === 'nl' ? DUTCH_SEARCH_WORDS : ENGLISH_SEARCH_WORDS;
}

const recognised = new Map<string, SearchOperator>();
for (const words of [ENGLISH_SEARCH_WORDS, DUTCH_SEARCH_WORDS]) {
  for (const [operator, word] of Object.entries(words) as [SearchOperator, string][]) {
    recognised.set(word, operator);
  }
}

/** The operator a word names in either language, in any case; null for other words. */
export function searchOperator(word: string): SearchOperator | null {
  return recognised.get(word.trim().toLowerCase()) ?? null;
}
