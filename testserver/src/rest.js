// The REST API under "/api/v1". Each route is one entry of `routes`: method, path pattern, whether
// it needs a signed-in caller, and a handler that returns the reply value (or {status, body}).
// Every failure leaves as the error envelope {error: {code, message, request_id, details?}}.
import * as rec from './records.js';
import { JSONFORM as J, normalizeUuid } from './wire.js';
import { ApiError, nowMicros } from './model.js';

const PAGE_MAX = 200;

const ID = '([0-9a-fA-F-]{32,36})';
const SEQ = '(\\d+)';

function param(url, name) {
  const v = url.searchParams.get(name);
  return v === null ? undefined : v;
}

function intParam(url, name, { min = 0, max = Number.MAX_SAFE_INTEGER } = {}) {
  const v = param(url, name);
  if (v === undefined) return undefined;
  if (!/^\d+$/.test(v) || Number(v) < min || Number(v) > max) {
    throw new ApiError(400, 'VALIDATION_ERROR', `invalid ${name}`, { field: name });
  }
  return Number(v);
}

function limitParam(url, dflt) {
  return Math.min(intParam(url, 'limit', { min: 1 }) ?? dflt, PAGE_MAX);
}

function idArg(text, field) {
  const id = normalizeUuid(text);
  if (!id) throw new ApiError(400, 'VALIDATION_ERROR', `invalid ${field}`, { field });
  return id;
}

// A cursor is the index of the next entry, as text.
function cursorParam(url) {
  const c = param(url, 'cursor');
  if (c === undefined) return 0;
  if (!/^\d+$/.test(c)) throw new ApiError(400, 'VALIDATION_ERROR', 'invalid cursor', { field: 'cursor' });
  return Number(c);
}

function page(list, url, dflt) {
  const start = cursorParam(url);
  const limit = limitParam(url, dflt);
  const items = list.slice(start, start + limit);
  const next = start + limit < list.length ? String(start + limit) : undefined;
  return { items, next };
}

