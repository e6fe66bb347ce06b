// The REST API under "/api/v1". Each route is one entry of `routes`: method, path pattern, whether
// it needs a signed-in caller, and a handler that returns the reply value (or {status, body}).
// Every failure leaves as the error envelope {error: {code, message, request_id, details?}}.
import * as rec from './records.js';
import { JSONFORM as J } from './wire.js';
import { ApiError, nowMicros } from './model.js';
import {
  PAGE_MAX, ID, SEQ, param, intParam, limitParam, idArg, page, optText, optTime, reqTime, timeParam, bearer, jsonBody,
} from './args.js';
import { appRoutes } from './apps.js';
import { userFromUserinfo } from './userinfo.js';
import { channelBotRoutes } from './channel_bots.js';
import { fileRoutes } from './files.js';
import { channelRoutes, checkName, checkTopic } from './channels.js';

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
    // Channels (not conversations) carry a normalized name and a checked topic; guests make none.
    if (b.kind === 'public' || b.kind === 'private') {
      if (model.user(auth.user).role === 'guest') throw new ApiError(403, 'FORBIDDEN', 'guests cannot create channels');
      if (b.name !== undefined && b.name !== null) checkName(b.name);
      if (b.topic !== undefined && b.topic !== null) checkTopic(b.topic);
    }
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
    const fault = takePageFault(model, 'messages', ch.id);
    const limit = limitParam(url, 50);
    const before = intParam(url, 'before');
    const after = intParam(url, 'after');
    if (fault?.mode === 'empty') return { messages: [], has_more_before: true, has_more_after: after !== undefined };
    // "repeat": the cursor is ignored, so an older page starts where the first one did.
    const p = model.messagePage(ch, fault ? { limit } : { limit, before, after });
    return {
      messages: p.messages.map((m) => rec.message(m, J)), has_more_before: fault ? true : p.has_more_before, has_more_after: p.has_more_after,
    };
  }],
  ['GET', `/channels/${ID}/threads/${SEQ}`, true, ({ model, auth, args, url }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    const fault = takePageFault(model, 'thread', ch.id);
    const p = model.threadPage(ch, Number(args[1]), { limit: limitParam(url, PAGE_MAX), after: fault ? undefined : intParam(url, 'after') });
    const replies = fault?.mode === 'empty' ? [] : p.replies;
    return { root: rec.message(p.root, J), replies: replies.map((m) => rec.message(m, J)), has_more: fault ? true : p.has_more };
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

  // ---- the user's own settings ----
  ['PUT', '/me/status', true, ({ model, auth, body }) => {
    const b = jsonBody(body);
    const text = optText(b, 'text');
    const emoji = optText(b, 'emoji');
    if (text === undefined && emoji === undefined) throw new ApiError(400, 'VALIDATION_ERROR', 'text or emoji required', { field: 'text' });
    model.setProfile(auth.user, { status: { text, emoji, until: optTime(b, 'until') } });
    return { status: 204 };
  }],
  ['DELETE', '/me/status', true, ({ model, auth }) => { model.setProfile(auth.user, { status: null }); return { status: 204 }; }],
  ['PUT', '/me/dnd', true, ({ model, auth, body }) => {
    model.setProfile(auth.user, { dnd_until: reqTime(jsonBody(body), 'until') });
    return { status: 204 };
  }],
  ['DELETE', '/me/dnd', true, ({ model, auth }) => { model.setProfile(auth.user, { dnd_until: null }); return { status: 204 }; }],
  ['PUT', '/me/meeting', true, ({ model, auth, body }) => {
    model.setProfile(auth.user, { in_meeting_until: reqTime(jsonBody(body), 'until') });
    return { status: 204 };
  }],
  ['DELETE', '/me/meeting', true, ({ model, auth }) => { model.setProfile(auth.user, { in_meeting_until: null }); return { status: 204 }; }],
  ['PUT', '/me/prefs', true, ({ model, auth, body }) => {
    const b = jsonBody(body);
    if (!Array.isArray(b.keywords) || !b.keywords.every((k) => typeof k === 'string')) throw new ApiError(400, 'VALIDATION_ERROR', 'keywords is a list of texts', { field: 'keywords' });
    if (typeof b.mail_digest !== 'boolean') throw new ApiError(400, 'VALIDATION_ERROR', 'mail_digest is a boolean', { field: 'mail_digest' });
    model.setPrefs(auth.user, { keywords: b.keywords, mail_digest: b.mail_digest, timezone: optText(b, 'timezone') });
    return { status: 204 };
  }],
  ['PUT', `/saved/${ID}/${SEQ}`, true, ({ model, auth, args, body }) => {
    const b = body.length === 0 ? {} : jsonBody(body);
    model.setSaved(auth.user, idArg(args[0], 'channel'), Number(args[1]), true, optTime(b, 'remind_at'));
    return { status: 204 };
  }],
  ['DELETE', `/saved/${ID}/${SEQ}`, true, ({ model, auth, args }) => {
    model.setSaved(auth.user, idArg(args[0], 'channel'), Number(args[1]), false);
    return { status: 204 };
  }],

  // ---- devices: one per session of the user ----
  ['GET', '/devices', true, ({ model, auth }) => {
    const seen = new Map();
    for (const s of model.sessions.values()) if (s.user === auth.user && !s.revoked) seen.set(s.device_id, s);
    return {
      devices: [...seen.values()].map((s) => ({
        id: s.device_id, name: s.device?.name ?? 'Test device', platform: s.device?.platform ?? 'linux',
        client_version: s.device?.client_version, created_at: J.ts(s.created_at),
        last_seen_at: s.last_seen_at === undefined ? undefined : J.ts(s.last_seen_at),
        current: auth.device_id === s.device_id,
      })),
    };
  }],
  // Revoking a device ends its sessions; "?wipe=1" tells the device to wipe the account's data.
  ['DELETE', `/devices/${ID}`, true, ({ model, auth, args, url }) => {
    const id = idArg(args[0], 'device');
    const wipe = param(url, 'wipe') === '1' || param(url, 'wipe') === 'true';
    let found = false;
    for (const s of model.sessions.values()) {
      if (s.user === auth.user && s.device_id === id) {
        found = true;
        model.revokeSession(s.token, wipe);
      }
    }
    if (!found) throw new ApiError(404, 'NOT_FOUND', 'no such device');
    return { status: 204 };
  }],

  // ---- channel settings, roles, pins, search ----
  ['PUT', `/channels/${ID}/membership`, true, ({ model, auth, args, body }) => {
    const b = jsonBody(body);
    if (!['all', 'mentions', 'none'].includes(b.notify)) throw new ApiError(400, 'VALIDATION_ERROR', 'notify is all, mentions or none', { field: 'notify' });
    for (const k of ['muted', 'hidden']) if (typeof b[k] !== 'boolean') throw new ApiError(400, 'VALIDATION_ERROR', `${k} is a boolean`, { field: k });
    model.setMembership(idArg(args[0], 'channel'), auth.user, {
      notify: b.notify, muted: b.muted, hidden: b.hidden, sidebar_section: optText(b, 'sidebar_section'),
    });
    return { status: 204 };
  }],
  ['PUT', `/channels/${ID}/members/${ID}/role`, true, ({ model, auth, args, body }) => {
    const chId = idArg(args[0], 'channel');
    const ch = model.memberChannel(chId, auth.user);
    const role = jsonBody(body).role;
    if (!['member', 'manager'].includes(role)) throw new ApiError(400, 'VALIDATION_ERROR', 'role is member or manager', { field: 'role' });
    const orgRole = model.user(auth.user).role;
    if (ch.members.get(auth.user).role !== 'manager' && orgRole !== 'owner' && orgRole !== 'admin') {
      throw new ApiError(403, 'FORBIDDEN', 'not allowed to change roles', { channel: chId });
    }
    model.setMemberRole(chId, idArg(args[1], 'user'), role, auth.user);
    return { status: 204 };
  }],
  ['GET', `/channels/${ID}/pins`, true, ({ model, auth, args }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    const pins = [...ch.messages.values()].filter((m) => m.pinned).sort((a, b) => b.pinned_at - a.pinned_at);
    return { pins: pins.map((m) => ({ message: rec.message(m, J), pinned_by: m.pinned_by, pinned_at: J.ts(m.pinned_at) })) };
  }],
  // Messages holding every word of q (case-folded, whole words), over the channels the user is a
  // member of, newest first; from, channel, after and before narrow it.
  ['GET', '/search', true, ({ model, auth, url }) => {
    const words = wordsOf(param(url, 'q') ?? '').map((w) => w.text);
    const from = param(url, 'from') === undefined ? undefined : idArg(param(url, 'from'), 'from');
    const inChannel = param(url, 'channel') === undefined ? undefined : idArg(param(url, 'channel'), 'channel');
    const after = timeParam(url, 'after');
    const before = timeParam(url, 'before');
    const hits = [];
    for (const ch of model.channels.values()) {
      if (!ch.members.has(auth.user) || (inChannel && ch.id !== inChannel)) continue;
      for (const m of ch.messages.values()) {
        if (m.deleted_at !== undefined || (from && m.author_id !== from)) continue;
        if ((after !== undefined && m.created_at <= after) || (before !== undefined && m.created_at >= before)) continue;
        const found = wordsOf(m.body).filter((w) => words.includes(w.text));
        if (!words.every((w) => found.some((f) => f.text === w))) continue;
        hits.push({ m, highlights: found.map((f) => [f.start, f.end]) });
      }
    }
    hits.sort((a, b) => b.m.created_at - a.m.created_at);
    const { items, next } = page(hits, url, 50);
    return { hits: items.map((h) => ({ message: rec.message(h.m, J), highlights: h.highlights })), next_cursor: next };
  }],
  ...channelBotRoutes,
  ...channelRoutes,
  ...appRoutes,
  ...fileRoutes,
].map(([method, path, auth, handler]) => ({ method, re: new RegExp(`^${path}$`), auth, handler }));

// A scripted page that does not advance, for the next message or thread page (of one channel).
function takePageFault(model, kind, channelId) {
  const i = model.pageFaults.findIndex((f) => f.kind === kind && (!f.channel || f.channel === channelId));
  if (i < 0) return null;
  const f = model.pageFaults[i];
  f.times -= 1;
  if (f.times <= 0) model.pageFaults.splice(i, 1);
  return f;
}

// The words of a text, lower-cased, with their ranges [start, end) in UTF-16 units.
function wordsOf(text) {
  return [...text.matchAll(/[\p{L}\p{N}_]+/gu)].map((m) => ({ text: m[0].toLowerCase(), start: m.index, end: m.index + m[0].length }));
}

// POST "/auth/session": the bearer is a token of the test issuer, or an access token of the
// identity provider whose userinfo endpoint was given at start (the user is the one with the
// userinfo's e-mail). The body names the issuer and describes the device. Gives a new session
// credential.
async function createSession({ model, headers, body }) {
  const token = bearer(headers);
  const issued = token === undefined ? undefined : model.issuerTokens.get(token);
  if (!issued && (token === undefined || !model.userinfoUrl)) throw new ApiError(401, 'UNAUTHORIZED', 'issuer token not accepted');
  const b = jsonBody(body);
  if (typeof b.issuer !== 'string') throw new ApiError(400, 'VALIDATION_ERROR', 'issuer missing', { field: 'issuer' });
  if (model.trustedIssuers.size > 0 && !model.trustedIssuers.has(b.issuer)) {
    throw new ApiError(403, 'ISSUER_NOT_TRUSTED', 'issuer not trusted');
  }
  const d = b.device;
  if (!d || typeof d !== 'object' || typeof d.name !== 'string' || typeof d.platform !== 'string') {
    throw new ApiError(400, 'VALIDATION_ERROR', 'device missing', { field: 'device' });
  }
  const userId = issued ?? await userFromUserinfo(model, token);
  if (!model.user(userId).enabled) throw new ApiError(403, 'FORBIDDEN', 'account disabled');
  const device = { name: d.name, platform: d.platform, client_version: typeof d.client_version === 'string' ? d.client_version : undefined };
  const s = model.createSession(userId, { device });
  return rec.sessionCreated(s, model.company, J);
}

function deleteSession({ model, auth }) {
  if (auth.session) model.revokeSession(auth.session.token, false);
  return { status: 204 };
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
export async function handleApi(model, { method, path, headers, body, requestId, base }) {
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
      const out = await r.handler({ model, auth, args: m.slice(1), url, headers, body, requestId, base });
      if (out && out.stream) return out;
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
