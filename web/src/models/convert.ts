// Every core view record becomes a page model here, once, as it arrives.
import { t } from '../locale';
import {
  arr, bool, dataPicture, num, numOrNull, obj, objOrNull, str, strOrNull, timeFromText,
  timeOrNull, type Raw,
} from './raw';
import type {
  Connection, InlineFlags, UiAccount, UiAllItem, UiApp, UiAttachment, UiBlock, UiBrowseChannel,
  UiButton, UiCardBlock, UiChannel, UiCompany, UiCompletion, UiCreatedApp, UiDevice,
  UiDriveFolder, UiDrivePick, UiFiles, UiFreeBusy, UiInline, UiMember, UiMembership, UiMessage,
  UiPage, UiPeopleEntry, UiPerson, UiSavedItem, UiScheduledItem, UiSearchHit, UiSidebar,
  UiSidebarItem, UiSidebarSection, UiStatus, UiSwitchItem, UiThread, SectionKind,
} from './types';

export const DEFAULT_COMPANY_COLOR = '#636e80';

export function company(name: unknown, color: unknown, logo?: unknown): UiCompany {
  return { name: str(name), color: str(color), logo: dataPicture(logo) };
}

export function presenceOf(p: Raw): string {
  return bool(p.dnd) ? 'dnd' : str(p.state, 'offline');
}

export function statusOf(p: Raw): UiStatus | null {
  const emoji = strOrNull(p.statusEmoji);
  const text = strOrNull(p.statusText);
  const meeting = typeof p.inMeeting === 'boolean' ? p.inMeeting : null;
  if (emoji === null && text === null && meeting === null) return null;
  return { emoji, text, inMeeting: meeting ?? false };
}

export function statusLine(s: UiStatus | null): string {
  if (!s) return '';
  const head = [s.emoji ?? '', s.text ?? ''].filter((x) => x !== '').join(' ');
  return [head, s.inMeeting ? t('presence.inMeeting') : ''].filter((x) => x !== '').join(' · ');
}

export function person(raw: unknown): UiPerson {
  const p = obj(raw);
  return {
    id: str(p.id),
    guest: bool(p.guest),
    name: str(p.name),
    avatar: dataPicture(p.avatarUrl),
    presence: 'offline',
  };
}

export function driveOpenUrl(drive: unknown, nodeId: unknown): string {
  try {
    return new URL('/app/open/' + encodeURIComponent(str(nodeId)), str(drive)).href;
  } catch {
    return '';
  }
}

const CONNECTIONS: Record<string, Connection> = {
  idle: 'connecting',
  connecting: 'connecting',
  syncing: 'connected',
  online: 'connected',
  offline: 'offline',
  signInRequired: 'signed_out',
  updateRequired: 'signed_out',
};

export function connectionOf(v: unknown): Connection {
  return (typeof v === 'string' && Object.hasOwn(CONNECTIONS, v) && CONNECTIONS[v]) || 'offline';
}

function filesOf(v: unknown): UiFiles {
  const f = objOrNull(v);
  switch (f ? f.type : undefined) {
    case 'ownDrive':
      return { kind: 'own' };
    case 'serverUpload':
      return { kind: 'server' };
    case 'ticket':
      return { kind: 'ticket' };
    case 'unavailable':
      return { kind: 'unavailable', canEnable: bool(f?.canEnable) };
    default:
      return { kind: 'unavailable', canEnable: false };
  }
}

export function account(raw: unknown): UiAccount {
  const a = obj(raw);
  const badge = obj(a.badge);
  const s = objOrNull(a.status);
  return {
    id: str(a.id),
    email: str(a.email),
    displayName: str(a.displayName),
    guest: bool(a.guest),
    userId: '',
    company: company(a.companyName, a.companyColor, a.companyLogo),
    connection: connectionOf(a.connection),
    unread: num(badge.unread),
    mentions: num(badge.mentions),
    firstSync: false,
    files: filesOf(a.fileSharing),
    status: s
      ? { text: strOrNull(s.text), emoji: strOrNull(s.emoji), until: timeOrNull(s.until) }
      : null,
  };
}

