// The composer's text edits. Each takes the text and the selection [start, end) and gives the
// new text and selection; `insert` is set where the edit is a plain insertion at the selection,
// so the box can apply it as an editing command and keep the browser's undo working.
export interface Edit {
  text: string;
  start: number;
  end: number;
  insert?: string;
}

export type InlineMark = 'bold' | 'italic' | 'strike' | 'code';
export type LineMark = 'quote' | 'bullet' | 'number';
export type FormatKind = InlineMark | LineMark | 'link' | 'codeBlock';

const MARKERS: Record<InlineMark, string> = { bold: '**', italic: '_', strike: '~~', code: '`' };

export function inlineMark(text: string, start: number, end: number, kind: InlineMark): Edit {
  const m = MARKERS[kind];
  if (start >= m.length && text.slice(start - m.length, start) === m && text.slice(end, end + m.length) === m) {
    return {
      text: text.slice(0, start - m.length) + text.slice(start, end) + text.slice(end + m.length),
      start: start - m.length,
      end: end - m.length,
    };
  }
  return {
    text: text.slice(0, start) + m + text.slice(start, end) + m + text.slice(end),
    start: start + m.length,
    end: end + m.length,
  };
}

export function codeBlock(text: string, start: number, end: number): Edit {
  const before = text.slice(0, start);
  const after = text.slice(end);
  let body = text.slice(start, end);
  if (body.endsWith('\n')) body = body.slice(0, -1);
  const lead = before === '' || before.endsWith('\n') ? '' : '\n';
  const tail = after === '' || after.startsWith('\n') ? '' : '\n';
  const open = before + lead + '```\n';
  return { text: open + body + '\n```' + tail + after, start: open.length, end: open.length + body.length };
}

/** Start of the line holding position i, and end of the line holding the selection's end. */
function lineSpan(text: string, start: number, end: number): [number, number] {
  const from = text.lastIndexOf('\n', start - 1) + 1;
  // a selection ending just after a line break does not take the next line
  const last = end > start && text[end - 1] === '\n' ? end - 1 : end;
  const nl = text.indexOf('\n', last);
  return [from, Math.max(from, nl < 0 ? text.length : nl)];
}

const HAS: Record<LineMark, RegExp> = { quote: /^> ?/, bullet: /^[-*] /, number: /^\d{1,9}\. / };

export function linePrefix(text: string, start: number, end: number, kind: LineMark): Edit {
  const [from, to] = lineSpan(text, start, end);
  const lines = text.slice(from, to).split('\n');
  const all = lines.every((l) => HAS[kind].test(l));
  const changed = lines
    .map((l, i) => (all ? l.replace(HAS[kind], '') : (kind === 'quote' ? '> ' : kind === 'bullet' ? '- ' : `${i + 1}. `) + l))
    .join('\n');
  return { text: text.slice(0, from) + changed + text.slice(to), start: from, end: from + changed.length };
}

const ADDRESS = /^(?:https?:\/\/|mailto:)\S+$/i;

export function link(text: string, start: number, end: number): Edit {
  const sel = text.slice(start, end);
  if (ADDRESS.test(sel)) {
    return { text: text.slice(0, start) + `[](${sel})` + text.slice(end), start: start + 1, end: start + 1 };
  }
  const at = start + sel.length + 3;
  return { text: text.slice(0, start) + `[${sel}](https://)` + text.slice(end), start: at, end: at + 'https://'.length };
}

export function format(text: string, start: number, end: number, kind: FormatKind): Edit {
  switch (kind) {
    case 'codeBlock':
      return codeBlock(text, start, end);
    case 'link':
      return link(text, start, end);
    case 'quote':
    case 'bullet':
    case 'number':
      return linePrefix(text, start, end, kind);
    default:
      return inlineMark(text, start, end, kind);
  }
}

const INDENT = '    ';

export function indent(text: string, start: number, end: number): Edit {
  if (start === end) return { text: text.slice(0, start) + INDENT + text.slice(end), start: start + 4, end: start + 4, insert: INDENT };
  const [from, to] = lineSpan(text, start, end);
  const lines = text.slice(from, to).split('\n');
  const changed = lines.map((l) => INDENT + l).join('\n');
  return { text: text.slice(0, from) + changed + text.slice(to), start: start + 4, end: end + 4 * lines.length };
}

export function outdent(text: string, start: number, end: number): Edit {
  const [from, to] = lineSpan(text, start, end);
  const lines = text.slice(from, to).split('\n');
  const lost = lines.map((l) => (l.startsWith('\t') ? 1 : /^ {0,4}/.exec(l)![0].length));
  const changed = lines.map((l, i) => l.slice(lost[i])).join('\n');
  const total = lost.reduce((a, b) => a + b, 0);
  const newStart = Math.max(from, start - lost[0]!);
  return { text: text.slice(0, from) + changed + text.slice(to), start: newStart, end: Math.max(newStart, end - total) };
}

/** A line break that keeps the indentation of the line the caret is on. */
export function newLineInCode(text: string, start: number, end: number): Edit {
  const from = text.lastIndexOf('\n', start - 1) + 1;
  const insert = '\n' + /^[ \t]*/.exec(text.slice(from))![0];
  const at = start + insert.length;
  return { text: text.slice(0, start) + insert + text.slice(end), start: at, end: at, insert };
}

/** Whether the caret is inside a fenced block: an odd number of fence lines before it. */
export function insideCodeBlock(text: string, caret: number): boolean {
  return text.slice(0, caret).split('\n').filter((l) => l.trim().startsWith('```')).length % 2 === 1;
}

const CODE_WORDS = /^(?:fn|def|func|function|class|import|from|const|let|var|pub|return|if|for|SELECT|FROM|WHERE|#include|package|use)\b/;

/** Whether pasted text reads as program code, by how many lines show signs of it. */
export function looksLikeCode(pasted: string): boolean {
  const lines = pasted.replace(/\r\n?/g, '\n').split('\n').filter((l) => l.trim() !== '');
  if (lines.length < 2 || pasted.includes('```')) return false;
  let signs = 0;
  for (const l of lines) {
    if (/^(?: {2,}|\t)\S/.test(l)) signs++;
    if (/[{};]\s*$/.test(l) || /^[})\]]/.test(l)) signs++;
    if (CODE_WORDS.test(l)) signs++;
    if (/=>|->|::|==|!=|&&|\|\|/.test(l)) signs++;
  }
  return signs >= Math.max(2, Math.ceil(lines.length / 2));
}

/** A quoted message above what was already written (its leading white space dropped), caret at the end. */
export function quoteAbove(source: string, current: string): Edit {
  const quoted = source.replace(/\r\n?/g, '\n').split('\n').map((l) => (l === '' ? '>' : '> ' + l)).join('\n');
  const text = quoted + '\n\n' + current.trimStart();
  return { text, start: text.length, end: text.length };
}
