import { describe, expect, it } from 'vitest';
import { loaderTable } from '../../src/locale/loaders';
import type { Loader } from '../../src/locale/store';

const load: Loader = async () => ({});

describe('loaderTable', () => {
  it('keys each module by the language code in its file name', () => {
    const table = loaderTable({
      './catalogues/de.json': load,
      './catalogues/pt.json': load,
      '/abs/path/catalogues/UK.json': load,
    });
    expect(Object.keys(table).sort()).toEqual(['de', 'pt', 'uk']);
  });

  it.each([
    ['a built-in language', './catalogues/en.json'],
    ['the other built-in language', './catalogues/nl.json'],
    ['a name that is no language', './catalogues/draft.json'],
    ['a regional name', './catalogues/pt-BR.json'],
    ['a name that only normalises to a language', './catalogues/no.json'],
  ])('leaves out %s', (_, path) => {
    expect(loaderTable({ [path]: load })).toEqual({});
  });
});
