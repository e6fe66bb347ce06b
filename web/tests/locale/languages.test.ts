import { describe, expect, it } from 'vitest';
import { LANGUAGES, normalise, tagOf } from '../../src/locale/languages';

describe('normalise', () => {
  it.each([
    ['en-US', 'en'],
    ['EN_gb', 'en'],
    ['en@calendar', 'en'],
    ['en.UTF-8', 'en'],
    ['  nl-BE  ', 'nl'],
    ['no', 'nb'],
    ['no-NO', 'nb'],
    ['nb_NO', 'nb'],
    ['pt-BR', 'pt'],
    ['sr-Latn-RS', 'sr'],
    ['zh-CN', 'en'],
    ['', 'en'],
    ['-de', 'en'],
    ['english', 'en'],
  ])('%j gives %s', (text, code) => {
    expect(normalise(text)).toBe(code);
  });

  it.each([[undefined], [null], [42], [{}]])('a non-text %j gives English', (value) => {
    expect(normalise(value)).toBe('en');
  });

  it('returns every offered code unchanged', () => {
    for (const { code } of LANGUAGES) expect(normalise(code)).toBe(code);
  });
});

describe('the language table', () => {
  it('offers 34 distinct languages in code order', () => {
    const codes = LANGUAGES.map((l) => l.code);
    expect(new Set(codes).size).toBe(34);
    expect([...codes].sort()).toEqual(codes);
  });

  it('gives each language a tag the platform knows', () => {
    for (const { code, tag } of LANGUAGES) {
      expect(tag.startsWith(`${code}-`)).toBe(true);
      expect(Intl.PluralRules.supportedLocalesOf([tag])).toEqual([tag]);
    }
  });

  it.each([
    ['nl', 'nl-NL'],
    ['en', 'en-GB'],
    ['nb', 'nb-NO'],
    ['xx', 'en-GB'],
  ])('tag of %s is %s', (code, tag) => {
    expect(tagOf(code)).toBe(tag);
  });
});