const routes = [
  ['POST', '/auth/session', false, createSession],
  ['DELETE', '/auth/session', true, deleteSession],
  ['GET', '/me', true, ({ model, auth }) => rec.me({
    user: model.user(auth.user), company: model.company, device_id: auth.device_id, refresh_deadline: auth.refresh_deadline,
  }, J)],
  ['GET', '/users', true, ({ model, url }) => {
    const q = param(url, 'q')?.toLowerCase();
    let users = [...model.users.values()];
    if (q) users = users.filter((u) => u.display_name.toLowerCase().includes(q) || u.email.toLowerCase().includes(q));
    const { items, next } = page(users, url, PAGE_MAX);
    return { users: items.map((u) => rec.user(u, J)), next_cursor: next };
  }],
  ['GET', '/saved', true, ({ model, auth, url }) => {
    const { items, next } = page(model.saved?.get(auth.user) ?? [], url, PAGE_MAX);
    return {
      items: items.map((it) => ({
        channel: it.channel, seq: it.seq, remind_at: it.remind_at === undefined ? undefined : J.ts(it.remind_at),
        created_at: J.ts(it.created_at), message: rec.message(model.messageBySeq(it.channel, it.seq), J),
      })),
      next_cursor: next,
    };
  }],
  // Followed threads: those whose root or a reply the user wrote, newest reply first.
  ['GET', '/threads', true, ({ model, auth, url }) => {
    const threads = [];
    for (const ch of model.channels.values()) {
      if (!ch.members.has(auth.user)) continue;
      const follows = new Set();
      for (const m of ch.messages.values()) {
        if (m.author_id !== auth.user) continue;
        if (m.thread_root_seq !== undefined) follows.add(m.thread_root_seq);
        else if (m.reply_count) follows.add(m.seq);
      }
      for (const rootSeq of follows) {
        const root = ch.messages.get(rootSeq);
        threads.push({
          channel: ch.id, root_seq: rootSeq, last_read_seq: ch.threadReads.get(`${auth.user}:${rootSeq}`) ?? 0,
          reply_count: root.reply_count ?? 0, last_reply_at: root.last_reply_at,
        });
      }
    }
    threads.sort((a, b) => (b.last_reply_at ?? 0) - (a.last_reply_at ?? 0));
    const { items, next } = page(threads, url, PAGE_MAX);
    return {
      threads: items.map((t) => ({ ...t, last_reply_at: t.last_reply_at === undefined ? undefined : J.ts(t.last_reply_at) })),
      next_cursor: next,
    };
  }],
  ['GET', `/users/${ID}`, true, ({ model, args }) => rec.user(model.user(idArg(args[0], 'user')), J)],
  ['GET', '/user-groups', true, ({ model }) => ({
    groups: (model.userGroups ?? []).map((g) => ({ id: g.id, handle: g.handle, name: g.name, members: [...g.members] })),
  })],
  ['GET', '/channels', true, ({ model, auth, url }) => {
    const ids = param(url, 'ids');
    const wanted = ids === undefined ? null : new Set(ids.split(',').filter(Boolean).map((t) => idArg(t, 'ids')));
    const channels = [];
    for (const ch of model.channels.values()) {
      if (ch.members.has(auth.user) && (!wanted || wanted.has(ch.id))) channels.push(rec.myChannel(model, ch.id, auth.user, J));
    }
    return { channels };
  }],
  ['GET', '/channels/browse', true, ({ model, auth, url }) => {
    const q = param(url, 'q')?.trim().toLowerCase();
    const archived = param(url, 'archived') === 'true';
    const list = [...model.channels.values()].filter((ch) => (ch.kind === 'public' || ch.members.has(auth.user))
      && (ch.kind === 'public' || ch.kind === 'private')
      && (archived || ch.archived_at === undefined)
      && (!q || (ch.name ?? '').toLowerCase().includes(q)));
    const { items, next } = page(list, url, 100);
    return { channels: items.map((ch) => rec.channel(ch, J)), next_cursor: next };
  }],
  ['POST', '/channels', true, ({ model, auth, body }) => {
    const b = jsonBody(body);
    if (b.members !== undefined && !Array.isArray(b.members)) throw new ApiError(400, 'VALIDATION_ERROR', 'members is a list', { field: 'members' });
    const { channel: ch } = model.createChannel(auth.user, {
      kind: b.kind, name: b.name, topic: b.topic, members: (b.members ?? []).map((u) => idArg(u, 'members')),
      source_group: b.source_group === undefined ? undefined : idArg(b.source_group, 'source_group'),
    });
    return rec.myChannel(model, ch.id, auth.user, J);
  }],
  // Leaving (the user's own id) or removing a member (a channel manager, or an admin or owner).
  ['DELETE', `/channels/${ID}/members/${ID}`, true, ({ model, auth, args }) => {
    const chId = idArg(args[0], 'channel');
    const target = idArg(args[1], 'user');
    const ch = model.memberChannel(chId, auth.user);
    if (target !== auth.user) {
      const role = model.user(auth.user).role;
      if (ch.members.get(auth.user).role !== 'manager' && role !== 'owner' && role !== 'admin') {
        throw new ApiError(403, 'FORBIDDEN', 'not allowed to remove members', { channel: chId });
      }
      if (!ch.members.has(target)) throw new ApiError(404, 'NOT_FOUND', 'not a member', { channel: chId });
    }
    model.leaveChannel(chId, target, target === auth.user ? undefined : auth.user);
    return { status: 204 };
  }],
  ['GET', `/channels/${ID}`, true, ({ model, auth, args }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    return rec.channelView(model, ch, auth.user, J);
  }],
  ['GET', `/channels/${ID}/messages`, true, ({ model, auth, args, url }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    const p = model.messagePage(ch, {
      limit: limitParam(url, 50), before: intParam(url, 'before'), after: intParam(url, 'after'),
    });
    return { messages: p.messages.map((m) => rec.message(m, J)), has_more_before: p.has_more_before, has_more_after: p.has_more_after };
  }],
  ['GET', `/channels/${ID}/threads/${SEQ}`, true, ({ model, auth, args, url }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    const p = model.threadPage(ch, Number(args[1]), { limit: limitParam(url, PAGE_MAX), after: intParam(url, 'after') });
    return { root: rec.message(p.root, J), replies: p.replies.map((m) => rec.message(m, J)), has_more: p.has_more };
  }],
  ['GET', `/channels/${ID}/members`, true, ({ model, auth, args, url }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    const { items, next } = page([...ch.members.entries()], url, PAGE_MAX);
    return {
      members: items.map(([u, m]) => rec.channelMember(u, m, J)),
      users: items.map(([u]) => model.users.get(u)).filter(Boolean).map((u) => rec.user(u, J)),
      next_cursor: next,
    };
  }],
  ['GET', `/channels/${ID}/bots`, true, ({ model, auth, args }) => {
    model.readableChannel(idArg(args[0], 'channel'), auth.user);
    return { bots: [] };
  }],
].map(([method, path, auth, handler]) => ({ method, re: new RegExp(`^${path}$`), auth, handler }));

