// The one in-memory organisation: company, users, channels with their members, messages and
// event logs, per-user event streams, sessions and the test issuer's tokens. The REST and
// live-session sides both read and change it; every change that clients must hear of goes out
// through `this.hub` (session.js listens).
import { EventEmitter } from 'node:events';
import { randomBytes } from 'node:crypto';

export class ApiError extends Error {
  constructor(status, code, message, details) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
  }
}

export const nowMicros = () => Date.now() * 1000;

// A version-7 UUID: 48 bits of milliseconds, then random bits.
export function uuidV7(ms = Date.now(), rand = randomBytes(10)) {
  const b = Buffer.alloc(16);
  b.writeUIntBE(ms, 0, 6);
  rand.copy(b, 6, 0, 10);
  b[6] = 0x70 | (b[6] & 0x0f);
  b[8] = 0x80 | (b[8] & 0x3f);
  const h = b.toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const DEFAULT_LIMITS = {
  message_max_bytes: 40000,
  attachments_max: 10,
  frame_max_bytes: 65536,
  warm_max: 20,
  presence_sub_max: 500,
  typing_interval_ms: 3000,
  typing_max_members: 100,
  read_interval_ms: 1000,
  send_per_sec: 10,
  send_burst: 50,
  mutate_per_sec: 10,
  mutate_burst: 50,
  events_page_max: 200,
  full_event_max_members: 500,
  edit_window_seconds: 86400,
  heartbeat_ms: 30000,
  resend_window_ms: 900000,
  dedup_window_ms: 900000,
  team_drive: false,
  retention_months: 12,
};

const SESSION_LIFETIME_US = 12 * 3600 * 1e6;

export class Org {
  constructor() {
    this.company = null;
    this.users = new Map();
    this.channels = new Map();
    this.userStreams = new Map(); // user id → { events: [] } (user_seq = index + 1)
    this.sessions = new Map(); // session token → session
    this.issuerTokens = new Map(); // test issuer token → user id
    this.trustedIssuers = new Set(); // empty: any issuer text is accepted
    this.limits = { ...DEFAULT_LIMITS };
    this.cellEpoch = 1;
    this.serverVersion = 'tressavo-testserver 0.1';
    this.minClientVersion = null; // a hello from an older client is refused with 4006
    this.saved = new Map(); // user id → [{channel, seq, remind_at, created_at}]
    this.bots = new Map(); // bot id → {id, name, channels, request_url, commands, events, socket_mode, created_by, created_at}
    this.webhooks = new Map(); // webhook id → {id, channel, name, created_by, created_at, secret}
    this.files = new Map(); // node id → {node_id, versions: Map(version id → {name, mime, size, bytes? | seed})}
    this.uploads = new Map(); // upload id → a ticket's pending upload
    this.fileFaults = []; // scripted faults of the next downloads
    this.pageFaults = []; // scripted message pages that do not advance
    this.cardActions = []; // presses of card buttons: {channel, seq, user, action_id, block_id, value, at}
    this.userinfoUrl = null;
    this.buckets = new Map(); // "user:kind" → {tokens, at}: the announced send and mutate rates
    this.clockMs = () => Date.now(); // the identity provider's userinfo endpoint that POST /auth/session asks
    this.hub = new EventEmitter();
    this.hub.setMaxListeners(0);
  }

  // ---- building (seed and scripting side) ----

  setCompany(company) {
    this.company = company;
  }

  addUser(u) {
    const rec = {
      role: 'member', enabled: true, prefs: { keywords: [], mail_digest: false }, ...u,
    };
    this.users.set(rec.id, rec);
    this.userStreams.set(rec.id, { events: [] });
    return rec;
  }

  addChannel(ch) {
    const rec = {
      created_at: nowMicros(), ...ch,
      members: new Map(), events: [], messages: new Map(), last_seq: 0, pruned_through: 0,
      byClientId: new Map(), threadReads: new Map(),
    };
    // Whether a guest is among the members follows the membership, never a stored flag.
    const users = this.users;
    Object.defineProperty(rec, 'has_guests', {
      enumerable: true,
      get() { for (const u of rec.members.keys()) if (users.get(u)?.role === 'guest') return true; return false; },
    });
    this.channels.set(rec.id, rec);
    return rec;
  }

  addMember(channelId, userId, extra = {}) {
    const ch = this.channel(channelId);
    const m = {
      role: 'member', notify: 'all', muted: false, hidden: false, joined_seq: ch.last_seq,
      last_read_seq: ch.last_seq, mention_count: 0, joined_at: ch.created_at, ...extra,
    };
    ch.members.set(userId, m);
    return m;
  }

  // ---- lookups ----

  user(id) {
    const u = this.users.get(id);
    if (!u) throw new ApiError(404, 'NOT_FOUND', 'no such user');
    return u;
  }

  userByEmail(email) {
    for (const u of this.users.values()) if (u.email === email) return u;
    return null;
  }

  channel(id) {
    const ch = this.channels.get(id);
    if (!ch) throw new ApiError(404, 'NOT_FOUND', 'no such channel', { channel: id });
    return ch;
  }

  // A channel the user may read: a member, or any public channel.
  readableChannel(id, userId) {
    const ch = this.channels.get(id);
    if (!ch || (!ch.members.has(userId) && ch.kind !== 'public')) {
      throw new ApiError(404, 'NOT_FOUND', 'no such channel', { channel: id });
    }
    return ch;
  }

  memberChannel(id, userId) {
    const ch = this.channel(id);
    if (!ch.members.has(userId)) throw new ApiError(403, 'NOT_A_MEMBER', 'not a member of the channel', { channel: id });
    return ch;
  }

  messageBySeq(channelId, seq) {
    return this.channels.get(channelId)?.messages.get(seq);
  }

  message(ch, seq) {
    const m = ch.messages.get(seq);
    if (!m) throw new ApiError(404, 'NOT_FOUND', 'no such message', { channel: ch.id });
    return m;
  }

  userSeqNow(userId) {
    return this.userStreams.get(userId)?.events.length ?? 0;
  }

  // ---- the announced rates ----

  // Takes one operation of `kind` ('send' or 'mutate') from the user's bucket (burst, refilled at
  // per_sec a second); gives 0, or the milliseconds until one is free again.
  takeRate(userId, kind) {
    const perSec = this.limits[`${kind}_per_sec`];
    const burst = this.limits[`${kind}_burst`];
    if (!perSec || !burst) return 0;
    const now = this.clockMs();
    const key = `${userId}:${kind}`;
    const b = this.buckets.get(key) ?? { tokens: burst, at: now };
    b.tokens = Math.min(burst, b.tokens + ((now - b.at) * perSec) / 1000);
    b.at = now;
    this.buckets.set(key, b);
    if (b.tokens >= 1) {
      b.tokens -= 1;
      return 0;
    }
    return Math.max(1, Math.ceil(((1 - b.tokens) * 1000) / perSec));
  }

  // ---- sessions and the test issuer ----

  // The session ends now: its live connections hear "session.expired" and close with 4002.
  expireSession(token) {
    const s = this.sessions.get(token);
    if (!s) return false;
    s.expires_at = nowMicros();
    s.refresh_deadline = Math.min(s.refresh_deadline, s.expires_at);
    this.hub.emit('session.expired', token);
    return true;
  }

  addIssuerToken(token, userId) {
    this.user(userId);
    this.issuerTokens.set(token, userId);
  }

  mintIssuerToken(userId) {
    const token = `tit_${randomBytes(24).toString('base64url')}`;
    this.addIssuerToken(token, userId);
    return token;
  }

  createSession(userId, { lifetimeUs = SESSION_LIFETIME_US, device } = {}) {
    const now = nowMicros();
    lifetimeUs = Math.round(lifetimeUs); // time stamps stay integers on the wire
    const s = {
      token: `tss_${randomBytes(24).toString('base64url')}`,
      user: userId,
      device_id: uuidV7(),
      device,
      created_at: now,
      refresh_deadline: now + lifetimeUs,
      expires_at: now + lifetimeUs,
      revoked: false,
      wipe: false,
    };
    this.sessions.set(s.token, s);
    return s;
  }

  // The state of a session credential: 'ok', 'unknown', 'expired' or 'revoked'.
  sessionState(token) {
    const s = typeof token === 'string' ? this.sessions.get(token) : undefined;
    if (!s) return { state: 'unknown' };
    if (s.revoked) return { state: 'revoked', session: s };
    if (nowMicros() >= s.expires_at) return { state: 'expired', session: s };
    return { state: 'ok', session: s };
  }

  revokeSession(token, wipe = false) {
    const s = this.sessions.get(token);
    if (!s) return false;
    s.revoked = true;
    s.wipe = s.wipe || wipe; // a device offline at the revocation must still hear of the wipe
    this.hub.emit('session.revoked', { token, wipe });
    return true;
  }

  // ---- channel events ----

  // The channel's log is append-only: an event's data is what happened, frozen (callers hand over
  // values of their own, which the event keeps), and the channel's current messages follow from
  // applying the events in order.
  appendChannelEvent(ch, kind, data, actor, at = nowMicros()) {
    ch.last_seq += 1;
    const ev = deepFreeze({ channel: ch.id, seq: ch.last_seq, at, actor, kind, data });
    ch.events.push(ev);
    applyChannelEvent(ch, ev);
    return ev;
  }

  // Drops the log and the messages up to `seq` (retention): a catch-up from before it is answered
  // with RESYNC_REQUIRED.
  pruneChannel(ch, seq) {
    const through = Math.min(seq, ch.last_seq);
    ch.pruned_through = Math.max(ch.pruned_through, through);
    ch.events = ch.events.filter((ev) => ev.seq > ch.pruned_through);
    for (const k of [...ch.messages.keys()]) if (k <= ch.pruned_through) ch.messages.delete(k);
    return ch.pruned_through;
  }

  eventsSince(ch, seq, limit) {
    if (seq < ch.pruned_through) {
      throw new ApiError(409, 'RESYNC_REQUIRED', 'the channel history before this point is gone', { channel: ch.id });
    }
    // events are kept in seq order; find the first event after seq by binary search
    const evs = ch.events;
    let lo = 0;
    let hi = evs.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (evs[mid].seq <= seq) lo = mid + 1; else hi = mid;
    }
    const page = evs.slice(lo, lo + limit);
    return { events: page, more: lo + page.length < evs.length };
  }

  appendUserEvent(userId, kind, data, at = nowMicros()) {
    const stream = this.userStreams.get(userId);
    const ev = { user: userId, user_seq: stream.events.length + 1, at, kind, data };
    stream.events.push(ev);
    this.hub.emit('user.event', ev);
    return ev;
  }

  // ---- messages ----

  // Posts a message; gives {message, event, duplicate}. A repeated client_msg_id in the channel
  // gives the first message again, so a resent "msg.send" is acknowledged without a copy.
  // `beforeFanOut` runs once the message exists and before any session hears of it (the sender's
  // acknowledgement goes out first).
  postMessage({ channel: channelId, author, body, thread_root_seq, attachments = [], client_msg_id,
    author_kind = 'user', author_name, asBot = false, at = nowMicros() }, beforeFanOut = () => {}) {
    // An app posts without being a member.
    const ch = asBot ? this.channel(channelId) : this.memberChannel(channelId, author);
    if (ch.archived_at !== undefined) throw new ApiError(409, 'CHANNEL_ARCHIVED', 'the channel is archived', { channel: ch.id });
    if (client_msg_id && ch.byClientId.has(client_msg_id)) {
      const m = ch.messages.get(ch.byClientId.get(client_msg_id));
      beforeFanOut(m);
      return { message: m, event: null, duplicate: true };
    }
    if (Buffer.byteLength(body, 'utf8') > this.limits.message_max_bytes) {
      throw new ApiError(413, 'MESSAGE_TOO_LARGE', 'message body too large', { limit: this.limits.message_max_bytes });
    }
    if (attachments.length > this.limits.attachments_max) {
      throw new ApiError(400, 'VALIDATION_ERROR', 'too many attachments', { reason: 'attachments', limit: this.limits.attachments_max });
    }
    let root;
    if (thread_root_seq !== undefined) {
      root = ch.messages.get(thread_root_seq);
      if (!root || root.thread_root_seq !== undefined) {
        throw new ApiError(404, 'NOT_FOUND', 'no such thread root', { channel: ch.id });
      }
    }
    const u = this.users.get(author);
    const ev = this.appendChannelEvent(ch, 'message.new', {
      message: {
        channel: ch.id, seq: ch.last_seq + 1, id: uuidV7(Math.floor(at / 1000)), author_id: author, author_kind,
        author_name: author_name ?? u?.display_name, client_msg_id, body, thread_root_seq, attachments,
        reactions: [], pinned: false, created_at: at,
      },
    }, author, at);
    const m = ch.messages.get(ev.seq);
    const sender = ch.members.get(author);
    if (sender && thread_root_seq === undefined) sender.last_read_seq = m.seq;
    beforeFanOut(m);
    this.hub.emit('channel.event', ev);
    for (const [userId, kind] of this.mentionsOf(ch, m)) {
      ch.members.get(userId).mention_count += 1;
      this.appendUserEvent(userId, 'mention.new', { channel: ch.id, seq: m.seq, kind });
    }
    return { message: m, event: ev, duplicate: false };
  }

  // Members a message mentions, with how: "<@id>" direct, "<!group:id>" group, "<!here>" and
  // "<!channel>" channel, a word of the member's keywords keyword. The author is never mentioned.
  mentionsOf(ch, m) {
    const out = new Map();
    const add = (u, kind) => { if (u !== m.author_id && ch.members.has(u) && !out.has(u)) out.set(u, kind); };
    for (const [, id] of m.body.matchAll(/<@([0-9a-f-]{36})>/g)) add(id, 'direct');
    for (const [, id] of m.body.matchAll(/<!group:([0-9a-f-]{36})>/g)) {
      for (const u of (this.userGroups ?? []).find((g) => g.id === id)?.members ?? []) add(u, 'group');
    }
    if (/<!(here|channel)>/.test(m.body)) for (const u of ch.members.keys()) add(u, 'channel');
    const words = new Set(m.body.toLowerCase().split(/[^\p{L}\p{N}_-]+/u));
    for (const u of ch.members.keys()) {
      if ((this.users.get(u)?.prefs.keywords ?? []).some((k) => words.has(k.toLowerCase()))) add(u, 'keyword');
    }
    return out;
  }

  editMessage(channelId, seq, userId, body, attachments) {
    const ch = this.memberChannel(channelId, userId);
    const m = this.message(ch, seq);
    if (m.author_id !== userId) throw new ApiError(403, 'FORBIDDEN', 'only the author may edit a message');
    if (m.deleted_at !== undefined) throw new ApiError(404, 'NOT_FOUND', 'message deleted', { channel: ch.id });
    const at = nowMicros();
    const win = this.limits.edit_window_seconds;
    if (win !== null && win !== undefined && at - m.created_at > win * 1e6) {
      throw new ApiError(409, 'EDIT_WINDOW_CLOSED', 'the edit window has closed');
    }
    const ev = this.appendChannelEvent(ch, 'message.edit', { msg_seq: seq, body, attachments: structuredClone(attachments ?? m.attachments), edited_at: at }, userId, at);
    this.hub.emit('channel.event', ev);
    return ev;
  }

  deleteMessage(channelId, seq, userId) {
    const ch = this.memberChannel(channelId, userId);
    const m = this.message(ch, seq);
    const member = ch.members.get(userId);
    if (m.author_id !== userId && member.role !== 'manager') throw new ApiError(403, 'FORBIDDEN', 'not allowed to delete this message');
    const at = nowMicros();
    const ev = this.appendChannelEvent(ch, 'message.delete', { msg_seq: seq, deleted_at: at }, userId, at);
    this.hub.emit('channel.event', ev);
    return ev;
  }

  react(channelId, seq, userId, emoji, add) {
    const ch = this.memberChannel(channelId, userId);
    const m = this.message(ch, seq);
    const r = m.reactions.find((x) => x.emoji === emoji);
    const has = r ? r.users.includes(userId) : false;
    if (add === has) return null; // nothing changes: no event
    const ev = this.appendChannelEvent(ch, add ? 'reaction.add' : 'reaction.remove', { msg_seq: seq, emoji, user: userId }, userId);
    this.hub.emit('channel.event', ev);
    return ev;
  }

  pin(channelId, seq, userId, pinned) {
    const ch = this.memberChannel(channelId, userId);
    const m = this.message(ch, seq);
    if (m.pinned === pinned) return null;
    const ev = this.appendChannelEvent(ch, pinned ? 'pin.add' : 'pin.remove', { msg_seq: seq, by: userId }, userId);
    this.hub.emit('channel.event', ev);
    return ev;
  }

  // A read mark of the channel or of one thread; tells the user's sessions with a user event.
  markRead(channelId, userId, { seq, thread_root_seq, unread = false }) {
    const ch = this.memberChannel(channelId, userId);
    const m = ch.members.get(userId);
    if (thread_root_seq !== undefined) {
      ch.threadReads.set(`${userId}:${thread_root_seq}`, seq);
      return this.appendUserEvent(userId, 'thread.read', { channel: ch.id, root_seq: thread_root_seq, seq });
    }
    const target = Math.min(seq, ch.last_seq);
    if (unread) {
      m.last_read_seq = target;
    } else if (target > m.last_read_seq) {
      m.last_read_seq = target;
      m.mention_count = 0;
    } else {
      return null; // a mark that does not move forward changes nothing
    }
    return this.appendUserEvent(userId, 'read', { channel: ch.id, seq: m.last_read_seq, mention_count: m.mention_count, unread });
  }

  // ---- membership and channel changes ----

  // The user joins (or is added): "member.join" to the channel, "channel.joined" to the user.
  joinChannel(channelId, userId, { role = 'member', actor = userId } = {}) {
    const ch = this.channel(channelId);
    this.user(userId);
    if (ch.members.has(userId)) throw new ApiError(409, 'CONFLICT', 'already a member', { channel: ch.id });
    const ev = this.appendChannelEvent(ch, 'member.join', { user: userId, role }, actor);
    this.addMember(ch.id, userId, { role, joined_seq: ch.last_seq, last_read_seq: ch.last_seq, joined_at: ev.at });
    this.hub.emit('channel.event', ev);
    this.appendUserEvent(userId, 'channel.joined', snapshot(ch, userId));
    return ev;
  }

  // Creates a channel or conversation; an existing direct conversation of the two is given back.
  // Every member hears "channel.joined".
  createChannel(creator, { kind, name, topic, members = [], source_group }) {
    if (!['public', 'private', 'dm', 'group'].includes(kind)) throw new ApiError(400, 'VALIDATION_ERROR', 'invalid kind', { field: 'kind' });
    const others = [...new Set(members)].filter((u) => u !== creator);
    for (const u of others) this.user(u);
    if (kind === 'dm' && others.length !== 1) throw new ApiError(400, 'VALIDATION_ERROR', 'a direct conversation has one other person', { field: 'members' });
    if (kind === 'group' && (others.length < 2 || others.length > 8)) throw new ApiError(400, 'VALIDATION_ERROR', 'a group has two to eight other people', { field: 'members' });
    if (kind === 'dm') {
      for (const ch of this.channels.values()) {
        if (ch.kind === 'dm' && ch.members.size === 2 && ch.members.has(creator) && ch.members.has(others[0])) return { channel: ch, created: false };
      }
    }
    if (kind === 'public' || kind === 'private') {
      if (typeof name !== 'string' || name.trim() === '') throw new ApiError(400, 'VALIDATION_ERROR', 'name required', { field: 'name' });
      for (const ch of this.channels.values()) {
        if (ch.name === name && (ch.kind === 'public' || ch.kind === 'private')) throw new ApiError(409, 'NAME_TAKEN', 'a channel of that name exists', { field: 'name' });
      }
    } else {
      name = undefined;
      topic = undefined;
    }
    const at = nowMicros();
    const ch = this.addChannel({ id: uuidV7(), kind, name, topic, created_by: creator, created_at: at, guest_project: source_group });
    this.addMember(ch.id, creator, { role: 'manager', joined_at: at });
    for (const u of others) this.addMember(ch.id, u, { joined_at: at });
    for (const u of ch.members.keys()) this.appendUserEvent(u, 'channel.joined', snapshot(ch, u));
    return { channel: ch, created: true };
  }

  // The user leaves, or is removed by `removedBy`: the members (the leaver included) hear
  // "member.leave", the user "channel.left".
  leaveChannel(channelId, userId, removedBy) {
    const ch = this.memberChannel(channelId, userId);
    const ev = this.appendChannelEvent(ch, 'member.leave', { user: userId, removed_by: removedBy }, removedBy ?? userId);
    this.hub.emit('channel.event', ev);
    ch.members.delete(userId);
    this.appendUserEvent(userId, 'channel.left', { channel: ch.id, reason: removedBy ? 'removed' : 'left' });
    return ev;
  }

  // Changes name, topic, retention, kind (public or private) or the archived state: "channel.update" to the members, and
  // "channel.updated" with the membership to each of them.
  updateChannel(channelId, changes, actor) {
    const ch = this.channel(channelId);
    for (const k of ['name', 'topic', 'retention_days', 'kind']) if (k in changes) ch[k] = changes[k] ?? undefined;
    if ('archived' in changes) ch.archived_at = changes.archived ? nowMicros() : undefined;
    const ev = this.appendChannelEvent(ch, 'channel.update', { channel: channelSnapshot(ch) }, actor);
    this.hub.emit('channel.event', ev);
    for (const u of ch.members.keys()) this.appendUserEvent(u, 'channel.updated', snapshot(ch, u));
    return ev;
  }

  // ---- the user's own settings: each change is a user event to all of the user's sessions ----

  // Status, do-not-disturb and meeting: "profile.changed" to the user; presence watchers hear it.
  setProfile(userId, { status, dnd_until, in_meeting_until }) {
    const u = this.user(userId);
    if (status !== undefined) u.status = status ?? undefined;
    if (dnd_until !== undefined) u.dnd_until = dnd_until ?? undefined;
    if (in_meeting_until !== undefined) u.in_meeting_until = in_meeting_until ?? undefined;
    const ev = this.appendUserEvent(userId, 'profile.changed', { user: { ...u }, dnd_until: u.dnd_until });
    this.hub.emit('presence.changed', userId);
    return ev;
  }

  // Away is the server's view of an idle user; null goes back to what the connections say.
  setAway(userId, away) {
    this.user(userId).away = away === true;
    this.hub.emit('presence.changed', userId);
  }

  setPrefs(userId, prefs) {
    const u = this.user(userId);
    u.prefs = { keywords: [...prefs.keywords], mail_digest: prefs.mail_digest, timezone: prefs.timezone };
    return this.appendUserEvent(userId, 'prefs.changed', { prefs: u.prefs });
  }

  setSaved(userId, channelId, seq, saved, remindAt) {
    this.readableChannel(channelId, userId);
    const list = this.saved.get(userId) ?? [];
    const i = list.findIndex((x) => x.channel === channelId && x.seq === seq);
    if (saved) {
      const ch = this.channels.get(channelId);
      if (!ch.messages.has(seq)) throw new ApiError(404, 'NOT_FOUND', 'no such message', { channel: channelId });
      const item = { channel: channelId, seq, remind_at: remindAt, created_at: i >= 0 ? list[i].created_at : nowMicros() };
      if (i >= 0) list[i] = item; else list.push(item);
    } else if (i >= 0) {
      list.splice(i, 1);
    }
    this.saved.set(userId, list);
    return this.appendUserEvent(userId, 'saved.changed', { channel: channelId, seq, saved, remind_at: saved ? remindAt : undefined });
  }

  // The user's own settings of a channel; "channel.updated" tells the user's sessions.
  setMembership(channelId, userId, { notify, muted, hidden, sidebar_section }) {
    const ch = this.memberChannel(channelId, userId);
    const m = ch.members.get(userId);
    Object.assign(m, { notify, muted, hidden, sidebar_section });
    return this.appendUserEvent(userId, 'channel.updated', snapshot(ch, userId));
  }

  // A member's role in the channel: "member.update" to the channel.
  setMemberRole(channelId, userId, role, actor) {
    const ch = this.channel(channelId);
    const m = ch.members.get(userId);
    if (!m) throw new ApiError(404, 'NOT_FOUND', 'not a member', { channel: ch.id });
    m.role = role;
    const ev = this.appendChannelEvent(ch, 'member.update', { user: userId, role }, actor);
    this.hub.emit('channel.event', ev);
    return ev;
  }

  // ---- pages ----

  // Messages in seq order: the latest `limit`, or the `limit` before / after a seq. `before` wins.
  messagePage(ch, { limit, before, after }) {
    const all = [...ch.messages.values()]; // Map keeps insertion order, which is seq order
    let start;
    let end;
    if (before !== undefined) {
      end = lowerBound(all, before);
      start = Math.max(0, end - limit);
    } else if (after !== undefined) {
      start = upperBound(all, after);
      end = Math.min(all.length, start + limit);
    } else {
      end = all.length;
      start = Math.max(0, end - limit);
    }
    return { messages: all.slice(start, end), has_more_before: start > 0, has_more_after: end < all.length };
  }

  threadPage(ch, rootSeq, { limit, after }) {
    const root = this.message(ch, rootSeq);
    const replies = [];
    for (const m of ch.messages.values()) {
      if (m.thread_root_seq === rootSeq && (after === undefined || m.seq > after)) replies.push(m);
    }
    return { root, replies: replies.slice(0, limit), has_more: replies.length > limit };
  }
}

