// Per-account tile colour and letters, kept in web storage.
export const APPEARANCE_KEY = 'tressavo.accountAppearance.v1';

export interface TileAppearance {
  color: string;
  letters: string;
}

const COLOR = /^#[0-9a-fA-F]{6}$/;

export function normaliseLetters(text: string): string {
  const kept = [...text.normalize('NFC').toUpperCase()].filter((c) => /[\p{L}\p{N}]/u.test(c));
  return kept.slice(0, 2).join('');
}

export function validColor(c: unknown): c is string {
  return typeof c === 'string' && COLOR.test(c);
}

function channel(c: number): number {
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

// Black or white letters, whichever contrasts more with the tile colour.
export function inkOn(color: string): '#000000' | '#ffffff' {
  const n = parseInt(color.slice(1), 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((x) => channel(x / 255)) as [number, number, number];
  const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return (l + 0.05) / 0.05 > 1.05 / (l + 0.05) ? '#000000' : '#ffffff';
}

// First characters of the first two words, upper-cased.
export function companyInitials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '')
    .slice(0, 2)
    .map((w) => [...w][0]!.toUpperCase())
    .join('');
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

export class AccountAppearance {
  #map = new Map<string, TileAppearance>();

  constructor(private readonly storage: Store | null) {
    try {
      const parsed: unknown = JSON.parse(storage?.getItem(APPEARANCE_KEY) ?? '{}');
      if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) {
        for (const [id, v] of Object.entries(parsed as Record<string, unknown>)) {
          const e = v as Partial<TileAppearance> | null;
          if (!e || typeof e.letters !== 'string' || !validColor(e.color)) continue;
          if (normaliseLetters(e.letters) !== e.letters) continue;
          this.#map.set(id, { color: e.color, letters: e.letters });
        }
      }
    } catch {
      this.#map.clear();
    }
  }

  get(accountId: string): TileAppearance | null {
    return this.#map.get(accountId) ?? null;
  }

  set(accountId: string, value: TileAppearance | null): boolean {
    if (value !== null && !validColor(value.color)) return false;
    const next = new Map(this.#map);
    if (value === null) next.delete(accountId);
    else next.set(accountId, { color: value.color, letters: normaliseLetters(value.letters) });
    try {
      this.storage?.setItem(APPEARANCE_KEY, JSON.stringify(Object.fromEntries(next)));
    } catch {
      return false;
    }
    this.#map = next;
    return true;
  }
}