export function accounts(raw: unknown): UiAccount[] {
  return arr(obj(raw).accounts).map(account);
}

const SECTION_KINDS: Record<string, SectionKind> = {
  unread: 'unread',
  saved: 'saved',
  channels: 'channels',
  directMessages: 'direct',
  shared: 'shared',
  custom: 'custom',
};

function sidebarItem(raw: unknown): UiSidebarItem {
  const i = obj(raw);
  const badge = obj(i.badge);
  const p = objOrNull(i.person);
  return {
    id: str(i.channelId),
    kind: str(i.kind),
    name: str(i.label),
    unread: num(badge.unread),
    mentions: num(badge.mentions),
    muted: bool(i.muted),
    presence: p ? presenceOf(p) : strOrNull(i.presence),
    status: p ? statusOf(p) : null,
    draft: bool(i.draft),
  };
}

export function sidebar(raw: unknown, companyColor: string): UiSidebar {
  const s = obj(raw);
  const next = objOrNull(s.nextEvent);
  const sections: UiSidebarSection[] = [];
  for (const sec of arr(s.sections).map(obj)) {
    if (sec.kind === 'saved') continue;
    const kind = (typeof sec.kind === 'string' && SECTION_KINDS[sec.kind]) || 'custom';
    sections.push({
      id: kind === 'custom' ? `custom-${sections.length}` : kind,
      kind,
      title: strOrNull(sec.title),
      items: arr(sec.items).map(sidebarItem),
    });
  }
  return {
    accountId: str(s.accountId),
    company: company(s.companyName, companyColor, null),
    nextEvent: next
      ? { title: str(next.title), start: timeFromText(next.startsAt), meetUrl: strOrNull(next.meetUrl) }
      : null,
    savedCount: num(s.savedCount),
    sections,
  };
}

export function channel(raw: unknown): UiChannel {
  const c = obj(raw);
  const people: Record<string, UiPeopleEntry> = {};
  for (const p of arr(c.presence).map(obj)) {
    const user = str(p.user);
    if (user) people[user] = { presence: presenceOf(p), status: statusOf(p) };
  }
  const kind = str(c.kind);
  let peer: UiPerson | null = null;
  if (kind === 'dm') {
    const other = arr(c.members).map(obj).find((m) => !bool(m.isMe));
    if (other) {
      const base = person(other);
      const entry = people[base.id];
      peer = entry ? { ...base, presence: entry.presence, status: entry.status } : base;
    }
  }
  const lastSeq = num(c.lastSeq);
  return {
    accountId: str(c.accountId),
    id: str(c.channelId),
    kind,
    name: str(c.label),
    topic: str(c.topic),
    memberCount: num(c.memberCount),
    hasGuests: bool(c.hasGuests),
    canCreateProject: bool(c.canCreateProject),
    guestProject: c.guestProject ?? null,
    lastReadSeq: num(c.lastReadSeq),
    lastSeq,
    readThroughSeq: num(c.readThroughSeq, lastSeq),
    archived: bool(c.archived),
    peer,
    people,
    canManage: bool(c.canManage),
    pinnedCount: num(c.pinnedCount),
  };
}

// Inlines

function plainText(children: unknown): string {
  let out = '';
  for (const n of arr(children).map(obj)) {
    switch (n.type) {
      case 'text':
      case 'code':
        out += str(n.text);
        break;
      case 'lineBreak':
        out += '\n';
        break;
      case 'mention':
        out += str(n.label);
        break;
      default:
        if (Array.isArray(n.children)) out += plainText(n.children);
    }
  }
  return out;
}

