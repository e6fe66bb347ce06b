// The page's shared state: what is shown, the operations screens call, and the page events.
// Answers can arrive after the user moved on; every read is checked against the request that
// asked for it (channelRequest and the route, the thread channel's identity, the latest
// sidebar request per account) before it is stored. Fields hold plain values replaced as a
// whole ($state.raw): identity checks such as the thread channel's must see the stored object.
import { setLocale, t } from '../locale';
import { applyAppearance } from '../theme/appearance';
import type { CoreBridge } from '../bridge/core';
import type { PageEvent } from '../bridge/events';
import type { ShellPlatform } from '../bridge/platform';
import type {
  UiAccount, UiAllItem, UiBlock, UiAttachment, UiChannel, UiMessage, UiPreferences, UiSavedItem,
  UiScheduledItem, UiSidebar, UiSidebarItem, UiSwitchItem, UiThread,
} from '../models/types';
import { ToastStore } from './toasts.svelte';

export const APP_CONTEXT = Symbol('tressavo-app');

export const PAGE_SIZE = 80;
export const MORE_SIZE = 160;
// Resets that bring no older messages before the page stops asking at each one.
const EMPTY_ASKS = 3;
// The most messages the core gives for one window.
const WINDOW_MAX = 200;
export const TYPING_MS = 5000;

export type Route =
  | { kind: 'empty' }
  | { kind: 'channel'; accountId: string; channelId: string }
  | { kind: 'all' }
  | { kind: 'scheduled'; accountId: string }
  | { kind: 'saved'; accountId: string }
  | { kind: 'search'; accountId: null; query: string };

export type Overlay =
  | 'none' | 'preferences' | 'switcher' | 'new-conversation' | 'new-channel' | 'browse-channels'
  | 'add-account' | 'sign-in-again';

export interface Call {
  accountId: string;
  channelId: string;
  callId: string;
  url: string;
  company: string;
  from: string;
}

export interface ThreadChannel {
  accountId: string;
  channelId: string;
  name: string;
}

const COMMAND = /^\/([a-z0-9_-]{1,31})(?:\s+([\s\S]*))?$/;

// The list as it arrived, each account that equals the one held before given back as that one.
export function keepUnchanged(held: readonly UiAccount[], incoming: UiAccount[]): UiAccount[] {
  const before = new Map(held.map((a) => [a.id, a]));
  const list = incoming.map((a) => {
    const old = before.get(a.id);
    return old !== undefined && sameValue(old, a) ? old : a;
  });
  return list.length === held.length && list.every((a, i) => a === held[i]) ? (held as UiAccount[]) : list;
}

// Deep equality of plain JSON-shaped values (the page's models of the core's records).
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  return ka.every((k) => Object.hasOwn(rb, k) && sameValue(ra[k], rb[k]));
}

function visible(a: UiAccount): boolean {
  return !a.guest || a.connection === 'connected';
}

export class AppState {
  ready = $state.raw(false);
  // The first screen has been drawn: what it could do without (the rows' tools) follows.
  settled = $state.raw(false);
  accounts = $state.raw<UiAccount[]>([]);
  route = $state.raw<Route>({ kind: 'empty' });
  // raised by every opening of the search screen, so one already shown takes its query and focus again
  searchRequest = $state.raw(0);
  accountId = $state.raw<string | null>(null);
  sidebars = $state.raw<Record<string, UiSidebar>>({});
  channel = $state.raw<UiChannel | null>(null);
  messages = $state.raw<UiMessage[]>([]);
  hasBefore = $state.raw(false);
  hasAfter = $state.raw(false);
  historyTrimmed = $state.raw(false);
  commandAnswer = $state.raw<{ accountId: string; channelId: string; command: string; answer: { blocks: UiBlock[]; attachments: UiAttachment[]; inChannel: boolean } } | null>(null);
  dividerSeq = $state.raw<number | null>(null);
  scrollToEnd = $state.raw(0);
  focusSeq = $state.raw<number | null>(null);
  thread = $state.raw<UiThread | null>(null);
  threadChannel = $state.raw<ThreadChannel | null>(null);
  pendingThread = $state.raw<number | null>(null);
  all = $state.raw<UiAllItem[]>([]);
  saved = $state.raw<UiSavedItem[]>([]);
  scheduled = $state.raw<UiScheduledItem[]>([]);
  holdRead = $state.raw(false);
  typing = $state.raw<Record<string, string[]>>({});
  overlay = $state.raw<Overlay>('none');
  againId = $state.raw<string | null>(null);
  editRequest = $state.raw<string | null>(null);
  preferences = $state.raw<UiPreferences | null>(null);
  calls = $state.raw<Call[]>([]);
  guestInvitation = $state.raw<unknown>(null);
  lastChannel: Record<string, string> = {};

