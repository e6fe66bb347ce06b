// The page's texts: the shared locale store, the translate function and the localised formats.
import type { Values } from './catalogue';
import en from './catalogues/en.json';
import nl from './catalogues/nl.json';
import * as formats from './formats';
import { LOADERS } from './loaders';
import { LocaleStore } from './store';

export { fill, flatten, placeholders, type Catalogue, type CatalogueTree, type Values } from './catalogue';
export { formatClock, parseClock, modifierPrefix } from './formats';
export { BUILT_IN, LANGUAGES, language, normalise, tagOf, type Language } from './languages';
export { loaderTable } from './loaders';
export {
  DUTCH_SEARCH_WORDS,
  ENGLISH_SEARCH_WORDS,
  searchOperator,
  searchWords,
  type SearchOperator,
  type SearchWords,
} from './search-words';
export { LocaleStore, type LocaleSnapshot, type LocaleStoreOptions, type Loader } from './store';

/** Web-storage key of the chosen language. */
export const LOCALE_STORAGE_KEY = 'tressavo.locale';

export const locale = new LocaleStore({
  builtIn: { en, nl },
  loaders: LOADERS,
  root: () => (typeof document === 'undefined' ? null : document.documentElement),
});

export type Translate = (key: string, values?: Values) => string;

/** The page-wide translate function. */
export const t: Translate = (key, values) => locale.t(key, values);

export const plural = (key: string, count: number, values?: Values): string =>
  locale.plural(key, count, values);

export const setLocale = (code: string): Promise<void> => locale.set(code);

export const offered = (text: unknown): string => locale.offered(text);

/**
 * A store whose value is a fresh translate function after every change, so that `$tr(key)` in a
 * component is looked up again when the language or a catalogue changes.
 */
export const tr = {
  subscribe(run: (translate: Translate) => void): () => void {
    return locale.subscribe(() => run((key, values) => locale.t(key, values)));
  },
};

/** The same for plural texts: `$pl(key, count)`. */
export const pl = {
  subscribe(run: (choose: typeof plural) => void): () => void {
    return locale.subscribe(() => run((key, count, values) => locale.plural(key, count, values)));
  },
};

/** The language at start: the stored choice, else the browser's language. */
export function startLocale(
  storage: Pick<Storage, 'getItem'> | null | undefined = globalThis.localStorage,
  browser: string | undefined = globalThis.navigator?.language,
): string {
  let stored: string | null = null;
  try {
    stored = storage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    // Storage may be refused; the browser's language still serves.
  }
  return locale.offered(stored ?? browser);
}

export const formatTime = (ms: number) => formats.formatTime(locale, ms);
export const formatWeekdayTime = (ms: number) => formats.formatWeekdayTime(locale, ms);
export const formatLongWeekdayTime = (ms: number) => formats.formatLongWeekdayTime(locale, ms);
export const formatDayHeading = (ms: number, now?: number) => formats.formatDayHeading(locale, ms, now);
export const formatComingDay = (ms: number, now?: number) => formats.formatComingDay(locale, ms, now);
export const formatDate = (ms: number, now?: number) => formats.formatDate(locale, ms, now);
export const formatRelative = (ms: number, now?: number) => formats.formatRelative(locale, ms, now);
export const formatSize = (bytes: number) => formats.formatSize(locale, bytes);
