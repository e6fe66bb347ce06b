// Initials from the words of a name that begin with a capital; "?" when none does.
export function personInitials(name: string): string {
  const caps = name
    .trim()
    .split(/\s+/)
    .map((w) => [...w][0] ?? '')
    .filter((c) => c !== '' && c === c.toUpperCase() && c !== c.toLowerCase());
  return caps.length ? caps.slice(0, 2).join('') : '?';
}
