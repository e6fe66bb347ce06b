import { describe, expect, it } from 'vitest';
import {
  codeBlock, indent, inlineMark, insideCodeBlock, link, linePrefix, looksLikeCode, newLineInCode, outdent, quoteAbove,
  type InlineMark, type LineMark,
} from '../../src/conversation/edits';
import { findTrigger, insertion, toTokens, type ChosenMention } from '../../src/conversation/mentions';
import type { UiCompletion } from '../../src/models/types';

// "|" marks the selection's ends in these tables: "a|b|c" selects "b", "a|bc" is a caret.
function sel(marked: string): [string, number, number] {
  const a = marked.indexOf('|');
  const b = marked.indexOf('|', a + 1);
  const text = marked.replace(/\|/g, '');
  return b < 0 ? [text, a, a] : [text, a, b - 1];
}
function show(e: { text: string; start: number; end: number }): string {
  return e.start === e.end ? e.text.slice(0, e.start) + '|' + e.text.slice(e.start) : e.text.slice(0, e.start) + '|' + e.text.slice(e.start, e.end) + '|' + e.text.slice(e.end);
}

describe('inline marks', () => {
  it.each<[string, InlineMark, string]>([
    ['say |hi| now', 'bold', 'say **|hi|** now'],
    ['say **|hi|** now', 'bold', 'say |hi| now'],
    ['|hi|', 'italic', '_|hi|_'],
    ['_|hi|_', 'italic', '|hi|'],
    ['a |b| c', 'strike', 'a ~~|b|~~ c'],
    ['run |ls|', 'code', 'run `|ls|`'],
    ['run `|ls|`', 'code', 'run |ls|'],
    ['|', 'bold', '**|**'],
    // a marker on one side only is not removed
    ['**|hi| now', 'bold', '****|hi|** now'],
    // at the very start there is nothing before the selection to remove
    ['|hi|**', 'bold', '**|hi|****'],
  ])('%s with %s', (input, kind, want) => {
    const [text, s, e] = sel(input);
    expect(show(inlineMark(text, s, e, kind))).toBe(want);
  });
});

describe('code block', () => {
  it.each([
    ['|x = 1|', '```\n|x = 1|\n```'],
    ['see |x = 1| here', 'see \n```\n|x = 1|\n```\n here'],
    ['see\n|x = 1\n|after', 'see\n```\n|x = 1|\n```\nafter'],
    ['|', '```\n|\n```'],
  ])('%j', (input, want) => {
    const [text, s, e] = sel(input);
    expect(show(codeBlock(text, s, e))).toBe(want);
  });
});

describe('line prefixes', () => {
  it.each<[string, LineMark, string]>([
    ['one\nt|wo', 'quote', 'one\n|> two|'],
    ['o|ne\ntw|o', 'quote', '|> one\n> two|'],
    ['|> one\n> two|', 'quote', '|one\ntwo|'],
    ['|>one\n> two|', 'quote', '|one\ntwo|'],
    ['|> one\ntwo|', 'quote', '|> > one\n> two|'],
    ['|a\nb\nc|', 'number', '|1. a\n2. b\n3. c|'],
    ['|1. a\n12. b|', 'number', '|a\nb|'],
    ['|a\n* b|', 'bullet', '|- a\n- * b|'],
    ['|- a\n* b|', 'bullet', '|a\nb|'],
    // a selection ending just after a line break does not take the next line
    ['|a\n|b', 'bullet', '|- a|\nb'],
  ])('%j as %s', (input, kind, want) => {
    const [text, s, e] = sel(input);
    expect(show(linePrefix(text, s, e, kind))).toBe(want);
  });
});