function pushInlines(nodes: unknown, flags: InlineFlags, out: UiInline[]): void {
  for (const n of arr(nodes).map(obj)) {
    switch (n.type) {
      case 'text':
        out.push({ kind: 'text', data: { text: str(n.text), ...flags } });
        break;
      case 'lineBreak':
        out.push({ kind: 'text', data: { text: '\n' } });
        break;
      case 'bold':
      case 'italic':
      case 'strike':
        pushInlines(n.children, { ...flags, [n.type]: true }, out);
        break;
      case 'code':
        out.push({ kind: 'code', data: { text: str(n.text) } });
        break;
      case 'link': {
        const href = str(n.url);
        out.push({ kind: 'link', data: { href, text: plainText(n.children) || href } });
        break;
      }
      case 'mention': {
        const target = obj(n.target);
        const type = str(target.type);
        out.push({
          kind: 'mention',
          data: {
            target: type === 'bot' ? 'user' : type,
            id: strOrNull(target.id),
            label: (type === 'channel' ? '#' : '@') + str(n.label),
            me: bool(n.me),
          },
        });
        break;
      }
      default:
        break;
    }
  }
}

export function inlines(nodes: unknown): UiInline[] {
  const out: UiInline[] = [];
  pushInlines(nodes, {}, out);
  return out;
}

// A quote's inner blocks read as one run of inlines; lists inside it are left out.
function quoteInlines(blocks: unknown): UiInline[] {
  const out: UiInline[] = [];
  for (const b of arr(blocks).map(obj)) {
    let part: UiInline[];
    if (b.type === 'paragraph') part = inlines(b.inlines);
    else if (b.type === 'quote') part = quoteInlines(b.blocks);
    else if (b.type === 'code') part = [{ kind: 'code', data: { text: str(b.text) } }];
    else continue;
    if (out.length > 0) out.push({ kind: 'text', data: { text: '\n' } });
    out.push(...part);
  }
  return out;
}

export function block(raw: unknown): UiBlock | null {
  const b = obj(raw);
  switch (b.type) {
    case 'paragraph':
      return { kind: 'paragraph', data: { inlines: inlines(b.inlines) } };
    case 'code':
      return {
        kind: 'code',
        data: {
          text: str(b.text),
          lang: strOrNull(b.lang),
          label: strOrNull(b.label),
          tokens: arr(b.tokens).map(obj).map((tk) => ({ kind: str(tk.kind), text: str(tk.text) })),
        },
      };
    case 'list':
      return { kind: 'list', data: { ordered: bool(b.ordered), items: arr(b.items).map(inlines) } };
    case 'quote':
      return { kind: 'quote', data: { inlines: quoteInlines(b.blocks) } };
    default:
      return null;
  }
}

export function blocks(raw: unknown): UiBlock[] {
  return arr(raw).map(block).filter((b): b is UiBlock => b !== null);
}

// Cards

export function button(raw: unknown): UiButton {
  const b = obj(raw);
  return {
    text: strOrNull(b.text),
    style: strOrNull(b.style),
    url: strOrNull(b.url),
    actionId: strOrNull(b.actionId),
    value: strOrNull(b.value),
    blockId: strOrNull(b.blockId),
  };
}

function image(raw: unknown): { src: string | null; alt: string } {
  const i = obj(raw);
  return { src: dataPicture(i.src), alt: str(i.alt) };
}

function cardBlock(raw: unknown): UiCardBlock | null {
  const b = obj(raw);
  switch (b.type) {
    case 'header':
      return { kind: 'header', text: str(b.text) };
    case 'text':
      return {
        kind: 'text',
        blocks: blocks(b.blocks),
        image: objOrNull(b.image) ? image(b.image) : null,
        button: objOrNull(b.button) ? button(b.button) : null,
      };
    case 'fields':
      return {
        kind: 'fields',
        fields: arr(b.fields).map(obj).map((f) => ({
          title: strOrNull(f.title),
          blocks: blocks(f.blocks),
          wide: bool(f.wide),
        })),
      };
    case 'image':
      return { kind: 'image', image: image(b.image), title: strOrNull(b.title) };
    case 'context':
      return { kind: 'context', blocks: blocks(b.blocks), time: timeOrNull(b.time) };
    case 'divider':
      return { kind: 'divider' };
    case 'actions':
      return { kind: 'actions', buttons: arr(b.buttons).map(button) };
    default:
      return null;
  }
}

