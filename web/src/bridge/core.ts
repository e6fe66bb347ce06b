// The page's side of every core command: arguments built from the page's models, answers turned
// into them, message actions resolved through the cache of raw records, and the page's side of
// the sign-in and of the preferences.
import { offered, LOCALE_STORAGE_KEY } from '../locale';
import * as m from '../models/convert';
import { arr, bool, isoText, num, obj, objOrNull, str, strOrNull, timestampText, timeOrNull, type Raw } from '../models/raw';
import type {
  Anchor, UiAccount, UiAllItem, UiApp, UiAttachment, UiBlock, UiBrowseChannel, UiButton,
  UiChannel, UiCompany, UiCompletion, UiCreatedApp, UiDevice, UiDriveFolder, UiDrivePick,
  UiFreeBusy, UiMember, UiMembership, UiMessage, UiNotificationPrefs, UiPage, UiPreferences,
  UiSavedItem, UiScheduledItem, UiSearchHit, UiSidebar, UiSwitchItem, UiThread,
} from '../models/types';
import { MessageCache } from './cache';
import { CORE_EVENT, type PageEvent, type PageListener } from './events';
import { commandError, type CommandError } from './ipc';

export type Invoke = (cmd: string, payload: Record<string, unknown>) => Promise<unknown>;
export type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

export const MAX_UPLOAD_BYTES = 64 * 1024 * 1024;
export const ACCESS_KEY_PREFIX = 'tressavo-guest-v1.';
export const SIDEBAR_WIDTH_KEY = 'tressavo.sidebarWidth';

export const features = Object.freeze({
  saved: true,
  meet: true,
  attach: true,
  accountLevel: true,
  drive: true,
  calendar: true,
  membership: true,
  dnd: true,
  channels: true,
  messageActions: true,
});

const SIGN_IN_CODES: Record<string, string> = {
  notFound: 'LOCATE_NOT_FOUND',
  dnsMissing: 'TRESSAVO_DNS_MISSING',
  notEnabled: 'TRESSAVO_NOT_ENABLED',
  unreachable: 'UPSTREAM_UNAVAILABLE',
  cancelled: 'CANCELLED',
  expired: 'EXPIRED',
  alreadyAdded: 'ALREADY_ADDED',
};

export function signInError(step: Raw): CommandError {
  const code = step.type === 'failed' ? SIGN_IN_CODES[str(step.reason)] : undefined;
  return commandError(code ?? 'INTERNAL', '');
}

export interface Confirmation {
  handoffId: string;
  email: string;
  displayName: string;
  company: UiCompany;
  mismatch: boolean;
}

export interface FileInput {
  name: string;
  type: string;
  size: number;
  bytes(): Promise<Uint8Array>;
}

export interface BridgeOptions {
  invoke: Invoke;
  listen: Listen;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  browserLanguage?: string;
  writeClipboard?: (text: string) => Promise<void>;
  now?: () => number;
}

function base64UrlOfText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function normEmail(e: string): string {
  return e.trim().toLowerCase();
}

export class CoreBridge {
  readonly features = features;
  readonly cache = new MessageCache();

  readonly #invoke: Invoke;
  readonly #listen: Listen;
  readonly #storage: BridgeOptions['storage'];
  readonly #browserLanguage: string;
  readonly #writeClipboard: (text: string) => Promise<void>;
  readonly #now: () => number;

  readonly #listeners = new Set<PageListener>();
  #subscribed = false;

  readonly #companies = new Map<string, UiCompany>();
  readonly #accountGuest = new Map<string, boolean>();
  readonly #sidebars = new Map<string, Raw>();
  #rawPreferences: Raw | null = null;
  // The account list read for events: one read at a time, and every event that comes while one
  // is under way shares the one read after it, so a burst of connection changes (all accounts
  // failing to connect at start) costs two reads and one page event per read.
  #eventRead: Promise<UiAccount[]> | null = null;
  #nextEventRead: Promise<UiAccount[]> | null = null;
  #announcedRead: Promise<UiAccount[]> | null = null;

  #signIn: { id: string; email: string } | null = null;
  #signInCounter = 0;
  readonly #signInSteps = new Map<string, Raw>();
  readonly #signInWaiters = new Map<string, (step: Raw) => void>();

  constructor(o: BridgeOptions) {
    this.#invoke = o.invoke;
    this.#listen = o.listen;
    this.#storage = o.storage ?? null;
    this.#browserLanguage = o.browserLanguage ?? '';
    this.#writeClipboard = o.writeClipboard ?? ((text) => navigator.clipboard.writeText(text));
    this.#now = o.now ?? Date.now;
  }