describe('link', () => {
  it.each([
    ['see |https://x.test/a| now', 'see [|](https://x.test/a) now'],
    ['|HTTP://X.TEST|', '[|](HTTP://X.TEST)'],
    ['|mailto:ann@x.test|', '[|](mailto:ann@x.test)'],
    ['|the site|', '[the site](|https://|)'],
    ['|https://x.test and more|', '[https://x.test and more](|https://|)'],
    ['go |', 'go [](|https://|)'],
  ])('%j', (input, want) => {
    const [text, s, e] = sel(input);
    expect(show(link(text, s, e))).toBe(want);
  });
});

describe('indenting in code', () => {
  it.each([
    ['indent at a caret', indent, 'a|b', 'a    |b'],
    ['indent every touched line', indent, 'x|a\nb|', '    x|a\n    b|'],
    ['outdent up to four spaces', outdent, '      a|b', '  a|b'],
    ['outdent one tab', outdent, '\t\ta|b', '\ta|b'],
    ['outdent every line, caret not before the line start', outdent, '  |a\n    b|', '|a\nb|'],
    ['outdent a line without indentation', outdent, 'a|b', 'a|b'],
  ])('%s', (_n, fn, input, want) => {
    const [text, s, e] = sel(input);
    expect(show(fn(text, s, e))).toBe(want);
  });

  it('gives the inserted text of a plain insertion so undo works', () => {
    expect(indent('ab', 1, 1).insert).toBe('    ');
    expect(indent('a\nb', 0, 3).insert).toBeUndefined();
  });

  it.each([
    ['keeps the spaces and tabs the line begins with', '```\n  \tif x {|', '```\n  \tif x {\n  \t|', '\n  \t'],
    ['replaces the selection', '```\n  a|bc|d', '```\n  a\n  |d', '\n  '],
  ])('a new line %s', (_n, input, want, insert) => {
    const [text, s, e] = sel(input);
    const edit = newLineInCode(text, s, e);
    expect(show(edit)).toBe(want);
    expect(edit.insert).toBe(insert);
  });

  it.each([
    ['```js\nx|', true],
    ['```|', true],
    ['```\nx\n```\n|', false],
    ['text ```inline``` |', false],
    ['  ```\nx\n  ```\n```\n|', true],
    ['plain|', false],
  ])('inside a fenced block: %j', (input, want) => {
    const [text, s] = sel(input);
    expect(insideCodeBlock(text, s)).toBe(want);
  });
});

describe('pasted code', () => {
  it.each([
    ['three lines of code', 'function f(a) {\n  return a + 1;\n}', true],
    ['two lines of prose', 'We left at nine.\nThe truck arrives at noon.', false],
    ['one line of code', 'const x = 1;', false],
    ['code with a fence', '```\nlet x = 1;\nlet y = 2;\n```', false],
    ['SQL', 'SELECT id\nFROM users\nWHERE a == 1', true],
    ['Windows line endings', 'if (a) {\r\n  b();\r\n}\r\n', true],
    ['blank lines do not count', 'Hello\n\n\n\nthere;', false],
    ['a list of items is not code', '- apples\n- pears\n- plums', false],
  ])('%s', (_n, text, want) => {
    expect(looksLikeCode(text)).toBe(want);
  });
});

describe('completion trigger', () => {
  it.each([
    ['@an|', { trigger: '@', start: 0, end: 3, query: 'an' }],
    ['hi #gen|eral', { trigger: '#', start: 3, end: 7, query: 'gen' }],
    ['hi @|', { trigger: '@', start: 3, end: 4, query: '' }],
    ['x\n@Zoë-b_1|', { trigger: '@', start: 2, end: 10, query: 'Zoë-b_1' }],
    ['ann@acme|', null],
    ['@an n|', null],
    ['@an.|', null],
  ])('%j', (input, want) => {
    const [text, s] = sel(input);
    expect(findTrigger(text, s)).toEqual(want);
  });

  const entry = (kind: UiCompletion['kind'], label: string, detail = ''): UiCompletion => ({ kind, insert: '<t>', label, detail, presence: null, guest: false });
  it.each([
    ['a channel', entry('channel', 'general'), '#general'],
    ['a channel with its hash', entry('channel', '#general'), '#general'],
    ['a person with spaces', entry('user', 'Anna de Vries'), '@Anna de Vries'],
    ['a group with its at sign', entry('group', '@ops'), '@ops'],
    ['here', entry('special', 'here', 'here'), '@hier'],
    ['everyone', entry('special', 'channel', 'channel'), '@kanaal'],
  ])('inserts %s', (_n, e, want) => {
    expect(insertion(e, { here: 'hier', channel: 'kanaal' })).toBe(want);
  });
});

