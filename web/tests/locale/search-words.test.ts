import { describe, expect, it } from 'vitest';
import { searchOperator, searchWords } from '../../src/locale/search-words';

describe('search words', () => {
  it.each([
    ['nl', 'van', 'heeft', 'bestand'],
    ['en', 'from', 'has', 'file'],
    ['de', 'from', 'has', 'file'],
  ])('the page in %s shows %s, %s, %s', (code, from, has, file) => {
    expect(searchWords(code)).toMatchObject({ from, has, file });
  });

  it.each([
    ['from', 'from'],
    ['van', 'from'],
    ['HEEFT', 'has'],
    ['Bestand', 'file'],
    ['op', 'on'],
    ['na', 'after'],
    ['voor', 'before'],
    ['before', 'before'],
    ['Vandaag', 'today'],
    ['gisteren', 'yesterday'],
    ['YESTERDAY', 'yesterday'],
    ['in', null],
    ['', null],
    ['fromm', null],
  ])('%j is %s', (word, operator) => {
    expect(searchOperator(word)).toBe(operator);
  });
});