  loadingOlder = false;
  // The reader has paged back into the channel's history since it was opened: a timeline reset
  // must not take them back to the latest messages.
  #inHistory = false;
  // The last older page came back short: the core is fetching the rest from the server, and its
  // timeline reset says it is there.
  #olderComing = false;
  // Resets after which the older messages were asked for again and none had come: a few are
  // other news (the channel's apps, the groups), more mean the server's page is not coming.
  #emptyAsks = 0;
  // A reset came while older messages were being asked for: ask once more when that answer is in.
  #olderAgain = false;
  channelRequest = 0;
  readonly sidebarRequests = new Map<string, number>();
  #sidebarCounter = 0;
  // The latest sidebar read per account, so that a caller whose read a newer one replaced can
  // wait for that one.
  readonly #sidebarLoads = new Map<string, { request: number; load: Promise<void> }>();
  // The account opened while its sidebar listed no channel yet (just signed in, its first sync
  // still under way): its first channel opens once the sidebar lists one, unless the person
  // went elsewhere meanwhile.
  #awaitingChannels: string | null = null;
  // Raised by every account list applied from an event: the start keeps such a list over the
  // one it read itself, which may be older.
  #accountsApplied = 0;
  readonly typingTimers = new Map<string, ReturnType<typeof setTimeout>>();
  // The count the launcher was last given (null: none given yet, or the last one failed).
  #badge: number | null = null;
  #unsubscribe: (() => void) | null = null;

  constructor(
    readonly bridge: CoreBridge,
    readonly platform: ShellPlatform,
    readonly toasts: ToastStore = new ToastStore(),
  ) {}

  get currentAccount(): UiAccount | null {
    return this.accounts.find((a) => a.id === this.accountId) ?? null;
  }

  get sidebar(): UiSidebar | null {
    return this.accountId ? (this.sidebars[this.accountId] ?? null) : null;
  }

