// The body of a forwarded message: an optional note, then the original quoted under a bold
// heading naming its author and channel, with a link back when the message has one.
const MARKUP = /[*_~`[\]\\]/g;

export function escapeHeading(text: string): string {
  return text.replace(MARKUP, (c) => '\\' + c);
}

export function quoteLines(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n')
    .map((l) => (l === '' ? '>' : '> ' + l))
    .join('\n');
}

export function forwardBody(o: { heading: string; source: string; linkLabel: string; link: string | null; note: string }): string {
  const lines = ['> **' + escapeHeading(o.heading) + '**', quoteLines(o.source)];
  if (o.link) lines.push('> [' + o.linkLabel + '](' + o.link + ')');
  const block = lines.join('\n');
  const note = o.note.trim();
  return note ? note + '\n\n' + block : block;
}

/** The origin named in the heading: a conversation by its name, a channel with "#". */
export function originLabel(kind: string, name: string): string {
  return kind === 'dm' || kind === 'group' ? name : '#' + name;
}
