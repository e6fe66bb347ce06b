// One search screen's searching: local hits at once for every change, the servers after a pause
// for queries of two characters or more. Each change takes a new request number; an answer
// that belongs to an older number is dropped, so typing fast shows only the last query's hits.
import type { UiSearchHit } from '../models/types';
import { serverOnly } from './hits';

export type Scope = 'all' | 'account';
export type ServerState = 'idle' | 'busy' | 'done' | 'failed';

export const SERVER_DELAY_MS = 350;
export const SEARCH_DONE_MARK = 'tressavo:search-done';

export interface SearchSource {
  search(query: string, accountId?: string): Promise<UiSearchHit[]>;
  searchServer(query: string, accountId: string): Promise<UiSearchHit[]>;
}

export interface SearchContext {
  /** The active account, searched alone with scope "account". */
  activeAccount(): string | null;
  /** Every account the servers may be asked for. */
  accounts(): string[];
  mark?(name: string): void;
}

export class SearchSession {
  query = $state('');
  scope = $state<Scope>('all');
  local = $state.raw<UiSearchHit[]>([]);
  server = $state.raw<UiSearchHit[]>([]);
  shown = $state('');
  serverState = $state<ServerState>('idle');

  #request = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly source: SearchSource,
    readonly context: SearchContext,
  ) {}

  setQuery(query: string): Promise<void> {
    this.query = query;
    return this.run();
  }

  setScope(scope: Scope): Promise<void> {
    this.scope = scope;
    return this.run();
  }

  stop(): void {
    this.#request++;
    this.#cancelTimer();
  }

  #cancelTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #accounts(): string[] {
    if (this.scope === 'all') return this.context.accounts();
    const id = this.context.activeAccount();
    return id === null ? [] : [id];
  }

  async run(): Promise<void> {
    const mine = ++this.#request;
    this.#cancelTimer();
    const query = this.query;
    const active = this.scope === 'account' ? (this.context.activeAccount() ?? undefined) : undefined;
    let hits: UiSearchHit[];
    try {
      hits = await this.source.search(query, active);
    } catch {
      // the servers may still answer; the screen shows what they find
      hits = [];
    }
    if (mine !== this.#request) return;
    this.local = hits;
    this.server = [];
    this.shown = query;
    this.context.mark?.(SEARCH_DONE_MARK);
    if (query.trim().length < 2) {
      this.serverState = 'idle';
      return;
    }
    this.serverState = 'busy';
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#searchServers(mine, query, hits);
    }, SERVER_DELAY_MS);
  }

  async #searchServers(mine: number, query: string, local: UiSearchHit[]): Promise<void> {
    const answers = await Promise.allSettled(this.#accounts().map((id) => this.source.searchServer(query, id)));
    if (mine !== this.#request) return;
    const lists = answers.flatMap((a) => (a.status === 'fulfilled' ? [a.value] : []));
    this.server = serverOnly(local, lists);
    this.serverState = answers.some((a) => a.status === 'rejected') ? 'failed' : 'done';
  }
}