// POST "/auth/session": the bearer is a token of the test issuer; the body names the issuer and
// describes the device. Gives a new session credential.
function createSession({ model, headers, body }) {
  const token = bearer(headers);
  const userId = token === undefined ? undefined : model.issuerTokens.get(token);
  if (!userId) throw new ApiError(401, 'UNAUTHORIZED', 'issuer token not accepted');
  const b = jsonBody(body);
  if (typeof b.issuer !== 'string') throw new ApiError(400, 'VALIDATION_ERROR', 'issuer missing', { field: 'issuer' });
  if (model.trustedIssuers.size > 0 && !model.trustedIssuers.has(b.issuer)) {
    throw new ApiError(403, 'ISSUER_NOT_TRUSTED', 'issuer not trusted');
  }
  const d = b.device;
  if (!d || typeof d !== 'object' || typeof d.name !== 'string' || typeof d.platform !== 'string') {
    throw new ApiError(400, 'VALIDATION_ERROR', 'device missing', { field: 'device' });
  }
  if (!model.user(userId).enabled) throw new ApiError(403, 'FORBIDDEN', 'account disabled');
  const s = model.createSession(userId, { device: d });
  return rec.sessionCreated(s, model.company, J);
}

function deleteSession({ model, auth }) {
  if (auth.session) model.revokeSession(auth.session.token, false);
  return { status: 204 };
}

function bearer(headers) {
  const h = headers.authorization;
  if (typeof h !== 'string' || !h.startsWith('Bearer ')) return undefined;
  return h.slice(7);
}

function jsonBody(body) {
  try {
    const v = JSON.parse(body.toString('utf8'));
    if (v && typeof v === 'object' && !Array.isArray(v)) return v;
  } catch { /* refused below */ }
  throw new ApiError(400, 'VALIDATION_ERROR', 'body is not a JSON object', { reason: 'body' });
}

// The caller: a live session credential, or a token of the test issuer (the access token the
// client also sends with "auth.refresh").
function authenticate(model, headers) {
  const token = bearer(headers);
  if (token === undefined) throw new ApiError(401, 'UNAUTHORIZED', 'sign-in required');
  const { state, session } = model.sessionState(token);
  if (state === 'ok') return { user: session.user, session, device_id: session.device_id, refresh_deadline: session.refresh_deadline };
  if (state === 'expired') throw new ApiError(401, 'SESSION_EXPIRED', 'session expired');
  if (state === 'revoked') throw new ApiError(401, 'SESSION_REVOKED', 'session revoked', { wipe: session.wipe });
  const userId = model.issuerTokens.get(token);
  if (!userId) throw new ApiError(401, 'UNAUTHORIZED', 'unknown token');
  let latest;
  for (const s of model.sessions.values()) if (s.user === userId && !s.revoked) latest = s;
  return {
    user: userId, session: null, device_id: latest?.device_id ?? '00000000-0000-0000-0000-000000000000',
    refresh_deadline: latest?.refresh_deadline ?? nowMicros() + 3600e6,
  };
}

// Gives {status, headers, body} for one request under "/api/v1".
export function handleApi(model, { method, path, headers, body, requestId }) {
  const url = new URL(`http://127.0.0.1${path.startsWith('/') ? path : `/${path}`}`);
  const sub = url.pathname;
  try {
    let allowed = false;
    for (const r of routes) {
      const m = r.re.exec(sub);
      if (!m) continue;
      allowed = true;
      if (r.method !== method) continue;
      const auth = r.auth ? authenticate(model, headers) : null;
      const out = r.handler({ model, auth, args: m.slice(1), url, headers, body });
      if (out && out.status === 204) return { status: 204, headers: {}, body: Buffer.alloc(0) };
      return json(200, out);
    }
    if (allowed) throw new ApiError(405, 'VALIDATION_ERROR', 'method not allowed', { reason: 'method' });
    throw new ApiError(404, 'NOT_FOUND', 'no such endpoint');
  } catch (err) {
    if (!(err instanceof ApiError)) {
      return errorReply(500, { code: 'INTERNAL', message: 'internal error' }, requestId);
    }
    return errorReply(err.status, { code: err.code, message: err.message, details: err.details }, requestId);
  }
}

// A 1x1 PNG: the seed's avatar and logo paths ("/avatars/…", "/logos/…") answer with it to a
// signed-in caller.
const PICTURE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

export function handlePicture(model, { method, headers, requestId }) {
  try {
    if (method !== 'GET') throw new ApiError(405, 'VALIDATION_ERROR', 'method not allowed', { reason: 'method' });
    authenticate(model, headers);
    return { status: 200, headers: { 'content-type': 'image/png', 'cache-control': 'max-age=3600' }, body: PICTURE };
  } catch (err) {
    return errorReply(err.status ?? 500, { code: err.code ?? 'INTERNAL', message: err.message, details: err.details }, requestId);
  }
}

export function json(status, value, extraHeaders = {}) {
  return {
    status,
    headers: { 'content-type': 'application/json', ...extraHeaders },
    body: Buffer.from(JSON.stringify(value)),
  };
}

export function errorReply(status, { code, message, details }, requestId) {
  return json(status, { error: rec.errorBody({ code, message, request_id: requestId, details }, J) });
}
