import { describe, expect, it } from 'vitest';
import { fill, flatten, placeholders, type Values } from '../../src/locale/catalogue';

describe('fill', () => {
  it.each<[string, string, Values | undefined, string]>([
    ['one value', 'Message to #{name}', { name: 'general' }, 'Message to #general'],
    ['two values', '{a} and {b} are typing', { a: 'Ann', b: 'Bo' }, 'Ann and Bo are typing'],
    ['a value used twice', '{name}, {name}!', { name: 'Ann' }, 'Ann, Ann!'],
    ['a number', '{count} mentions', { count: 3 }, '3 mentions'],
    ['zero is a value', '{count} mentions', { count: 0 }, '0 mentions'],
    ['an empty text is a value', '[{name}]', { name: '' }, '[]'],
    ['a missing value stays', 'Next: {title} at {time}', { time: '09:00' }, 'Next: {title} at 09:00'],
    ['an undefined value stays', 'Hi {name}', { name: undefined }, 'Hi {name}'],
    ['no values at all', 'Hi {name}', undefined, 'Hi {name}'],
    ['a value holding a placeholder is not filled again', '{a} and {b}', { a: '{b}', b: 'Bo' }, '{b} and Bo'],
    ['a value holding a replacement pattern is taken literally', 'Hi {name}', { name: '$& $1 $$' }, 'Hi $& $1 $$'],
    ['not a placeholder', 'Use {not-a-name} and { name }', { name: 'x' }, 'Use {not-a-name} and { name }'],
    ['inherited names are no values', 'Hi {toString}', {}, 'Hi {toString}'],
  ])('%s', (_, template, values, expected) => {
    expect(fill(template, values)).toBe(expected);
  });
});

describe('placeholders', () => {
  it.each([
    ['Started by {name} on {date} at {time}', ['date', 'name', 'time']],
    ['{name}, {name}', ['name']],
    ['no placeholders', []],
    ['{a1} {B}', ['B', 'a1']],
  ])('%j', (text, names) => {
    expect(placeholders(text)).toEqual(names);
  });
});

describe('flatten', () => {
  it('names every leaf by its dotted path, one level or two', () => {
    const flat = flatten({
      rail: { add: 'Add account', mentions_one: '{count} mention' },
      apps: { tab: 'Apps', event: { message: 'Messages', app_mention: 'Mentions' } },
    });
    expect([...flat]).toEqual([
      ['rail.add', 'Add account'],
      ['rail.mentions_one', '{count} mention'],
      ['apps.tab', 'Apps'],
      ['apps.event.message', 'Messages'],
      ['apps.event.app_mention', 'Mentions'],
    ]);
  });

  it('skips leaves that are not texts', () => {
    const tree = JSON.parse('{"a": {"b": 1, "c": null, "d": "text", "e": [1]}}');
    expect([...flatten(tree)]).toEqual([['a.d', 'text']]);
  });
});