describe('mentions to tokens', () => {
  const anna: ChosenMention = { label: '@Anna de Vries', token: '<@u-anna>' };
  const ann: ChosenMention = { label: '@Ann', token: '<@u-ann>' };
  const annaShort: ChosenMention = { label: '@Anna', token: '<@u-anna2>' };
  const general: ChosenMention = { label: '#general', token: '<#c-gen>' };
  it.each<[string, string, ChosenMention[], string]>([
    ['a name with spaces followed by a mark', 'Hi @Anna de Vries!', [anna], 'Hi <@u-anna>!'],
    ['trimmed first', '  @Ann  ', [ann], '<@u-ann>'],
    ['longest label first, whatever the order picked', '@Anna and @Ann', [ann, annaShort], '<@u-anna2> and <@u-ann>'],
    ['a label followed by a letter is not a mention', '@Annabel', [ann], '@Annabel'],
    ['a label followed by a hyphen or digit is not a mention', '@Ann-Marie @Ann2', [ann], '@Ann-Marie @Ann2'],
    ['after a letter (an e-mail address)', 'mail ann@Ann', [ann], 'mail ann@Ann'],
    ['inside inline code', 'use `@here` or @here', [], 'use `@here` or <!here>'],
    ['inside a fenced block', '```\n@channel\n```\n@channel', [], '```\n@channel\n```\n<!channel>'],
    ['an unclosed fence runs to the end', 'x\n```\n@here', [], 'x\n```\n@here'],
    ['an unclosed backtick is not code', 'a ` @here', [], 'a ` <!here>'],
    ['inline code ends at the line', 'a `b\n@here` c', [], 'a `b\n<!here>` c'],
    ['the Dutch words in parentheses', '(@hier) @kanaal', [], '(<!here>) <!channel>'],
    ['after the allowed marks', '"@here" [@here] {@here} \'@here >@here *@here* _@here ~@here', [], '"<!here>" [<!here>] {<!here>} \'<!here> ><!here> *<!here>* _<!here> ~<!here>'],
    ['after another mark', '.@here,@here', [], '.@here,@here'],
    ['followed by an underscore', '@here_x', [], '@here_x'],
    ['a channel', 'see #general.', [general], 'see <#c-gen>.'],
    ['right after inline code', '`x`@here', [], '`x`@here'],
    ['fixed words are not prefixes of longer ones', '@hereafter', [], '@hereafter'],
    ['nothing but spaces', '   ', [], ''],
  ])('%s', (_n, text, chosen, want) => {
    expect(toTokens(text, chosen)).toBe(want);
  });
});

describe('quoting a message into the composer', () => {
  it.each([
    ['into an empty composer', 'Trucks at six', '', '> Trucks at six\n\n'],
    ['empty lines become a bare marker', 'one\n\ntwo', '', '> one\n>\n> two\n\n'],
    ['above what was written, its leading space dropped', 'Trucks at six', '  \nagreed', '> Trucks at six\n\nagreed'],
    ['Windows line ends', 'a\r\nb', 'x', '> a\n> b\n\nx'],
  ])('%s', (_name, source, current, want) => {
    const e = quoteAbove(source, current);
    expect(e.text).toBe(want);
    expect([e.start, e.end]).toEqual([want.length, want.length]);
  });
});
