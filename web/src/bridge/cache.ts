import { obj, str } from '../models/raw';

// Raw message records by key, oldest first, so that actions on a message can find its sequence
// number, delivery state and reactions. A record put again moves to the newest end.
export class MessageCache {
  readonly #records = new Map<string, Record<string, unknown>>();

  constructor(readonly limit = 5000) {}

  put(raw: unknown): void {
    const record = obj(raw);
    const key = str(record.key);
    if (!key) return;
    this.#records.delete(key);
    this.#records.set(key, record);
    while (this.#records.size > this.limit) {
      const oldest = this.#records.keys().next().value as string;
      this.#records.delete(oldest);
    }
  }

  putAll(raws: unknown[]): void {
    for (const r of raws) this.put(r);
  }

  get(key: string): Record<string, unknown> | undefined {
    return this.#records.get(key);
  }

  clear(): void {
    this.#records.clear();
  }

  get size(): number {
    return this.#records.size;
  }
}