  #account(id: string): UiAccount | undefined {
    return this.accounts.find((a) => a.id === id);
  }

  #showing(accountId: string, channelId: string): boolean {
    const r = this.route;
    return r.kind === 'channel' && r.accountId === accountId && r.channelId === channelId;
  }

  // Boot

  async start(): Promise<void> {
    this.#unsubscribe = this.bridge.subscribe((e) => this.apply(e));
    void this.platform
      .listen({
        preferences: () => (this.overlay = 'preferences'),
        guestInvitation: () => void this.openGuestInvitation(),
      })
      .catch(() => {});
    const applied = this.#accountsApplied;
    const reads = Promise.all([this.bridge.accounts(), this.bridge.preferences()]);
    const [accounts, prefs] = await reads;
    this.preferences = prefs;
    // The catalogue loads while the sidebars are read: neither waits for the other.
    const language = setLocale(prefs.locale);
    this.platform.setLocale(prefs.locale).catch(() => {});
    this.applyAppearance();
    if (applied === this.#accountsApplied) this.accounts = accounts;
    const recent = this.bridge.quickSwitch('').catch(() => [] as UiSwitchItem[]);
    // Connection events during the start may already have read or asked for some sidebars:
    // those reads answer for the start too.
    const sidebars = this.accounts
      .filter((a) => !(a.id in this.sidebars))
      .map((a) => this.#sidebarLoads.get(a.id)?.load ?? this.refreshSidebar(a.id));
    await Promise.all([language, ...sidebars]);
    this.#recallChannels(await recent);
    const first = this.accounts[0];
    if (first) await this.openAccount(first.id);
    this.ready = true;
    void this.openGuestInvitation();
    this.updateBadge();
  }

  // The core stamps a channel each time it is opened, and quick switching without text lists the
  // stamped ones, the most recent first: after a restart, where each account was left. Only a
  // channel its sidebar still lists is taken up again.
  #recallChannels(recent: UiSwitchItem[]): void {
    for (const item of recent) {
      const id = item.channelId;
      if (id === null || item.accountId in this.lastChannel) continue;
      const listed = this.sidebars[item.accountId]?.sections.some((s) => s.items.some((i) => i.id === id));
      if (listed) this.lastChannel[item.accountId] = id;
    }
  }

  stop(): void {
    this.#unsubscribe?.();
    for (const timer of this.typingTimers.values()) clearTimeout(timer);
    this.typingTimers.clear();
    this.toasts.clear();
  }

  applyAppearance(): void {
    const p = this.preferences;
    if (!p) return;
    applyAppearance({ theme: p.theme, density: p.density, os: this.platform.os, sidebarWidth: p.sidebarWidth });
  }

  // Sidebars

  // Settles once the account's sidebar is as the latest read found it: a read that a newer one
  // replaced drops its answer and waits for the newer one's.
  refreshSidebar(accountId: string): Promise<void> {
    const mine = ++this.#sidebarCounter;
    this.sidebarRequests.set(accountId, mine);
    const load = this.#readSidebar(accountId, mine);
    this.#sidebarLoads.set(accountId, { request: mine, load });
    return load;
  }

  async #readSidebar(accountId: string, mine: number): Promise<void> {
    const latest = () => this.sidebarRequests.get(accountId) === mine;
    try {
      const sb = await this.bridge.sidebar(accountId);
      if (latest()) {
        const acc = this.#account(accountId);
        if (acc && visible(acc)) {
          this.sidebars = { ...this.sidebars, [accountId]: sb };
          this.#openListedChannel(accountId);
        }
      }
    } catch {
      if (latest() && this.#account(accountId)?.guest) this.#dropSidebar(accountId);
    } finally {
      if (latest()) this.sidebarRequests.delete(accountId);
    }
    const newest = this.#sidebarLoads.get(accountId);
    if (newest && newest.request > mine) await newest.load;
    else if (newest?.request === mine) this.#sidebarLoads.delete(accountId);
  }

  #dropSidebar(accountId: string): void {
    if (!(accountId in this.sidebars)) return;
    const { [accountId]: _, ...rest } = this.sidebars;
    this.sidebars = rest;
  }

  // Navigation

  async openAccount(id: string): Promise<void> {
    this.accountId = id;
    this.bridge.activate(id).catch(() => {});
    void this.refreshScheduled(id);
    const channelId = this.lastChannel[id] ?? this.#firstChannel(id);
    if (channelId) await this.openChannel(id, channelId);
    else {
      this.route = { kind: 'empty' };
      this.#awaitingChannels = id;
    }
  }

  #openListedChannel(accountId: string): void {
    if (this.#awaitingChannels !== accountId) return;
    if (this.route.kind !== 'empty' || this.accountId !== accountId) {
      this.#awaitingChannels = null;
      return;
    }
    const channelId = this.#firstChannel(accountId);
    if (channelId) void this.openChannel(accountId, channelId);
  }

  async openAccountByIndex(i: number): Promise<void> {
    const a = this.accounts[i];
    if (a) await this.openAccount(a.id);
  }

  #firstChannel(accountId: string): string | null {
    const section = this.sidebars[accountId]?.sections.find((s) => s.kind === 'channels');
    return section?.items[0]?.id ?? null;
  }

  async openChannel(accountId: string, channelId: string, seq: number | null = null): Promise<void> {
    const request = ++this.channelRequest;
    this.#awaitingChannels = null;
    const acc = this.#account(accountId);
    if (!acc) {
      this.toasts.info(t('guests.ended'));
      return;
    }
    this.accountId = accountId;
    this.lastChannel[accountId] = channelId;
    this.route = { kind: 'channel', accountId, channelId };
    this.channel = null;
    this.messages = [];
    if (acc.guest || (this.threadChannel && (this.threadChannel.accountId !== accountId || this.threadChannel.channelId !== channelId))) {
      this.closeThread();
    }
    this.holdRead = false;
    this.#inHistory = false;
    this.#olderComing = false;
    this.#emptyAsks = 0;
    this.#olderAgain = false;
    const stale = () => request !== this.channelRequest || !this.#showing(accountId, channelId);
    try {
      const anchor = seq === null ? ({ type: 'latest' } as const) : ({ type: 'around', seq } as const);
      // Asked in this order, answered together: neither read waits for the other's answer.
      const [channel, page] = await Promise.all([
        this.bridge.channel(accountId, channelId),
        this.bridge.messages(accountId, channelId, anchor, PAGE_SIZE),
      ]);
      if (stale()) return;
      this.channel = channel;
      this.messages = page.messages;
      this.hasBefore = page.hasBefore;
      this.historyTrimmed = page.trimmed;
      this.hasAfter = page.hasAfter;
      const lastRead = page.lastReadSeq ?? channel.lastReadSeq;
      const newest = [...page.messages].reverse().find((m) => m.seq !== null)?.seq ?? channel.lastSeq;
      this.dividerSeq = lastRead < Math.max(newest, channel.lastSeq) ? lastRead : null;
      this.focusSeq = seq;
      if (seq === null) this.scrollToEnd++;
    } catch {
      if (stale()) return;
      this.channel = null;
      this.messages = [];
      this.closeThread();
      if (this.commandAnswer?.accountId === accountId && this.commandAnswer.channelId === channelId) this.commandAnswer = null;
      delete this.lastChannel[accountId];
      this.route = { kind: 'empty' };
      const now = this.#account(accountId);
      if (now?.guest) this.toasts.info(t(now.connection === 'connected' ? 'guests.ended' : 'guests.offline'));
      else this.toasts.info(t('errors.generic'));
    }
  }

  async openAll(): Promise<void> {
    this.route = { kind: 'all' };
    try {
      const items = await this.bridge.everything();
      if (this.route.kind === 'all') this.all = items;
    } catch {
      // the screen shows what it had
    }
  }

  async openSaved(accountId: string): Promise<void> {
    this.route = { kind: 'saved', accountId };
    try {
      const items = await this.bridge.saved(accountId);
      if (this.route.kind === 'saved' && this.route.accountId === accountId) this.saved = items;
    } catch {
      // the screen shows what it had
    }
  }

  async openScheduled(accountId: string): Promise<void> {
    this.route = { kind: 'scheduled', accountId };
    try {
      const items = await this.bridge.scheduled(accountId);
      if (this.route.kind === 'scheduled' && this.route.accountId === accountId) this.scheduled = items;
    } catch {
      // the screen shows what it had
    }
  }

  // The scheduled list is the current account's: an answer for another one is dropped.
  async refreshScheduled(accountId: string): Promise<void> {
    try {
      const items = await this.bridge.scheduled(accountId);
      if (this.accountId === accountId) this.scheduled = items;
    } catch {
      // the list keeps what it had; the next change reads it again
    }
  }

  openSearch(query = ''): void {
    this.route = { kind: 'search', accountId: null, query };
    this.searchRequest += 1;
  }

  async openUrl(url: string): Promise<void> {
    let target = null;
    try {
      target = await this.bridge.resolveLink(url);
    } catch {
      target = null;
    }
    if (target) await this.openChannel(target.accountId, target.channelId, target.seq);
    else await this.platform.openExternal(url);
  }

  // Threads

  async openThread(message: UiMessage): Promise<void> {
    const ch = this.channel;
    if (!ch || message.seq === null) return;
    const tc: ThreadChannel = { accountId: ch.accountId, channelId: ch.id, name: ch.name };
    this.threadChannel = tc;
    this.thread = null;
    this.pendingThread = message.seq;
    try {
      const th = await this.bridge.thread(tc.accountId, tc.channelId, message.seq);
      if (this.threadChannel !== tc) return;
      this.thread = th;
      this.pendingThread = null;
      this.readThread();
    } catch {
      // pendingThread keeps the root: a later thread event loads it
    }
  }

  async openThreadAt(accountId: string, channelId: string, seq: number): Promise<void> {
    await this.openChannel(accountId, channelId, seq);
    const m = this.messages.find((x) => x.seq === seq);
    if (m) await this.openThread(m);
  }

  closeThread(): void {
    this.thread = null;
    this.threadChannel = null;
    this.pendingThread = null;
  }

  readThread(): void {
    const th = this.thread;
    const tc = this.threadChannel;
    if (!th || !tc || th.root.seq === null) return;
    const newest = [...th.replies].reverse().find((r) => r.seq !== null)?.seq;
    if (newest === undefined || newest === null) return;
    if (th.root.thread && !th.root.thread.unread) return;
    this.bridge.markThreadRead(tc.accountId, tc.channelId, th.root.seq, newest).catch(() => {});
  }

  // Paging

  async loadOlder(afterReset = false): Promise<void> {
    const ch = this.channel;
    const first = this.messages[0];
    if (this.loadingOlder && afterReset) this.#olderAgain = true;
    if (!ch || !this.hasBefore || this.loadingOlder || !first || first.seq === null) return;
    this.loadingOlder = true;
    const request = this.channelRequest;
    try {
      const page = await this.bridge.messages(ch.accountId, ch.id, { type: 'before', seq: first.seq }, MORE_SIZE);
      if (request !== this.channelRequest || !this.#showing(ch.accountId, ch.id)) return;
      this.messages = [...page.messages, ...this.messages];
      if (page.messages.length > 0) {
        this.#inHistory = true;
        this.#emptyAsks = 0;
      } else if (afterReset) {
        this.#emptyAsks++;
      }
      // After a few resets that brought nothing the server's page is taken as failed: the next
      // scroll asks anew rather than every reset asking again. Once a reset brought the server's
      // page the wait is over: a reader still near the top asks again by scrolling, while one
      // already reading it is not fed the whole history page after page, each short answer
      // making the core fetch the next.
      this.#olderComing = page.hasBefore && page.messages.length < MORE_SIZE && this.#emptyAsks < EMPTY_ASKS
        && !(afterReset && page.messages.length > 0);
      this.hasBefore = page.hasBefore;
      this.historyTrimmed = page.trimmed;
    } catch {
      // scrolling up again retries
    } finally {
      this.loadingOlder = false;
      if (this.#olderAgain) {
        this.#olderAgain = false;
        if (request === this.channelRequest && this.#olderComing) void this.loadOlder(true);
      }
    }
  }

  async loadNewer(): Promise<void> {
    const ch = this.channel;
    const last = this.messages.at(-1);
    if (!ch || !this.hasAfter || !last || last.seq === null) return;
    const request = this.channelRequest;
    try {
      const page = await this.bridge.messages(ch.accountId, ch.id, { type: 'after', seq: last.seq }, MORE_SIZE);
      if (request !== this.channelRequest || !this.#showing(ch.accountId, ch.id)) return;
      this.messages = [...this.messages, ...page.messages];
      this.hasAfter = page.hasAfter;
    } catch {
      // scrolling down again retries
    }
  }

  async #replaceWindow(anchor: { type: 'latest' } | { type: 'around'; seq: number }, limit = PAGE_SIZE): Promise<boolean> {
    const ch = this.channel;
    if (!ch) return false;
    const request = this.channelRequest;
    const page = await this.bridge.messages(ch.accountId, ch.id, anchor, limit);
    if (request !== this.channelRequest || !this.#showing(ch.accountId, ch.id)) return false;
    this.messages = page.messages;
    this.hasBefore = page.hasBefore;
    this.hasAfter = page.hasAfter;
    this.historyTrimmed = page.trimmed;
    return true;
  }

  async jumpToLatest(): Promise<void> {
    if (this.hasAfter) {
      try {
        await this.#replaceWindow({ type: 'latest' });
      } catch {
        return;
      }
    }
    this.focusSeq = null;
    this.scrollToEnd++;
  }

  async jumpToUnread(): Promise<void> {
    if (this.dividerSeq === null) return;
    const target = this.dividerSeq + 1;
    if (!this.messages.some((m) => m.seq === target)) {
      try {
        if (!(await this.#replaceWindow({ type: 'around', seq: target }))) return;
      } catch {
        return;
      }
    }
    this.focusSeq = target;
  }

  // Read marks

  markRead(): void {
    const ch = this.channel;
    if (this.holdRead || !ch) return;
    const newest = [...this.messages].reverse().find((m) => m.seq !== null)?.seq ?? 0;
    const seq = this.hasAfter ? newest : Math.max(newest, ch.readThroughSeq ?? ch.lastSeq);
    if (seq === 0) return;
    this.bridge.markRead(ch.accountId, ch.id, seq).catch(() => {});
  }

  async markUnread(message: UiMessage): Promise<void> {
    const ch = this.channel;
    if (!ch || message.seq === null) return;
    await this.bridge.markUnread(ch.accountId, ch.id, message.seq);
    this.holdRead = true;
    this.dividerSeq = message.seq - 1;
    this.toasts.info(t('message.markedUnread'));
  }

  // Channel order

  channelOrder(unreadOnly: boolean): (UiSidebarItem & { accountId: string })[] {
    const sb = this.sidebar;
    if (!sb || !this.accountId) return [];
    const accountId = this.accountId;
    return sb.sections
      .filter((s) => s.kind !== 'unread')
      .flatMap((s) => s.items)
      .filter((i) => !unreadOnly || i.unread > 0 || i.mentions > 0)
      .map((i) => ({ ...i, accountId }));
  }

  async stepChannel(direction: 1 | -1, unreadOnly: boolean): Promise<void> {
    const order = this.channelOrder(false);
    const n = order.length;
    if (n === 0) return;
    const r = this.route;
    const i = r.kind === 'channel' ? order.findIndex((x) => x.id === r.channelId) : -1;
    for (let step = 1; step <= n; step++) {
      const item = order[(((i + direction * step) % n) + 2 * n) % n];
      if (!item) continue;
      if (unreadOnly && !(item.unread > 0 || item.mentions > 0)) continue;
      await this.openChannel(item.accountId, item.id);
      return;
    }
  }

  // Sending

  async send(text: string, threadRootSeq: number | null = null, sendAt: number | null = null): Promise<void> {
    if (text.trimStart().startsWith('/')) {
      if (sendAt !== null) {
        this.toasts.error(t('command.noSchedule'));
        return;
      }
      const target = threadRootSeq !== null && this.threadChannel ? this.threadChannel : null;
      const ch = this.channel;
      const accountId = target?.accountId ?? ch?.accountId;
      const channelId = target?.channelId ?? ch?.id;
      if (accountId && channelId) await this.command(accountId, channelId, text, threadRootSeq);
      return;
    }
    if (threadRootSeq !== null && this.threadChannel) {
      const tc = this.threadChannel;
      await this.bridge.send(tc.accountId, tc.channelId, text, threadRootSeq, sendAt ?? undefined);
      return;
    }
    const ch = this.channel;
    if (!ch) return;
    if (sendAt !== null) {
      await this.bridge.send(ch.accountId, ch.id, text, null, sendAt);
      return;
    }
    if (this.hasAfter) await this.jumpToLatest();
    this.dividerSeq = null;
    this.holdRead = false;
    await this.bridge.send(ch.accountId, ch.id, text, null);
  }

  async command(accountId: string, channelId: string, text: string, threadRootSeq: number | null): Promise<void> {
    const trimmed = text.trim();
    const match = COMMAND.exec(trimmed);
    if (!match) {
      const word = (trimmed.split(/\s+/)[0] || '/').slice(0, 32);
      this.toasts.error(t('command.unknown', { command: word }));
      return;
    }
    const command = '/' + match[1];
    let list;
    try {
      list = await this.bridge.commands(accountId, channelId);
    } catch {
      this.toasts.error(t('command.unavailable'));
      return;
    }
    if (!list.some((c) => c.command === command)) {
      this.toasts.error(t('command.unknown', { command }));
      return;
    }
    try {
      const answer = await this.bridge.runCommand(accountId, channelId, command, match[2] ?? '', threadRootSeq);
      const empty = answer.blocks.length === 0 && answer.attachments.length === 0;
      this.commandAnswer = answer.inChannel || empty ? null : { accountId, channelId, command, answer };
    } catch {
      this.toasts.error(t('command.failed'));
    }
  }

  lastOwnMessage(): UiMessage | null {
    return [...this.messages].reverse().find((m) => m.own && !m.deleted && m.state === 'sent') ?? null;
  }

  async leftChannel(accountId: string, channelId: string): Promise<void> {
    await this.refreshSidebar(accountId);
    if (!this.#showing(accountId, channelId)) return;
    const next = this.channelOrder(false).find((i) => i.id !== channelId);
    if (next) await this.openChannel(next.accountId, next.id);
    else await this.openAll();
  }

  /** Reads the open channel again after a change made through its details. */
  refreshChannel(accountId: string, channelId: string): Promise<void> {
    return this.#rereadChannel(accountId, channelId);
  }

  typingFor(accountId: string, channelId: string): string[] {
    return this.typing[`${accountId}/${channelId}`] ?? [];
  }

  // Every account list applied calls this, a burst of connection changes many times over: the
  // launcher hears only a count that changed.
  updateBadge(): void {
    const count = this.accounts.reduce((sum, a) => sum + a.mentions, 0);
    if (count === this.#badge) return;
    this.#badge = count;
    this.platform.setBadge(count).catch(() => {
      if (this.#badge === count) this.#badge = null;
    });
  }

  async answerCall(call: Call): Promise<void> {
    this.calls = this.calls.filter((c) => c.callId !== call.callId);
    await this.bridge.answerCall(call);
    await this.platform.openExternal(call.url);
  }

  async declineCall(call: Call, reply: string | null): Promise<void> {
    this.calls = this.calls.filter((c) => c.callId !== call.callId);
    await this.bridge.declineCall(call, reply);
  }

  signInAgain(accountId: string): void {
    this.againId = accountId;
    this.overlay = 'sign-in-again';
  }

  async setDnd(accountId: string, until: number | null): Promise<void> {
    await this.bridge.setDnd(accountId, until);
    const p = this.preferences;
    if (!p) return;
    this.preferences = {
      ...p,
      notifications: p.notifications.map((n) => (n.accountId === accountId ? { ...n, dndUntil: until } : n)),
    };
  }

  async #rereadNotifications(): Promise<void> {
    try {
      const fresh = await this.bridge.preferences();
      // only the per-account part: an appearance change in flight stays as chosen
      if (this.preferences) this.preferences = { ...this.preferences, notifications: fresh.notifications };
    } catch {
      // the next change of the accounts reads them again
    }
  }

  async savePreferences(p: UiPreferences): Promise<void> {
    const before = this.preferences;
    this.preferences = p;
    await setLocale(p.locale);
    this.platform.setLocale(p.locale).catch(() => {});
    this.applyAppearance();
    await this.bridge.setPreferences(p);
    if (!before || before.launchAtLogin !== p.launchAtLogin) {
      await this.platform.setLaunchAtLogin(p.launchAtLogin).catch(() => {});
    }
  }

  async openGuestInvitation(): Promise<void> {
    try {
      const ctx = (await this.bridge.guestContext(true)) as { invitation?: unknown } | null;
      if (ctx && ctx.invitation) this.guestInvitation = ctx;
    } catch {
      this.toasts.error(t('errors.generic'));
    }
  }

  // Page events

  apply(e: PageEvent): void {
    switch (e.kind) {
      case 'accounts':
        this.#applyAccounts(e.accounts);
        return;
      case 'sidebar':
        void this.refreshSidebar(e.accountId);
        return;
      case 'channel':
        void this.#rereadChannel(e.accountId, e.channelId);
        return;
      case 'message.new':
        this.onMessage(e.accountId, e.message, true);
        return;
      case 'message.delete':
        if (this.#showing(e.accountId, e.channelId)) this.messages = this.messages.filter((m) => m.id !== e.id);
        return;
      case 'typing': {
        const key = `${e.accountId}/${e.channelId}`;
        this.typing = { ...this.typing, [key]: e.names };
        const old = this.typingTimers.get(key);
        if (old !== undefined) clearTimeout(old);
        this.typingTimers.set(
          key,
          setTimeout(() => {
            this.typingTimers.delete(key);
            this.typing = { ...this.typing, [key]: [] };
          }, TYPING_MS),
        );
        return;
      }
      case 'timeline':
        if (!this.#showing(e.accountId, e.channelId)) return;
        // Older messages the core fetched for the reader: added above them, where they read.
        if (e.removed) void this.openChannel(e.accountId, e.channelId);
        else if (this.#olderComing || this.loadingOlder) void this.loadOlder(true);
        else if (!this.#inHistory) void this.#resetInPlace(e.accountId, e.channelId);
        return;
      case 'thread':
        void this.#rereadThread(e.accountId, e.channelId, e.rootSeq);
        return;
      case 'scheduled':
        if (this.accountId === e.accountId) void this.refreshScheduled(e.accountId);
        return;
      case 'saved':
        void this.refreshSidebar(e.accountId);
        if (this.route.kind === 'saved' && this.route.accountId === e.accountId) void this.openSaved(e.accountId);
        return;
      case 'images':
        void this.#applyImages(e.accountId);
        return;
      case 'call.incoming':
        if (!this.calls.some((c) => c.callId === e.callId)) {
          const { kind: _, ...call } = e;
          this.calls = [...this.calls, call];
        }
        return;
      case 'call.ended':
        this.#applyCallEnded(e);
        return;
      case 'all':
        if (this.route.kind === 'all') void this.openAll();
        return;
    }
  }

  #applyAccounts(incoming: UiAccount[]): void {
    // Each connection change brings the whole list again: accounts that did not change keep
    // their object, so only what shows the changed one is drawn again.
    const list = keepUnchanged(this.accounts, incoming);
    this.accounts = list;
    this.#accountsApplied++;
    // an account signed in after the start has notification settings the screen has not read
    const p = this.preferences;
    if (p && list.some((a) => !a.guest && !p.notifications.some((n) => n.accountId === a.id))) void this.#rereadNotifications();
    const shown = new Set(list.filter(visible).map((a) => a.id));
    if (this.all.some((i) => !shown.has(i.accountId))) this.all = this.all.filter((i) => shown.has(i.accountId));
    const r = this.route;
    if (r.kind === 'saved' && !shown.has(r.accountId)) this.saved = [];
    if (r.kind === 'channel' && !shown.has(r.accountId)) {
      this.channelRequest++;
      this.channel = null;
      this.messages = [];
      this.closeThread();
      this.commandAnswer = null;
    }
    for (const id of [...this.sidebarRequests.keys()]) if (!shown.has(id)) this.sidebarRequests.delete(id);
    if (Object.keys(this.sidebars).some((id) => !shown.has(id))) {
      const kept: Record<string, UiSidebar> = {};
      for (const [id, sb] of Object.entries(this.sidebars)) if (shown.has(id)) kept[id] = sb;
      this.sidebars = kept;
    }
    if (this.commandAnswer && !shown.has(this.commandAnswer.accountId)) this.commandAnswer = null;
    // A missing sidebar is read unless a member account's read is under way (its sidebar is
    // the local store's, whatever the connection); a guest's read may have failed offline.
    for (const id of shown) {
      if (id in this.sidebars) continue;
      if (this.sidebarRequests.has(id) && !this.#account(id)?.guest) continue;
      void this.refreshSidebar(id);
    }
    if (this.accountId !== null && !list.some((a) => a.id === this.accountId)) {
      const first = list[0];
      if (first) void this.openAccount(first.id);
      else {
        this.accountId = null;
        this.route = { kind: 'empty' };
      }
    }
    this.updateBadge();
  }

  async #rereadChannel(accountId: string, channelId: string): Promise<void> {
    if (!this.#showing(accountId, channelId)) return;
    const request = this.channelRequest;
    try {
      const ch = await this.bridge.channel(accountId, channelId);
      if (request === this.channelRequest && this.#showing(accountId, channelId)) this.channel = ch;
    } catch {
      if (request === this.channelRequest && this.#showing(accountId, channelId)) await this.openChannel(accountId, channelId);
    }
  }

  async #rereadThread(accountId: string, channelId: string, rootSeq: number): Promise<void> {
    const tc = this.threadChannel;
    if (!tc || tc.accountId !== accountId || tc.channelId !== channelId) return;
    if (this.thread?.root.seq !== rootSeq && this.pendingThread !== rootSeq) return;
    try {
      const th = await this.bridge.thread(accountId, channelId, rootSeq);
      if (this.threadChannel !== tc) return;
      this.thread = th;
      this.pendingThread = null;
      this.readThread();
    } catch {
      // the next thread event tries again
    }
  }

  async #applyImages(accountId: string): Promise<void> {
    try {
      this.#applyAccounts(await this.bridge.accounts());
    } catch {
      // the pictures follow with the next change
    }
    void this.refreshSidebar(accountId);
    const ch = this.channel;
    if (!ch || ch.accountId !== accountId || this.route.kind !== 'channel') return;
    try {
      await this.#rereadWindow();
    } catch {
      // the window keeps the older pictures
    }
  }

  // The core's timeline of the open channel changed (its bots, a page caught up, old messages
  // dropped): the window is read again where it is. Opened anew, the list would empty and come
  // back at the latest messages under a reader scrolling up through it.
  async #resetInPlace(accountId: string, channelId: string): Promise<void> {
    const request = this.channelRequest;
    try {
      if (await this.#rereadWindow()) return;
    } catch {
      // opened anew below
    }
    if (request === this.channelRequest && this.#showing(accountId, channelId)) await this.openChannel(accountId, channelId);
  }

  // The messages shown, read again where they are: from the first one on, in pages of the most
  // the core gives at once, so the reader's place and the older pages read stay. At the latest
  // messages the last page also brings the newest and the pending ones. True when the window was
  // replaced.
  async #rereadWindow(): Promise<boolean> {
    const ch = this.channel;
    const sent = this.messages.filter((m) => m.seq !== null);
    const first = sent[0]?.seq;
    const last = sent.at(-1)?.seq;
    if (!ch || first == null || last == null) return false;
    const request = this.channelRequest;
    const toEnd = !this.hasAfter;
    const out: UiMessage[] = [];
    let from = first - 1;
    let hasAfter = true;
    for (let i = 0; i < 100; i++) {
      const page = await this.bridge.messages(ch.accountId, ch.id, { type: 'after', seq: from }, WINDOW_MAX);
      if (request !== this.channelRequest || !this.#showing(ch.accountId, ch.id)) return false;
      const reached = page.messages.filter((m) => m.seq !== null).at(-1)?.seq ?? null;
      out.push(...page.messages.filter((m) => toEnd || (m.seq !== null && m.seq <= last)));
      hasAfter = page.hasAfter;
      if (reached === null || !page.hasAfter || (!toEnd && reached >= last)) break;
      from = reached;
    }
    if (out.length === 0) return false;
    // an older page that came meanwhile stays above
    this.messages = [...this.messages.filter((m) => m.seq !== null && m.seq < first), ...out];
    this.hasAfter = toEnd ? hasAfter : true;
    return true;
  }

  #applyCallEnded(e: Extract<PageEvent, { kind: 'call.ended' }>): void {
    const listed = this.calls.find((c) => c.callId === e.callId);
    if (listed) {
      this.calls = this.calls.filter((c) => c.callId !== e.callId);
      if (e.end === 'missed') this.toasts.info(t('calls.missed', { name: listed.from }));
      return;
    }
    const name = e.by ?? '';
    if (e.end === 'declined') {
      this.toasts.info(e.reply ? t('calls.declinedReply', { name, reply: e.reply }) : t('calls.declined', { name }));
    } else if (e.end === 'missed') {
      this.toasts.info(t('calls.noAnswer'));
    } else if (e.end === 'failed') {
      this.toasts.error(t('calls.failed'));
    }
  }

  onMessage(accountId: string, message: UiMessage, isNew: boolean): void {
    const tc = this.threadChannel;
    const th = this.thread;
    if (message.threadRoot !== null) {
      if (th && tc && tc.accountId === accountId && tc.channelId === message.channelId && th.root.seq === message.threadRoot) {
        const i = th.replies.findIndex((r) => r.id === message.id);
        const replies = i >= 0 ? th.replies.map((r, j) => (j === i ? message : r)) : [...th.replies, message];
        this.thread = { ...th, replies };
        if (i < 0 && isNew && !message.own) this.readThread();
      }
      return;
    }
    if (th && th.root.id === message.id) this.thread = { ...th, root: { ...message, showHeader: true } };
    if (!this.#showing(accountId, message.channelId)) return;
    const i = this.messages.findIndex(
      (m) => m.id === message.id || (m.clientMsgId !== null && m.clientMsgId === message.clientMsgId),
    );
    if (i >= 0) {
      this.messages = this.messages.map((m, j) => (j === i ? message : m));
      return;
    }
    // Only a message after the newest shown joins the end; one from before the window (a page
    // fetched from the server, a message redrawn) is not the reader's news and stays out.
    const newest = this.messages.findLast((m) => m.seq !== null)?.seq ?? null;
    const later = message.seq === null || newest === null || message.seq > newest;
    if (!this.hasAfter && later) {
      this.messages = [...this.messages, message];
      if (message.own) this.scrollToEnd++;
    }
  }
}
