import { describe, expect, it } from 'vitest';
import { EMOJI, GROUPS, moveActive, searchEmoji, shownSequence } from '../../src/ui/emoji';

describe('emoji set', () => {
  it('has the six groups with their sizes', () => {
    expect(GROUPS.map((g) => [g, EMOJI.filter((e) => e.group === g).length])).toEqual([
      ['people', 26], ['nature', 13], ['food', 10], ['activity', 10], ['objects', 20], ['symbols', 19],
    ]);
  });

  it.each([
    ['hart', ['❤️', '💙']],
    [' HART ', ['❤️', '💙']],
    ['ha', ['🙌', '😀', '🤝', '👋', '✋', '🙋', '❤️', '💙']],
    ['zzz', []],
  ])('searching %j finds %j', (q, want) => {
    expect(searchEmoji(q).map((e) => e.emoji)).toEqual(want);
  });

  it('shows 👍 first and again among the people without a search', () => {
    const seq = shownSequence('');
    expect(seq[0]).toBe('👍');
    expect(seq[6]).toBe('👍');
    expect(seq.length).toBe(104);
  });
});

describe('moving the active cell', () => {
  it.each([
    ['right', 0, 'ArrowRight', 98, 1],
    ['left stops at the first', 0, 'ArrowLeft', 98, 0],
    ['down a row', 3, 'ArrowDown', 98, 11],
    ['down from 95 stops at the last', 95, 'ArrowDown', 98, 97],
    ['up stops at the first', 5, 'ArrowUp', 98, 0],
    ['other keys do nothing', 5, 'a', 98, null],
    ['nothing shown', 0, 'ArrowRight', 0, null],
  ])('%s', (_n, from, key, count, want) => {
    expect(moveActive(from, key, count)).toBe(want);
  });
});
