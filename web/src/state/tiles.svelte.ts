// The account tiles' stored look, with a version number screens read so that a change redraws
// every tile shown.
import { AccountAppearance, type TileAppearance } from './appearance';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

class Tiles {
  #store = new AccountAppearance(storage());
  #version = $state(0);

  get(accountId: string): TileAppearance | null {
    void this.#version;
    return this.#store.get(accountId);
  }

  set(accountId: string, value: TileAppearance | null): boolean {
    const ok = this.#store.set(accountId, value);
    if (ok) this.#version++;
    return ok;
  }
}

export const tiles = new Tiles();