  #call(verb: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.#invoke('core_' + verb, { args });
  }

  // Events

  subscribe(listener: PageListener): () => void {
    this.#listeners.add(listener);
    this.#ensureSubscription();
    return () => {
      this.#listeners.delete(listener);
    };
  }

  #ensureSubscription(): void {
    if (this.#subscribed) return;
    this.#subscribed = true;
    this.#listen(CORE_EVENT, (payload) => {
      void this.handleCoreEvent(payload);
    });
  }

  #emit(event: PageEvent): void {
    for (const l of [...this.#listeners]) l(event);
  }

  async handleCoreEvent(payload: unknown): Promise<void> {
    const e = obj(payload);
    const type = str(e.type);
    const accountId = str(e.accountId);
    const channelId = str(e.channelId);
    switch (type) {
      case 'signIn': {
        const step = obj(e.step);
        const id = str(step.signInId);
        this.#signInSteps.set(id, step);
        if (step.type === 'confirm' || step.type === 'failed' || step.type === 'done') {
          const waiter = this.#signInWaiters.get(id);
          if (waiter) {
            this.#signInWaiters.delete(id);
            waiter(step);
          }
        }
        return;
      }
      case 'connectionChanged':
      case 'profileChanged': {
        // the own status lives on the account: the list is read again
        try {
          const read = this.#accountsAfterEvent();
          const list = await read;
          const acc = type === 'connectionChanged' ? list.find((a) => a.id === accountId) : undefined;
          if (acc?.guest && acc.connection !== 'connected') {
            this.cache.clear();
            this.#sidebars.delete(accountId);
          }
          if (this.#announcedRead !== read) {
            this.#announcedRead = read;
            this.#emit({ kind: 'accounts', accounts: list });
          }
        } catch {
          // the next event reads the list again
        }
        return;
      }
      case 'accountsChanged': {
        const list = m.accounts(e.accounts);
        this.#rememberAccounts(list);
        this.#emit({ kind: 'accounts', accounts: list });
        return;
      }
      case 'sidebarChanged':
      case 'presenceChanged':
        this.#emit({ kind: 'sidebar', accountId });
        return;
      case 'channelChanged':
        this.#emit({ kind: 'channel', accountId, channelId });
        return;
      case 'messagesChanged': {
        const upserted = arr(e.upserted);
        this.cache.putAll(upserted);
        for (const raw of upserted) this.#emit({ kind: 'message.new', accountId, message: m.message(raw) });
        for (const key of arr(e.removed)) {
          this.#emit({ kind: 'message.delete', accountId, channelId, id: str(key) });
        }
        return;
      }
      case 'timelineReset':
      case 'channelRemoved':
        this.#emit({ kind: 'timeline', accountId, channelId, removed: type === 'channelRemoved' });
        return;
      case 'threadChanged':
        this.#emit({ kind: 'thread', accountId, channelId, rootSeq: num(e.rootSeq) });
        return;
      case 'typing': {
        const ty = obj(e.typing);
        this.#emit({
          kind: 'typing',
          accountId: str(ty.accountId),
          channelId: str(ty.channelId),
          names: arr(ty.users).map((u) => str(obj(u).name)),
        });
        return;
      }
      case 'allChanged':
        this.#emit({ kind: 'all' });
        return;
      case 'scheduledChanged':
      case 'savedChanged':
      case 'imagesChanged': {
        const kind = type === 'scheduledChanged' ? 'scheduled' : type === 'savedChanged' ? 'saved' : 'images';
        this.#emit({ kind, accountId });
        return;
      }
      case 'incomingCall':
        this.#emit({
          kind: 'call.incoming',
          accountId,
          channelId,
          callId: str(e.callId),
          url: str(e.url),
          company: str(e.companyName),
          from: str(obj(e.from).name),
        });
        return;
      case 'callEnded': {
        const by = objOrNull(e.by);
        this.#emit({
          kind: 'call.ended',
          accountId,
          channelId,
          callId: str(e.callId),
          end: str(e.end),
          by: by ? str(by.name) : null,
          reply: strOrNull(e.reply),
        });
        return;
      }
      default:
        return;
    }
  }

  #accountsAfterEvent(): Promise<UiAccount[]> {
    if (this.#nextEventRead) return this.#nextEventRead;
    const begin = () => {
      const read = this.accounts();
      this.#eventRead = read;
      const done = () => {
        if (this.#eventRead === read) this.#eventRead = null;
      };
      read.then(done, done);
      return read;
    };
    if (!this.#eventRead) return begin();
    const next = this.#eventRead
      .then(() => {}, () => {})
      .then(() => {
        this.#nextEventRead = null;
        return begin();
      });
    this.#nextEventRead = next;
    return next;
  }

  // Caches

  #rememberAccounts(list: UiAccount[]): void {
    this.#companies.clear();
    this.#accountGuest.clear();
    for (const a of list) {
      this.#companies.set(a.id, a.company);
      this.#accountGuest.set(a.id, a.guest);
    }
  }

  companyOf = (accountId: string): UiCompany | null => this.#companies.get(accountId) ?? null;

  kindOf = (accountId: string, channelId: string): string | null => {
    const sb = this.#sidebars.get(accountId);
    if (!sb) return null;
    for (const s of arr(sb.sections)) {
      for (const i of arr(obj(s).items)) {
        const item = obj(i);
        if (item.channelId === channelId) return str(item.kind) || null;
      }
    }
    return null;
  };

  forgetSidebar(accountId: string): void {
    this.#sidebars.delete(accountId);
  }

  #record(key: string): Raw {
    const r = this.cache.get(key);
    if (!r) throw commandError('NOT_FOUND', 'message is not on screen');
    return r;
  }

  #seqOf(key: string): number {
    const seq = this.#record(key).seq;
    if (typeof seq !== 'number') throw commandError('VALIDATION_ERROR', 'message is not sent yet');
    return seq;
  }

  // A number is already a sequence number; a key is looked up, and unknown gives null.
  #knownSeq(keyOrSeq: string | number): number | null {
    if (typeof keyOrSeq === 'number') return keyOrSeq;
    const seq = this.cache.get(keyOrSeq)?.seq;
    return typeof seq === 'number' ? seq : null;
  }

  // Accounts, sign-in and preferences

  async accounts(): Promise<UiAccount[]> {
    this.#ensureSubscription();
    const list = m.accounts(await this.#call('accounts'));
    this.#rememberAccounts(list);
    return list;
  }

  async activate(accountId: string): Promise<void> {
    await this.#call('set_active', { accountId });
  }

  // A step "confirmHost" means the organisation was found through records outside the
  // address's own domain: nothing has been sent to that host, and the person must accept it
  // before the sign-in begins again with it confirmed.
  async locate(email: string, confirmedHost?: string) {
    const mine = ++this.#signInCounter;
    this.#ensureSubscription();
    const step = obj(await this.#call('begin_sign_in', confirmedHost === undefined ? { email } : { email, confirmedHost }));
    const id = str(step.signInId);
    if (mine !== this.#signInCounter) {
      if (step.type !== 'failed') void this.#call('cancel_sign_in', { signInId: id }).catch(() => {});
      throw commandError('CANCELLED', 'sign-in cancelled');
    }
    if (step.type === 'failed') throw signInError(step);
    this.#signIn = { id, email };
    const host = step.type === 'confirmHost' ? str(step.host) : null;
    if (host === '') throw commandError('INTERNAL', 'a server to confirm without its host');
    return { email, company: null, issuer: '', tressavoUrl: '', host };
  }

  async signIn(email: string): Promise<Confirmation> {
    const current = this.#signIn;
    if (!current) throw commandError('VALIDATION_ERROR', 'no sign-in in progress');
    const stored = this.#signInSteps.get(current.id);
    const step =
      stored && (stored.type === 'confirm' || stored.type === 'failed')
        ? stored
        : await new Promise<Raw>((resolve) => this.#signInWaiters.set(current.id, resolve));
    if (step.type !== 'confirm') throw signInError(step);
    return {
      handoffId: current.id,
      email: str(step.email),
      displayName: str(step.displayName),
      company: { name: str(step.companyName), color: m.DEFAULT_COMPANY_COLOR, logo: null },
      mismatch: normEmail(str(step.email)) !== normEmail(email),
    };
  }

  async signInWithCode(): Promise<{ userCode: string; verificationUrl: string }> {
    const current = this.#signIn;
    if (!current) throw commandError('VALIDATION_ERROR', 'no sign-in in progress');
    const step = obj(await this.#call('device_sign_in', { signInId: current.id }));
    if (step.type === 'failed') throw signInError(step);
    if (step.type !== 'deviceCode') throw commandError('INTERNAL', `unexpected step ${str(step.type)}`);
    return { userCode: str(step.userCode), verificationUrl: str(step.verificationUrl) };
  }

  async confirmAccount(signInId: string): Promise<UiAccount> {
    const id = str(await this.#call('confirm_sign_in', { signInId }));
    const acc = (await this.accounts()).find((a) => a.id === id);
    if (!acc) throw commandError('NOT_FOUND', 'account not added');
    return acc;
  }

  async cancelSignIn(signInId?: string): Promise<void> {
    this.#signInCounter++;
    const id = signInId ?? this.#signIn?.id;
    if (id === undefined) return;
    if (this.#signIn?.id === id) this.#signIn = null;
    const waiter = this.#signInWaiters.get(id);
    this.#signInWaiters.delete(id);
    this.#signInSteps.delete(id);
    waiter?.({ type: 'failed', signInId: id, reason: 'cancelled' });
    await this.#call('cancel_sign_in', { signInId: id });
  }

  async signOut(accountId: string): Promise<void> {
    await this.#call('sign_out', { accountId });
  }

  async devices(accountId: string): Promise<UiDevice[]> {
    return arr(obj(await this.#call('devices', { accountId })).devices).map(m.device);
  }

  async revokeDevice(accountId: string, deviceId: string): Promise<void> {
    await this.#call('revoke_device', { accountId, deviceId });
  }

  #stored(key: string): string | null {
    try {
      return this.#storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  async preferences(): Promise<UiPreferences> {
    const raw = obj(await this.#call('preferences'));
    this.#rawPreferences = raw;
    return this.preferencesOf(raw);
  }

  preferencesOf(raw: Raw): UiPreferences {
    const servers = new Map(arr(raw.server).map(obj).map((s) => [str(s.accountId), s]));
    const width = Number(this.#stored(SIDEBAR_WIDTH_KEY));
    const now = this.#now();
    const theme = raw.theme === 'light' || raw.theme === 'dark' ? raw.theme : 'system';
    return {
      theme,
      density: raw.density === 'compact' ? 'compact' : 'comfortable',
      launchAtLogin: bool(raw.startAtLogin),
      locale: offered(this.#stored(LOCALE_STORAGE_KEY) ?? this.#browserLanguage),
      sidebarWidth: Number.isFinite(width) && width !== 0 ? width : 264,
      notifications: arr(raw.notifications).map(obj).map((n): UiNotificationPrefs => {
        const accountId = str(n.accountId);
        const server = servers.get(accountId);
        const dnd = server ? timeOrNull(server.dndUntil) : null;
        const wh = objOrNull(n.workHours);
        return {
          accountId,
          enabled: bool(n.enabled),
          sound: bool(n.sound),
          level: str(n.level, 'all'),
          calendarStatus: bool(n.calendarStatus),
          mailDigest: server ? (server.mailDigest ?? null) : null,
          keywords: server ? arr(server.keywords).map((k) => str(k)) : null,
          dndSchedule: bool(n.dndSchedule),
          dndUntil: dnd !== null && dnd > now ? dnd : null,
          workHours: wh
            ? { days: arr(wh.days).map((d) => num(d) - 1), start: num(wh.startMinute), end: num(wh.endMinute) }
            : null,
        };
      }),
    };
  }

  async setPreferences(p: UiPreferences): Promise<void> {
    try {
      this.#storage?.setItem(LOCALE_STORAGE_KEY, p.locale);
      this.#storage?.setItem(SIDEBAR_WIDTH_KEY, String(p.sidebarWidth));
    } catch {
      // web storage refused: the core's record still carries the rest
    }
    const cached = this.#rawPreferences ?? {
      theme: 'system',
      density: 'comfortable',
      startAtLogin: false,
      notifications: [],
      server: [],
    };
    const oldNotes = new Map(arr(cached.notifications).map(obj).map((n) => [str(n.accountId), n]));
    const record: Raw = {
      ...cached,
      theme: p.theme,
      density: p.density,
      startAtLogin: p.launchAtLogin,
      notifications: p.notifications.map((n) => {
        const entry: Raw = {
          accountId: n.accountId,
          enabled: n.enabled,
          sound: n.sound,
          level: n.level,
          calendarStatus: n.calendarStatus,
          dndSchedule: n.dndSchedule,
        };
        const old = oldNotes.get(n.accountId);
        if (old && old.mutedUntil !== undefined) entry.mutedUntil = old.mutedUntil;
        if (n.workHours) {
          entry.workHours = {
            days: n.workHours.days.map((d) => d + 1),
            startMinute: n.workHours.start,
            endMinute: n.workHours.end,
          };
        }
        return entry;
      }),
    };
    await this.#call('set_preferences', { preferences: record });
    this.#rawPreferences = record;

    const servers = arr(record.server).map(obj);
    for (const n of p.notifications) {
      const idx = servers.findIndex((s) => s.accountId === n.accountId);
      const old = servers[idx];
      if (!old) continue;
      const oldKeywords = arr(old.keywords).map((k) => str(k));
      const digestChanged = n.mailDigest !== null && n.mailDigest !== old.mailDigest;
      const keywordsChanged = n.keywords !== null && n.keywords.join('\n') !== oldKeywords.join('\n');
      if (!digestChanged && !keywordsChanged) continue;
      const prefs: Raw = {
        ...old,
        mailDigest: n.mailDigest ?? old.mailDigest,
        keywords: n.keywords ?? old.keywords,
      };
      await this.#call('set_server_prefs', { prefs });
      servers[idx] = prefs;
      this.#rawPreferences = { ...this.#rawPreferences, server: [...servers] };
    }
  }

  // Views

  async sidebar(accountId: string): Promise<UiSidebar> {
    const raw = obj(await this.#call('sidebar', { accountId }));
    this.#sidebars.set(accountId, raw);
    return m.sidebar(raw, this.#companies.get(accountId)?.color ?? m.DEFAULT_COMPANY_COLOR);
  }

  async channel(accountId: string, channelId: string, full = true): Promise<UiChannel> {
    return m.channel(await this.#call(full ? 'channel' : 'channel_info', { accountId, channelId }));
  }

  async messages(accountId: string, channelId: string, anchor: Anchor, limit: number): Promise<UiPage> {
    const raw = obj(await this.#call('messages', { accountId, channelId, anchor, limit }));
    this.cache.putAll(arr(raw.messages));
    return m.page(raw, channelId);
  }

  async thread(accountId: string, channelId: string, rootSeq: number): Promise<UiThread> {
    const raw = await this.#call('thread', { accountId, channelId, rootSeq });
    if (raw === null || raw === undefined) throw commandError('NOT_FOUND', 'thread is loading');
    const th = obj(raw);
    this.cache.put(th.root);
    this.cache.putAll(arr(th.replies));
    return m.thread(th);
  }

  async everything(): Promise<UiAllItem[]> {
    return arr(obj(await this.#call('everything')).items).map(m.allItem);
  }

  async search(query: string, accountId?: string): Promise<UiSearchHit[]> {
    const hits = arr(obj(await this.#call('search', { query })).hits).map((h) =>
      m.searchHit(h, this.companyOf, this.kindOf),
    );
    return accountId === undefined ? hits : hits.filter((h) => h.accountId === accountId);
  }

  async searchServer(query: string, accountId: string): Promise<UiSearchHit[]> {
    return arr(obj(await this.#call('search_server', { accountId, query })).hits).map((h) =>
      m.searchHit(h, this.companyOf, this.kindOf),
    );
  }

  async quickSwitch(query: string): Promise<UiSwitchItem[]> {
    return arr(obj(await this.#call('quick_switch', { query })).items).map(m.switchItem);
  }

  async saved(accountId: string): Promise<UiSavedItem[]> {
    return arr(obj(await this.#call('saved', { accountId })).items).map((i) => m.savedItem(i, this.kindOf));
  }

  async scheduled(accountId: string): Promise<UiScheduledItem[]> {
    return arr(obj(await this.#call('scheduled', { accountId })).items).map(m.scheduledItem);
  }

  async complete(accountId: string, channelId: string | null, trigger: '@' | '#', text: string): Promise<UiCompletion[]> {
    return arr(await this.#call('complete', { accountId, channelId, prefix: trigger + text })).map(m.completion);
  }

  async membership(accountId: string, channelId: string): Promise<UiMembership> {
    const header = await this.#call('channel_header', { accountId, channelId });
    return m.membership(header, this.#sidebars.get(accountId) ?? null, channelId);
  }

  async members(accountId: string, channelId: string): Promise<UiMember[]> {
    return arr(obj(await this.#call('channel_members', { accountId, channelId })).members).map(m.member);
  }

  async pins(accountId: string, channelId: string): Promise<UiMessage[]> {
    const raws = arr(obj(await this.#call('pins', { accountId, channelId })).messages);
    this.cache.putAll(raws);
    return raws.map(m.message);
  }

  async commands(accountId: string, channelId: string): Promise<Raw[]> {
    return arr(await this.#call('commands', { accountId, channelId }))
      .map(obj)
      .filter((c) => typeof c.command === 'string');
  }

  async browseChannels(accountId: string, query: string): Promise<UiBrowseChannel[]> {
    return arr(obj(await this.#call('browse_channels', { accountId, query })).channels).map(m.browseChannel);
  }

  async draft(accountId: string, channelId: string, threadRoot?: number): Promise<unknown> {
    const args: Raw = { accountId, channelId };
    if (threadRoot !== undefined) args.threadRoot = threadRoot;
    return this.#call('draft', args);
  }

  // Messages

  async send(accountId: string, channelId: string, body: string, threadRootSeq: number | null, sendAt?: number): Promise<string> {
    const draft: Raw = { body, threadRootSeq, files: [] };
    if (sendAt !== undefined) draft.sendAt = timestampText(sendAt);
    return str(await this.#call('send', { accountId, channelId, draft }));
  }

  async attach(accountId: string, channelId: string, file: FileInput, threadRootSeq?: number | null): Promise<string> {
    if (file.size > MAX_UPLOAD_BYTES) throw commandError('MESSAGE_TOO_LARGE', 'file too large');
    const bytes = await file.bytes();
    if (bytes.length > MAX_UPLOAD_BYTES) throw commandError('MESSAGE_TOO_LARGE', 'file too large');
    const reference = await this.#call('upload_data', {
      accountId,
      channelId,
      name: file.name || 'plakken.png',
      mime: file.type,
      data: Array.from(bytes),
    });
    return str(
      await this.#call('send', {
        accountId,
        channelId,
        draft: { body: '', threadRootSeq: threadRootSeq ?? null, files: [reference] },
      }),
    );
  }

  async edit(accountId: string, channelId: string, key: string, body: string): Promise<void> {
    await this.#call('edit', { accountId, channelId, seq: this.#seqOf(key), body });
  }

  // An unsent message leaves the outgoing queue by key; a sent one is deleted by number.
  async remove(accountId: string, channelId: string, key: string): Promise<void> {
    const r = this.#record(key);
    if (r.delivery !== 'sent' || typeof r.seq !== 'number') {
      await this.#call('discard', { accountId, key });
    } else {
      await this.#call('delete', { accountId, channelId, seq: r.seq });
    }
  }

  async retry(accountId: string, _channelId: string, key: string): Promise<void> {
    await this.#call('retry', { accountId, key });
  }

  async react(accountId: string, channelId: string, key: string, emoji: string): Promise<void> {
    const seq = this.#seqOf(key);
    const mine = arr(this.#record(key).reactions).some((r) => obj(r).emoji === emoji && bool(obj(r).mine));
    await this.#call('react', { accountId, channelId, seq, emoji, add: !mine });
  }

  async save(accountId: string, channelId: string, key: string, remindAt: number | null): Promise<void> {
    await this.#call('save', {
      accountId,
      channelId,
      seq: this.#seqOf(key),
      remindAt: remindAt === null ? null : timestampText(remindAt),
    });
  }

  async unsave(accountId: string, channelId: string, keyOrSeq: string | number): Promise<void> {
    const seq = this.#knownSeq(keyOrSeq);
    if (seq === null) return;
    await this.#call('unsave', { accountId, channelId, seq });
  }

  async pin(accountId: string, channelId: string, key: string, pinned: boolean): Promise<void> {
    await this.#call('pin', { accountId, channelId, seq: this.#seqOf(key), pinned });
  }

  async markRead(accountId: string, channelId: string, seq: number): Promise<void> {
    await this.#call('mark_read', { accountId, channelId, seq });
  }

  async markUnread(accountId: string, channelId: string, keyOrSeq: string | number): Promise<void> {
    const seq = this.#knownSeq(keyOrSeq);
    if (seq === null) return;
    await this.#call('mark_unread', { accountId, channelId, seq });
  }

  async markThreadRead(accountId: string, channelId: string, rootSeq: number, seq: number): Promise<void> {
    await this.#call('mark_thread_read', { accountId, channelId, rootSeq, seq });
  }

  async typing(accountId: string, channelId: string): Promise<void> {
    await this.#call('typing', { accountId, channelId });
  }

  async setDraft(accountId: string, channelId: string, text: string, threadRoot?: number): Promise<void> {
    const args: Raw = { accountId, channelId, text };
    if (threadRoot !== undefined) args.threadRoot = threadRoot;
    await this.#call('set_draft', args);
  }

  async sendNow(accountId: string, key: string): Promise<void> {
    await this.#call('send_now', { accountId, key });
  }

  async cancelScheduled(accountId: string, key: string): Promise<void> {
    await this.#call('discard', { accountId, key });
  }

  async source(accountId: string, channelId: string, key: string): Promise<string> {
    const seq = this.cache.get(key)?.seq;
    return str(
      await this.#call('message_source', { accountId, channelId, seq: typeof seq === 'number' ? seq : null, key }),
    );
  }

  async messageLink(accountId: string, channelId: string, key: string): Promise<string> {
    return str(await this.#call('message_link', { accountId, channelId, seq: this.#seqOf(key) }));
  }

  async resolveLink(url: string): Promise<{ accountId: string; channelId: string; seq: number } | null> {
    const r = objOrNull(await this.#call('resolve_link', { url }));
    if (!r) return null;
    return { accountId: str(r.accountId), channelId: str(r.channelId), seq: num(r.seq) };
  }

  async runCommand(
    accountId: string,
    channelId: string,
    command: string,
    text: string,
    threadRootSeq: number | null,
  ): Promise<{ blocks: UiBlock[]; attachments: UiAttachment[]; inChannel: boolean }> {
    const args: Raw = { accountId, channelId, command, text };
    if (threadRootSeq !== null) args.threadRootSeq = threadRootSeq;
    const r = obj(await this.#call('run_command', args));
    return { blocks: m.blocks(r.blocks), attachments: m.attachments(r.cards, null, null), inChannel: bool(r.inChannel) };
  }

  async cardAction(accountId: string, channelId: string, key: string, b: UiButton): Promise<void> {
    const seq = this.cache.get(key)?.seq;
    if (typeof seq !== 'number' || !b.actionId) {
      throw commandError('VALIDATION_ERROR', 'not an action of a sent message');
    }
    const args: Raw = { accountId, channelId, seq, actionId: b.actionId };
    if (b.blockId) args.blockId = b.blockId;
    if (b.value !== null) args.value = b.value;
    await this.#call('card_action', args);
  }

  async downloadFile(accountId: string, channelId: string, f: Extract<UiAttachment, { kind: 'file' }>['data']): Promise<boolean> {
    if (!f.source.drive || !f.source.nodeId) throw commandError('VALIDATION_ERROR', 'Missing Drive reference');
    const file: Raw = {
      drive: f.source.drive,
      nodeId: f.source.nodeId,
      version: f.source.version,
      name: f.name,
      size: f.size,
      mime: f.mime,
      received: f.received,
    };
    if (f.deleteAfter !== null) file.deleteAfter = isoText(f.deleteAfter);
    return Boolean(await this.#call('download_file', { accountId, channelId, file }));
  }

  async exportChannel(accountId: string, channelId: string): Promise<boolean> {
    return Boolean(await this.#call('export_channel', { accountId, channelId }));
  }

  // Channels, status, linked services, calls and apps

  async createChannel(accountId: string, c: { name: string; topic?: string; private: boolean; members: string[] }): Promise<string> {
    const input: Raw = { name: c.name, private: c.private, members: c.members };
    if (c.topic) input.topic = c.topic;
    return str(await this.#call('create_channel', { accountId, input }));
  }

  async openConversation(accountId: string, people: string[]): Promise<string> {
    return str(await this.#call('open_conversation', { accountId, people }));
  }

  async joinChannel(accountId: string, channelId: string): Promise<void> {
    await this.#call('join_channel', { accountId, channelId });
  }

  async leaveChannel(accountId: string, channelId: string): Promise<void> {
    await this.#call('leave_channel', { accountId, channelId });
  }

  async archiveChannel(accountId: string, channelId: string, archived: boolean): Promise<void> {
    await this.#call('archive_channel', { accountId, channelId, archived });
  }

  // One change per call: the core applies and reports them one at a time.
  async updateChannel(
    accountId: string,
    channelId: string,
    change: { name: string } | { topic: string } | { private: true },
  ): Promise<void> {
    await this.#call('update_channel', { accountId, channelId, ...change });
  }

  async setMembership(accountId: string, channelId: string, mb: UiMembership): Promise<void> {
    await this.#call('set_membership', { accountId, channelId, settings: m.membershipSettings(mb) });
  }

  async addMembers(accountId: string, channelId: string, users: string[]): Promise<void> {
    await this.#call('add_members', { accountId, channelId, users });
  }

  async removeMember(accountId: string, channelId: string, userId: string): Promise<void> {
    await this.#call('remove_member', { accountId, channelId, userId });
  }

  async setStatus(accountId: string, s: { text?: string | null; emoji?: string | null; until?: number | null }): Promise<void> {
    await this.#call('set_status', {
      accountId,
      text: s.text ?? null,
      emoji: s.emoji ?? null,
      until: s.until === null || s.until === undefined ? null : timestampText(s.until),
    });
  }

  async setDnd(accountId: string, until: number | null): Promise<void> {
    const text = until === null ? null : timestampText(until);
    await this.#call('set_dnd', { accountId, until: text });
    const raw = this.#rawPreferences;
    if (!raw) return;
    this.#rawPreferences = {
      ...raw,
      server: arr(raw.server).map(obj).map((s) => {
        if (s.accountId !== accountId) return s;
        const next: Raw = { ...s };
        if (text === null) delete next.dndUntil;
        else next.dndUntil = text;
        return next;
      }),
    };
  }

  async startMeet(accountId: string, channelId: string): Promise<string> {
    return str(obj(await this.#call('start_call', { accountId, channelId })).moderatorUrl);
  }

  async answerCall(call: { accountId: string; channelId: string; callId: string }): Promise<void> {
    await this.#call('answer_call', { accountId: call.accountId, channelId: call.channelId, callId: call.callId });
  }

  async declineCall(call: { accountId: string; channelId: string; callId: string }, reply: string | null): Promise<void> {
    await this.#call('decline_call', { accountId: call.accountId, channelId: call.channelId, callId: call.callId, reply });
  }

  async driveFolder(accountId: string, folder: string | null): Promise<UiDriveFolder> {
    return m.driveFolder(await this.#call('drive_folder', { accountId, folder }));
  }

  async pickFromDrive(accountId: string, channelId: string, nodeId: string): Promise<UiDrivePick> {
    return m.drivePick(await this.#call('pick_from_drive', { accountId, channelId, nodeId }));
  }

  async shareFromDrive(accountId: string, channelId: string, pick: UiDrivePick, grant: boolean): Promise<string> {
    if (grant) await this.#call('grant_drive_access', { accountId, channelId, nodeId: pick.nodeId });
    return str(
      await this.#call('send', { accountId, channelId, draft: { body: '', threadRootSeq: null, files: [pick.ref] } }),
    );
  }

  async freeBusy(accountId: string, channelId: string, from: number, to: number): Promise<UiFreeBusy[]> {
    return arr(await this.#call('free_busy', { accountId, channelId, from: isoText(from), to: isoText(to) })).map(m.freeBusy);
  }

  async scheduleMeeting(
    accountId: string,
    channelId: string,
    d: { title: string; start: number; end: number; attendees: string[]; withMeet: boolean },
  ): Promise<unknown> {
    return this.#call('schedule_meeting', {
      accountId,
      channelId,
      draft: { title: d.title, startsAt: isoText(d.start), endsAt: isoText(d.end), attendees: d.attendees, withMeet: d.withMeet },
    });
  }

  async eventAnswer(accountId: string, ev: { uid: string; start: number; end: number }): Promise<unknown> {
    if (!ev.uid) return null;
    return this.#call('event_answer', { accountId, uid: ev.uid, startsAt: isoText(ev.start), endsAt: isoText(ev.end) });
  }

  async answerEvent(accountId: string, ev: { uid: string; start: number; end: number }, answer: string): Promise<unknown> {
    if (!ev.uid) throw commandError('VALIDATION_ERROR', 'appointment without uid');
    return this.#call('respond_to_event', {
      accountId,
      uid: ev.uid,
      startsAt: isoText(ev.start),
      endsAt: isoText(ev.end),
      answer,
    });
  }

  async apps(accountId: string): Promise<UiApp[]> {
    return arr(await this.#call('apps', { accountId })).map(m.app);
  }

  async createApp(accountId: string, name: string, requestUrl?: string): Promise<UiCreatedApp> {
    const args: Raw = { accountId, name };
    if (requestUrl !== undefined) args.requestUrl = requestUrl;
    return m.createdApp(await this.#call('create_app', args));
  }

  async importAppManifest(accountId: string, manifest: string): Promise<UiCreatedApp> {
    return m.createdApp(await this.#call('import_app_manifest', { accountId, manifest }));
  }

  async updateApp(accountId: string, appId: string, settings: unknown): Promise<UiApp> {
    return m.app(await this.#call('update_app', { accountId, appId, settings }));
  }

  async deleteApp(accountId: string, appId: string): Promise<void> {
    await this.#call('delete_app', { accountId, appId });
  }

  async webhooks(accountId: string, channelId: string): Promise<Raw[]> {
    return arr(await this.#call('webhooks', { accountId, channelId }))
      .map(obj)
      .map((w) => ({ ...w, createdAt: timeOrNull(w.createdAt) ?? 0 }));
  }

  async createWebhook(accountId: string, channelId: string, name: string): Promise<Raw> {
    const r = obj(await this.#call('create_webhook', { accountId, channelId, name }));
    const hook = objOrNull(r.webhook);
    return hook ? { ...r, webhook: { ...hook, createdAt: timeOrNull(hook.createdAt) ?? 0 } } : r;
  }

  async deleteWebhook(accountId: string, webhookId: string): Promise<void> {
    await this.#call('delete_webhook', { accountId, webhookId });
  }

  // Guest access

  async guestContext(consumeInvitation: boolean): Promise<unknown> {
    const text = await this.#invoke('core_guest_ui_context', { consumeInvitation });
    return typeof text === 'string' ? JSON.parse(text) : text;
  }

  async guestOperation(accountId: string | null, action: string, payload: unknown = {}): Promise<unknown> {
    if (action === 'copyAccessKey') {
      const answer = await this.#guest(accountId, 'accessKey', '{}');
      const text = typeof answer === 'string' ? answer : JSON.stringify(answer);
      await this.#writeClipboard(ACCESS_KEY_PREFIX + base64UrlOfText(text));
      return null;
    }
    const answer = await this.#guest(accountId, action, JSON.stringify(payload));
    return typeof answer === 'string' ? JSON.parse(answer) : answer;
  }

  #guest(accountId: string | null, action: string, request: string): Promise<unknown> {
    return this.#invoke('core_guest_operation', { args: { accountId, action, request } });
  }

  isGuestAccount(accountId: string): boolean {
    return this.#accountGuest.get(accountId) ?? false;
  }
}