function hostOrUrl(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export function attachment(raw: unknown, authorName: string | null, messageAt: number | null): UiAttachment | null {
  const c = obj(raw);
  switch (c.type) {
    case 'file':
      return {
        kind: 'file',
        data: {
          name: str(c.name),
          size: num(c.size),
          mime: str(c.mime),
          url: driveOpenUrl(c.drive, c.nodeId),
          source: { drive: str(c.drive), nodeId: str(c.nodeId), version: num(c.version) },
          thumb: dataPicture(c.thumb),
          received: bool(c.received),
          deleteAfter: timeOrNull(c.deleteAfter),
        },
      };
    case 'call':
      return {
        kind: 'call',
        data: {
          url: str(c.url),
          title: null,
          startedBy: authorName,
          startedAt: timeOrNull(c.startedAt) ?? messageAt,
          endedAt: timeOrNull(c.endedAt),
          participants: null,
        },
      };
    case 'event':
      return {
        kind: 'event',
        data: {
          uid: str(c.uid),
          title: str(c.title),
          start: timeFromText(c.startsAt),
          end: timeFromText(c.endsAt),
          meetUrl: strOrNull(c.meetUrl),
        },
      };
    case 'mail': {
      const eml = objOrNull(c.eml);
      return {
        kind: 'mail',
        data: {
          from: strOrNull(c.fromName) || str(c.from),
          subject: str(c.subject),
          excerpt: str(c.snippet),
          url: eml ? driveOpenUrl(eml.drive, eml.nodeId) : '',
        },
      };
    }
    case 'linkPreview': {
      const url = str(c.url);
      return {
        kind: 'link',
        data: {
          url,
          title: strOrNull(c.title) || url,
          description: str(c.description),
          site: strOrNull(c.siteName) || hostOrUrl(url),
          image: dataPicture(c.image),
        },
      };
    }
    case 'rich': {
      let cb = arr(c.blocks).map(cardBlock).filter((b): b is UiCardBlock => b !== null);
      if (cb.length === 0) {
        const fallback = strOrNull(c.fallback);
        if (!fallback) return null;
        cb = [
          {
            kind: 'text',
            blocks: [{ kind: 'paragraph', data: { inlines: [{ kind: 'text', data: { text: fallback } }] } }],
            image: null,
            button: null,
          },
        ];
      }
      return { kind: 'rich', data: { stripe: strOrNull(c.stripe), blocks: cb } };
    }
    default:
      return null;
  }
}

export function attachments(raw: unknown, authorName: string | null, messageAt: number | null): UiAttachment[] {
  return arr(raw)
    .map((c) => attachment(c, authorName, messageAt))
    .filter((a): a is UiAttachment => a !== null);
}

// Messages

export function message(raw: unknown): UiMessage {
  const m = obj(raw);
  const author = person(m.author);
  const at = timeFromText(m.createdAt);
  const deleted = bool(m.deleted);
  const th = objOrNull(m.thread);
  const delivery = str(m.delivery, 'sent');
  return {
    id: str(m.key),
    seq: numOrNull(m.seq),
    clientMsgId: null,
    channelId: str(m.channelId),
    author,
    at,
    editedAt: timeOrNull(m.editedAt),
    deleted,
    state: delivery === 'pending' ? 'sending' : delivery,
    blocks: deleted ? [] : blocks(m.blocks),
    attachments: deleted ? [] : attachments(m.cards, author.name || null, at || null),
    reactions: arr(m.reactions).map(obj).map((r) => ({
      emoji: str(r.emoji),
      count: num(r.count),
      mine: bool(r.mine),
    })),
    thread: th
      ? {
          replies: num(th.replyCount),
          lastReplyAt: timeFromText(th.lastReplyAt),
          participants: [],
          unread: bool(th.unread),
        }
      : null,
    threadRoot: numOrNull(m.threadRootSeq),
    mentionsMe: bool(m.mentionsMe),
    canEdit: bool(m.canEdit),
    canDelete: bool(m.canDelete),
    pinned: bool(m.pinned),
    own: bool(obj(m.author).isMe),
    saved: bool(m.saved),
    showHeader: !bool(m.grouped),
  };
}

export function page(raw: unknown, channelId: string): UiPage {
  const p = obj(raw);
  return {
    channelId,
    messages: arr(p.messages).map(message),
    hasBefore: bool(p.hasMoreBefore),
    hasAfter: bool(p.hasMoreAfter),
    trimmed: bool(p.historyTrimmed),
    lastReadSeq: numOrNull(p.lastReadSeq),
  };
}

export function thread(raw: unknown): UiThread {
  const th = obj(raw);
  return {
    root: { ...message(th.root), showHeader: true },
    replies: arr(th.replies).map(message),
  };
}

// Lists

export function allItem(raw: unknown): UiAllItem {
  const i = obj(raw);
  const badge = obj(i.badge);
  const kind = i.kind === 'mention' || i.kind === 'thread' ? i.kind : 'dm';
  return {
    accountId: str(i.accountId),
    company: company(i.companyName, i.companyColor, null),
    channel: {
      id: str(i.channelId),
      kind: str(i.channelKind),
      name: str(i.channelLabel),
      unread: num(badge.unread),
      mentions: num(badge.mentions),
      muted: false,
      presence: null,
    },
    preview: str(i.preview),
    author: str(obj(i.author).name),
    at: timeFromText(i.at),
    kind,
    seq: num(i.seq),
    threadRoot: numOrNull(i.threadRootSeq),
  };
}

export type KindLookup = (accountId: string, channelId: string) => string | null;

export function savedItem(raw: unknown, kindOf: KindLookup): UiSavedItem {
  const i = obj(raw);
  const accountId = str(i.accountId);
  const channelId = str(i.channelId);
  const author = objOrNull(i.author);
  return {
    accountId,
    channelId,
    channelName: str(i.channelLabel),
    channelKind: kindOf(accountId, channelId) ?? 'public',
    seq: num(i.seq),
    threadRoot: numOrNull(i.threadRootSeq),
    author: author ? str(author.name) : null,
    at: timeOrNull(i.at),
    preview: str(i.preview),
    remindAt: timeOrNull(i.remindAt),
    savedAt: timeFromText(i.savedAt),
  };
}

export function scheduledItem(raw: unknown): UiScheduledItem {
  const i = obj(raw);
  return {
    key: str(i.key),
    channelId: str(i.channelId),
    label: str(i.label),
    preview: str(i.preview),
    sendAt: timeFromText(i.sendAt),
  };
}

export type CompanyLookup = (accountId: string) => UiCompany | null;

export function searchHit(raw: unknown, companyOf: CompanyLookup, kindOf: KindLookup): UiSearchHit {
  const h = obj(raw);
  const accountId = str(h.accountId);
  const channelId = str(h.channelId);
  let snippet = '';
  const ranges: [number, number][] = [];
  for (const piece of arr(h.snippet).map(obj)) {
    const text = str(piece.text);
    if (bool(piece.highlight)) ranges.push([snippet.length, snippet.length + text.length]);
    snippet += text;
  }
  return {
    accountId,
    company: companyOf(accountId) ?? { name: '', color: DEFAULT_COMPANY_COLOR, logo: null },
    channelId,
    channelName: str(h.channelLabel),
    channelKind: kindOf(accountId, channelId) ?? 'public',
    seq: num(h.seq),
    author: str(obj(h.author).name),
    at: timeFromText(h.at),
    snippet,
    ranges,
  };
}

export function switchItem(raw: unknown): UiSwitchItem {
  const i = obj(raw);
  const isPerson = i.kind === 'person';
  return {
    accountId: str(i.accountId),
    company: company(i.companyName, i.companyColor, null),
    kind: isPerson ? 'person' : 'channel',
    channelId: strOrNull(i.channelId),
    userId: strOrNull(i.userId),
    label: str(i.label),
    channelKind: i.kind === 'channel' ? 'public' : 'dm',
    presence: null,
  };
}

export function completion(raw: unknown): UiCompletion {
  const c = obj(raw);
  const type = str(obj(c.target).type);
  const kind: UiCompletion['kind'] =
    type === 'bot' || type === 'user' || type === 'channel' || type === 'group' ? type : 'special';
  const special = type === 'here' || type === 'everyone';
  const detail = strOrNull(c.detail);
  return {
    kind,
    insert: str(c.insert),
    label: (special ? '@' : '') + str(c.label),
    detail: detail ?? (special ? type : ''),
    presence: null,
    guest: bool(c.guest),
  };
}

// The user's membership as the header view and the cached sidebar tell it.
export function membership(header: unknown, rawSidebar: unknown | null, channelId: string): UiMembership {
  const h = obj(header);
  let hidden = false;
  let section: string | null = null;
  if (rawSidebar !== null && rawSidebar !== undefined) {
    const found = arr(obj(rawSidebar).sections)
      .map(obj)
      .find((s) => s.kind !== 'unread' && arr(s.items).some((i) => obj(i).channelId === channelId));
    hidden = !found;
    section = found && found.kind === 'custom' ? strOrNull(found.title) : null;
  }
  return { level: str(h.notify, 'all'), muted: bool(h.muted), hidden, section };
}

export function membershipSettings(m: UiMembership): Raw {
  const settings: Raw = { notify: m.level, muted: m.muted, hidden: m.hidden };
  if (m.section) settings.sidebarSection = m.section;
  return settings;
}

export function member(raw: unknown): UiMember {
  const m = obj(raw);
  const base = person(m.user);
  const p = objOrNull(m.presence);
  return {
    user: p ? { ...base, presence: presenceOf(p), status: statusOf(p) } : base,
    role: str(m.role),
    me: bool(obj(m.user).isMe),
  };
}

export function browseChannel(raw: unknown): UiBrowseChannel {
  const c = obj(raw);
  return {
    id: str(c.id),
    name: str(c.name),
    topic: str(c.topic),
    memberCount: num(c.memberCount),
    archived: bool(c.archived),
    private: bool(c.private),
    joined: bool(c.joined),
  };
}

export function device(raw: unknown): UiDevice {
  const d = obj(raw);
  return {
    id: str(d.id),
    name: str(d.name),
    platform: str(d.platform),
    lastSeen: timeOrNull(d.lastSeenAt) ?? timeFromText(d.createdAt),
    current: bool(d.current),
  };
}

export function driveFolder(raw: unknown): UiDriveFolder {
  const f = obj(raw);
  return {
    folder: strOrNull(f.folder),
    parent: strOrNull(f.parent),
    name: str(f.name),
    entries: arr(f.entries).map(obj).map((e) => ({
      id: str(e.nodeId),
      name: str(e.name),
      folder: bool(e.folder),
      size: num(e.size),
      mime: str(e.mime),
      modified: timeFromText(e.modifiedAt),
    })),
  };
}

export function drivePick(raw: unknown): UiDrivePick {
  const p = obj(raw);
  return {
    nodeId: str(p.nodeId),
    name: str(p.name),
    withoutAccess: arr(p.withoutAccess).map((x) => str(x)),
    ref: p.ref ?? null,
  };
}

export function freeBusy(raw: unknown): UiFreeBusy {
  const f = obj(raw);
  return {
    userId: str(f.userId),
    name: str(f.name),
    email: str(f.email),
    known: bool(f.known),
    busy: arr(f.busy).map(obj).map((b) => ({ start: timeFromText(b.start), end: timeFromText(b.end) })),
  };
}

// [from, to) overlaps a busy interval.
export function isBusy(f: UiFreeBusy, from: number, to: number): boolean {
  return f.busy.some((b) => b.start < to && b.end > from);
}

export function app(raw: unknown): UiApp {
  const a = obj(raw);
  return { id: str(a.id), settings: a.settings ?? null, createdAt: timeFromText(a.createdAt) };
}

export function createdApp(raw: unknown): UiCreatedApp {
  const a = obj(raw);
  return { app: app(a.app), token: str(a.token), signingSecret: str(a.signingSecret), apiUrl: str(a.apiUrl) };
}

// Whether a message link may become a live anchor: the policy stops scripts, but a link to
// another scheme (javascript:, file:, a custom handler) must not be followable from a message.
export function isSafeLink(href: string): boolean {
  try {
    const u = new URL(href);
    return u.protocol === 'https:' || u.protocol === 'http:' || u.protocol === 'mailto:';
  } catch {
    return false;
  }
}
