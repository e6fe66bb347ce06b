// The table of catalogues loaded on first use, keyed by the language code in each file's name.
import { BUILT_IN, language } from './languages';
import type { Loader } from './store';

/**
 * Builds the table from module paths ("./catalogues/de.json"). Names that are not one of our
 * codes are left out rather than normalised to English, and built-in languages never load.
 */
export function loaderTable(modules: Readonly<Record<string, Loader>>): Record<string, Loader> {
  const table: Record<string, Loader> = {};
  for (const [path, load] of Object.entries(modules)) {
    const code = path.slice(path.lastIndexOf('/') + 1).replace(/\.json$/, '').toLowerCase();
    if (!language(code) || (BUILT_IN as readonly string[]).includes(code)) continue;
    table[code] = load;
  }
  return table;
}

export const LOADERS: Readonly<Record<string, Loader>> = loaderTable(
  import.meta.glob(['./catalogues/*.json', '!./catalogues/en.json', '!./catalogues/nl.json'], {
    import: 'default',
  }),
);