// Applies one event of the log to the channel's current messages.
function applyChannelEvent(ch, ev) {
  const d = ev.data;
  const m = d.msg_seq === undefined ? undefined : ch.messages.get(d.msg_seq);
  switch (ev.kind) {
    case 'message.new': {
      // The current message starts as the posted one; its frozen attachments are shared (an edit
      // replaces them whole), its reactions are its own.
      const msg = { ...d.message, reactions: d.message.reactions.map((r) => ({ emoji: r.emoji, users: [...r.users] })) };
      ch.messages.set(msg.seq, msg);
      if (msg.client_msg_id) ch.byClientId.set(msg.client_msg_id, msg.seq);
      const root = msg.thread_root_seq === undefined ? undefined : ch.messages.get(msg.thread_root_seq);
      if (root) {
        root.reply_count = (root.reply_count ?? 0) + 1;
        root.last_reply_at = msg.created_at;
      }
      break;
    }
    case 'message.edit':
      if (m) { m.body = d.body; m.attachments = d.attachments; m.edited_at = d.edited_at; }
      break;
    case 'message.delete':
      if (m) { m.deleted_at = d.deleted_at; m.body = ''; m.attachments = []; }
      break;
    case 'reaction.add':
    case 'reaction.remove': {
      if (!m) break;
      let r = m.reactions.find((x) => x.emoji === d.emoji);
      if (ev.kind === 'reaction.add') {
        if (!r) { r = { emoji: d.emoji, users: [] }; m.reactions.push(r); }
        if (!r.users.includes(d.user)) r.users.push(d.user);
      } else if (r) {
        r.users = r.users.filter((u) => u !== d.user);
        if (r.users.length === 0) m.reactions = m.reactions.filter((x) => x !== r);
      }
      break;
    }
    case 'pin.add':
      if (m) { m.pinned = true; m.pinned_by = d.by; m.pinned_at = ev.at; }
      break;
    case 'pin.remove':
      if (m) { m.pinned = false; m.pinned_by = undefined; m.pinned_at = undefined; }
      break;
    default:
  }
}

// The channel record's own fields, for an event that must keep them as they were.
export function channelSnapshot(ch) {
  return {
    id: ch.id, kind: ch.kind, name: ch.name, topic: ch.topic, created_by: ch.created_by, created_at: ch.created_at,
    archived_at: ch.archived_at, has_guests: ch.has_guests, guest_project: ch.guest_project, last_seq: ch.last_seq,
    retention_days: ch.retention_days, members: new Map([...ch.members.keys()].map((u) => [u, true])),
  };
}

function deepFreeze(v) {
  if (v && typeof v === 'object' && !ArrayBuffer.isView(v) && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const x of Object.values(v)) deepFreeze(x);
  }
  return v;
}

// The channel and the user's membership as they are now, for a user event that is replayed later.
function snapshot(ch, userId) {
  return { channel: { ...ch, members: new Map(ch.members) }, membership: { ...ch.members.get(userId) } };
}

// First index whose seq is >= seq / > seq, over messages in seq order.
function lowerBound(list, seq) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (list[mid].seq < seq) lo = mid + 1; else hi = mid; }
  return lo;
}

function upperBound(list, seq) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (list[mid].seq <= seq) lo = mid + 1; else hi = mid; }
  return lo;
}
