// The live session at "/v1/ws": one `LiveSession` per WebSocket connection. Client operations are
// dispatched through the `ops` table (one entry per operation type), so adding an operation is
// adding one entry. Fan-out of channel and user events comes from the model's hub.
import { WebSocketServer } from 'ws';
import * as rec from './records.js';
import { MSGPACK as C, encodeFrame, encodeMsgpack, decodeMsgpack, idFromWire, toTaggedJson } from './wire.js';
import { ApiError, nowMicros } from './model.js';
import { userFromUserinfo } from './userinfo.js';

const MAX_MESSAGE = 65536;
const MAX_RECORDED = 10_000;
const STATE_ROWS_PER_FRAME = 500;
const USER_EVENTS_PER_FRAME = 200;
const USER_EVENTS_REPLAY_MAX = 1000; // further behind: the client resynchronises

// Close codes the server uses.
export const CLOSE = { unauthorized: 4001, expired: 4002, revoked: 4003, tooOld: 4006 };

// The operations the announced rates cover: sends, and changes of existing messages.
const RATE_KIND = {
  'msg.send': 'send', 'msg.edit': 'mutate', 'msg.delete': 'mutate', 'reaction.add': 'mutate', 'reaction.remove': 'mutate',
};

// A small seeded generator (mulberry32) for the random-drop fault mode: the same seed drops at
// the same frames of the same traffic.
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function need(cond, field) {
  if (!cond) throw new ApiError(400, 'VALIDATION_ERROR', `invalid or missing field ${field}`, { field });
}
const reqId = (d, k) => { const v = idFromWire(d[k]); need(v, k); return v; };
const reqU64 = (d, k) => { need(Number.isSafeInteger(d[k]) && d[k] >= 0, k); return d[k]; };
const optU64 = (d, k) => (d[k] === undefined || d[k] === null ? undefined : reqU64(d, k));
const reqText = (d, k) => { need(typeof d[k] === 'string', k); return d[k]; };

// Attachments a client sends arrive in MessagePack form; keep them as model values.
function attachmentsFromWire(list) {
  if (list === undefined || list === null) return [];
  need(Array.isArray(list), 'attachments');
  return list.map((a) => {
    need(a && typeof a === 'object' && typeof a.kind === 'string', 'attachments');
    return { kind: a.kind, data: fromWireValue(a.data) };
  });
}

// Binary 16-byte values become identifier text; integers stay as they are (time stamps in
// microseconds), so the record writers can write them back.
function fromWireValue(v) {
  if (v instanceof Uint8Array) return idFromWire(v);
  if (Array.isArray(v)) return v.map(fromWireValue);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = fromWireValue(v[k]);
    return out;
  }
  return v;
}

export class LiveHub {
  // `timers` {setTimeout, clearTimeout}: the clock of the sessions' expiry (tests inject their own).
  constructor(model, log, timers = { setTimeout, clearTimeout }) {
    this.model = model;
    this.log = log;
    this.timers = timers;
    this.sessions = new Map(); // connection id → LiveSession
    this.nextId = 1;
    this.waiters = [];
    this.wss = new WebSocketServer({ noServer: true, perMessageDeflate: false, maxPayload: MAX_MESSAGE, autoPong: false });
    this.refusals = []; // scripted refusals of operations by request id
    this.randomDrop = null; // {seed, probability, next(), drops: [...]}
    this.withholdPongs = false; // sessions opened from now on answer no WebSocket ping
    this.movedUrl = null; // a later hello is told to move there
    this.wss.on('headers', (headers, req) => {
      const f = req.headFault;
      if (f?.kind === 'bad_accept') {
        const i = headers.findIndex((h) => h.startsWith('Sec-WebSocket-Accept:'));
        headers[i] = 'Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=';
      } else if (f?.kind === 'oversized_head') {
        headers.push(`X-Padding: ${'x'.repeat(Math.max(0, (f.size ?? 65536) - 140))}`);
      }
    });
    model.hub.on('channel.event', (ev) => this.fanOutChannelEvent(ev));
    model.hub.on('user.event', (ev) => this.forUser(ev.user, (s) => s.sendUserEvent(ev)));
    model.hub.on('presence.changed', (userId) => this.presenceChanged(userId));
    model.hub.on('session.expired', (token) => {
      for (const s of this.sessions.values()) if (s.session?.token === token) s.expire();
    });
    model.hub.on('session.revoked', ({ token, wipe }) => {
      for (const s of this.sessions.values()) {
        if (s.session?.token === token) {
          s.send('session.revoked', { wipe });
          s.close(CLOSE.revoked);
        }
      }
    });
  }

  // `fault` spoils the handshake's response head: {kind: "bad_accept"}, {kind: "oversized_head",
  // size} (a head of about size bytes) or {kind: "slow_head", interval_ms, chunk} (the head
  // written chunk bytes at a time).
  handleUpgrade(req, socket, head, fault) {
    if (fault?.kind === 'slow_head') {
      const write = socket.write;
      socket.write = function trickle(text) {
        socket.write = write; // only the head goes slowly
        const bytes = Buffer.from(text);
        const chunk = Math.max(1, fault.chunk ?? 1);
        let at = 0;
        const step = () => {
          if (socket.destroyed || at >= bytes.length) return;
          write.call(socket, bytes.subarray(at, at + chunk));
          at += chunk;
          setTimeout(step, fault.interval_ms ?? 100);
        };
        step();
        return true;
      };
    }
    req.headFault = fault;
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const s = new LiveSession(this, ws, this.nextId++, req);
      this.sessions.set(s.id, s);
      ws.on('close', (code) => {
        s.closedWith = code;
        this.sessions.delete(s.id);
        if (s.user) this.presenceChanged(s.user);
      });
      this.notifyWaiters();
    });
  }

  list() {
    return [...this.sessions.values()].map((s) => s.describe());
  }

  // Resolves when at least `count` sessions (welcomed ones when `welcomed`) are open.
  waitFor(count, welcomed, timeoutMs) {
    const ready = () => [...this.sessions.values()].filter((s) => !welcomed || s.user).length >= count;
    if (ready()) return Promise.resolve(true);
    return new Promise((resolve) => {
      const w = { ready, resolve, timer: setTimeout(() => { this.waiters = this.waiters.filter((x) => x !== w); resolve(false); }, timeoutMs) };
      this.waiters.push(w);
    });
  }

  notifyWaiters() {
    for (const w of [...this.waiters]) {
      if (w.ready()) {
        clearTimeout(w.timer);
        this.waiters = this.waiters.filter((x) => x !== w);
        w.resolve(true);
      }
    }
  }

  // A scripted refusal of the operation with request id r on session s, when one is queued.
  takeRefusal(s, r) {
    const i = this.refusals.findIndex((x) => x.r === r && (x.session === undefined || x.session === s.id));
    if (i < 0) return null;
    const f = this.refusals[i];
    f.times -= 1;
    if (f.times <= 0) this.refusals.splice(i, 1);
    return f;
  }

  // Whether the random-drop mode cuts the connection at this point; records the cut.
  dropHere(s, point, t) {
    const rd = this.randomDrop;
    if (!rd || !s.user || s.dropped) return false;
    if (rd.next() >= rd.probability) return false;
    s.dropped = true;
    rd.drops.push({ session: s.id, point, t, at: nowMicros() });
    s.ws.terminate();
    return true;
  }

  forUser(userId, fn) {
    for (const s of this.sessions.values()) if (s.user === userId) fn(s);
  }

  fanOutChannelEvent(ev) {
    const ch = this.model.channels.get(ev.channel);
    if (!ch) return;
    const d = rec.channelEvent(ev, C, this.model);
    for (const s of this.sessions.values()) if (s.user && ch.members.has(s.user)) s.send('channel.event', d);
  }

  isOnline(userId) {
    for (const s of this.sessions.values()) if (s.user === userId) return true;
    return false;
  }

  presenceOf(userId) {
    const u = this.model.users.get(userId);
    let state = 'offline';
    if (this.isOnline(userId)) state = u?.away ? 'away' : 'active';
    return { user: userId, state, status: u?.status, in_meeting_until: u?.in_meeting_until, dnd_until: u?.dnd_until };
  }

  presenceChanged(userId) {
    const d = rec.presence(this.presenceOf(userId), C);
    for (const s of this.sessions.values()) if (s.presenceSubs.has(userId)) s.send('presence', d);
  }

  closeAll() {
    for (const s of this.sessions.values()) s.ws.terminate();
    this.wss.close();
    for (const w of this.waiters) { clearTimeout(w.timer); w.resolve(false); }
    this.waiters = [];
  }
}

class LiveSession {
  constructor(hub, ws, id, req) {
    this.hub = hub;
    this.model = hub.model;
    this.ws = ws;
    this.id = id;
    this.user = null; // set by a good "hello"
    this.session = null;
    this.stalled = false;
    this.held = []; // frames to the client held back while stalled
    this.withholdPongs = hub.withholdPongs;
    this.dropped = false;
    this.expiryTimer = null;
    this.received = []; // the client's messages as received (the newest MAX_RECORDED), for the scripting side
    this.receivedCount = 0;
    this.presenceSubs = new Set();
    this.remote = `${req.socket.remoteAddress}:${req.socket.remotePort}`;
    ws.on('message', (data, isBinary) => {
      try {
        this.onMessage(Buffer.from(data), isBinary);
      } catch (err) {
        // whatever a client sends, the server stays up
        this.hub.log(`frame handling failed: ${err.message}`);
        this.close(1011, 'internal error');
      }
    });
    ws.on('error', () => {});
    ws.on('ping', (data) => { if (!this.withholdPongs && !this.stalled) ws.pong(data); });
    ws.on('close', () => this.hub.timers.clearTimeout(this.expiryTimer));
  }

  // Ends the connection as an expired session does: "session.expired", then close 4002.
  expire() {
    this.hub.timers.clearTimeout(this.expiryTimer);
    this.send('session.expired', {});
    this.close(CLOSE.expired);
  }

  // Expires the connection when its session does (again after each refresh).
  armExpiry() {
    this.hub.timers.clearTimeout(this.expiryTimer);
    const left = Math.ceil((this.session.expires_at - nowMicros()) / 1000);
    if (left > 2 ** 31 - 1) return; // further than a timer reaches: a test session never gets there
    this.expiryTimer = this.hub.timers.setTimeout(() => this.expire(), Math.max(0, left));
    this.expiryTimer?.unref?.();
  }

  stall() {
    this.stalled = true;
    this.ws._socket?.pause();
  }

  resume() {
    this.stalled = false;
    this.ws._socket?.resume();
    const held = this.held;
    this.held = [];
    for (const [bytes, binary] of held) this.sendRaw(bytes, binary);
  }

  // One message in `count` WebSocket fragments, with a ping after the first when asked.
  sendFragmented(bytes, { count = 2, binary = true, pingBetween = false }) {
    const n = Math.max(1, Math.min(count, bytes.length || 1));
    const size = Math.ceil(bytes.length / n);
    for (let i = 0; i < n; i++) {
      const slice = bytes.subarray(i * size, Math.min(bytes.length, (i + 1) * size));
      this.ws.send(slice, { binary, fin: i === n - 1 });
      if (i === 0 && pingBetween) this.ws.ping(Buffer.from('between'));
    }
  }

  describe() {
    return {
      id: this.id, user: this.user, welcomed: this.user !== null, stalled: this.stalled, remote: this.remote,
      received: this.receivedCount,
    };
  }

  send(t, d, r = 0) {
    this.sendRaw(encodeFrame(t, d, r));
  }

  // `scripted`: a push of the scripting side, which goes out even while the session is stalled.
  sendRaw(bytes, binary = true, scripted = false) {
    if (this.stalled && !scripted) {
      this.held.push([bytes, binary]);
      return;
    }
    if (this.ws.readyState !== this.ws.OPEN) return;
    if (this.hub.randomDrop && this.hub.dropHere(this, 'send', peekType(bytes))) return;
    this.ws.send(bytes, { binary });
  }

  close(code, reason) {
    if (this.ws.readyState === this.ws.OPEN) this.ws.close(code, reason);
  }

  sendError(err, r) {
    const body = { code: err.code ?? 'INTERNAL', message: err.message, details: err.details };
    this.send('error', rec.errorBody(body, C), r);
  }

  onMessage(bytes, isBinary) {
    const entry = { index: this.receivedCount++, at: nowMicros(), binary: isBinary, hex: bytes.toString('hex') };
    this.received.push(entry);
    if (this.received.length > MAX_RECORDED) this.received.shift();
    if (this.stalled) return;
    if (!isBinary) {
      this.close(1003, 'binary frames only');
      return;
    }
    let frame;
    try {
      frame = decodeMsgpack(bytes);
    } catch {
      this.close(1007, 'undecodable frame');
      return;
    }
    entry.frame = toTaggedJson(frame);
    if (!frame || typeof frame !== 'object' || typeof frame.t !== 'string') {
      this.close(1007, 'frame without type');
      return;
    }
    const r = Number.isSafeInteger(frame.r) ? frame.r : 0;
    const d = frame.d && typeof frame.d === 'object' ? frame.d : {};
    if (!this.user && frame.t !== 'hello') {
      this.sendError(new ApiError(401, 'UNAUTHORIZED', 'hello first'), r);
      this.close(CLOSE.unauthorized);
      return;
    }
    if (this.hub.randomDrop && this.hub.dropHere(this, 'receive', frame.t)) return;
    const refusal = this.user ? this.hub.takeRefusal(this, r) : null;
    if (refusal) {
      this.sendError(new ApiError(400, refusal.code, refusal.message ?? `refused: ${refusal.code}`, refusal.details), r);
      return;
    }
    const op = ops[frame.t];
    try {
      const kind = RATE_KIND[frame.t];
      const wait = kind ? this.model.takeRate(this.user, kind) : 0;
      if (wait > 0) throw new ApiError(429, 'RATE_LIMITED', 'slow down', { retry_after_ms: wait });
      if (!op) throw new ApiError(400, 'VALIDATION_ERROR', `unknown operation ${frame.t}`, { reason: 'unknown_operation' });
      const pending = op(this, d, r);
      // An operation that asks a peer first answers when it has its answer.
      if (pending instanceof Promise) pending.catch((err) => this.opFailed(frame.t, err, r));
    } catch (err) {
      this.opFailed(frame.t, err, r);
    }
  }

  opFailed(t, err, r) {
    if (!(err instanceof ApiError)) this.hub.log(`op ${t} failed: ${err.stack ?? err}`);
    this.sendError(err instanceof ApiError ? err : new ApiError(500, 'INTERNAL', 'internal error'), r);
  }

  sendUserEvent(ev) {
    if (this.user) this.send('user.event', rec.userEvent(ev, C, this.model));
  }

  ack(r, seq) {
    if (r) this.send('ack', seq === undefined ? {} : { seq }, r);
  }

  welcome(d, r) {
    const m = this.model;
    const userId = this.session.user;
    this.user = userId;
    const now = nowMicros();
    this.send('welcome', {
      user_id: C.id(userId),
      device_id: C.id(this.session.device_id),
      company_id: C.id(m.company.id),
      user_seq_now: m.userSeqNow(userId),
      cell_epoch: m.cellEpoch,
      server_time: now,
      server_version: m.serverVersion,
      refresh_deadline: this.session.refresh_deadline,
      limits: rec.limits(m.limits),
    }, r);
    this.armExpiry();
    // The user's own events the client has not seen yet, or a resync when it claims more.
    const clientSeq = Number.isSafeInteger(d.user_seq) ? d.user_seq : 0;
    const events = m.userStreams.get(userId).events;
    if (clientSeq > events.length || events.length - clientSeq > USER_EVENTS_REPLAY_MAX) {
      this.send('resync.required', { reason: 'user_seq_gone' });
    } else if (clientSeq < events.length) {
      const pending = events.slice(clientSeq);
      for (let i = 0; i < pending.length; i += USER_EVENTS_PER_FRAME) {
        const batch = pending.slice(i, i + USER_EVENTS_PER_FRAME);
        this.send('user.events', {
          events: batch.map((ev) => rec.userEvent(ev, C, m)),
          more: i + USER_EVENTS_PER_FRAME < pending.length,
        });
      }
    }
    // Channel state rows: [channel id, last_seq, last_read_seq, mention_count].
    const rows = [];
    for (const ch of m.channels.values()) {
      const mem = ch.members.get(userId);
      if (mem) rows.push([C.id(ch.id), ch.last_seq, mem.last_read_seq, mem.mention_count]);
    }
    let i = 0;
    do {
      const chunk = rows.slice(i, i + STATE_ROWS_PER_FRAME);
      i += STATE_ROWS_PER_FRAME;
      this.send('channels.state', { channels: chunk, more: i < rows.length });
    } while (i < rows.length);
    this.hub.presenceChanged(userId);
    this.hub.notifyWaiters();
  }
}

// One entry per client operation: (session, payload d, request id r).
const ops = {
  hello(s, d, r) {
    if (s.user) throw new ApiError(409, 'CONFLICT', 'hello already received');
    const min = s.model.minClientVersion;
    if (min && compareVersions(typeof d.client_version === 'string' ? d.client_version : '0', min) < 0) {
      s.sendError(new ApiError(400, 'VALIDATION_ERROR', `client older than ${min}`, { reason: 'client_too_old' }), r);
      s.close(CLOSE.tooOld);
      return;
    }
    if (s.hub.movedUrl) {
      s.sendError(new ApiError(421, 'MOVED', 'the account lives on another server', { url: s.hub.movedUrl }), r);
      s.close(1000);
      return;
    }
    const { state, session } = s.model.sessionState(d.session);
    if (state === 'ok') {
      s.session = session;
      s.welcome(d, r);
      return;
    }
    if (state === 'expired') {
      s.send('session.expired', {}, r);
      s.close(CLOSE.expired);
    } else if (state === 'revoked') {
      s.send('session.revoked', { wipe: session.wipe }, r);
      s.close(CLOSE.revoked);
    } else {
      s.sendError(new ApiError(401, 'UNAUTHORIZED', 'unknown session'), r);
      s.close(CLOSE.unauthorized);
    }
  },

  ping(s, d, r) { s.send('pong', {}, r); },
  pong() {},

  // A token of the test issuer, or an access token of the identity provider given at start.
  async 'auth.refresh'(s, d, r) {
    const token = reqText(d, 'token');
    let owner = s.model.issuerTokens.get(token);
    if (owner === undefined && s.model.userinfoUrl) {
      owner = await userFromUserinfo(s.model, token).catch((err) => {
        if (err instanceof ApiError && err.status >= 500) throw err;
        return undefined;
      });
    }
    if (owner !== s.user) throw new ApiError(401, 'UNAUTHORIZED', 'token not accepted');
    s.session.refresh_deadline = nowMicros() + 12 * 3600 * 1e6;
    s.session.expires_at = s.session.refresh_deadline;
    s.send('auth.refreshed', { refresh_deadline: s.session.refresh_deadline }, r);
    s.armExpiry();
  },

  'channels.warm'(s, d, r) { s.ack(r); },

  'channel.events_since'(s, d, r) {
    const ch = s.model.memberChannel(reqId(d, 'channel'), s.user);
    const seq = reqU64(d, 'seq');
    const max = s.model.limits.events_page_max;
    const limit = Math.max(1, Math.min(optU64(d, 'limit') ?? max, max));
    const { events, more } = s.model.eventsSince(ch, seq, limit);
    // A page ends early when the next event would push the frame past the message limit.
    const out = [];
    let size = 96; // envelope, channel id, flags and headers (about 70 bytes)
    for (const ev of events) {
      const w = rec.channelEvent(ev, C, s.model);
      size += encodeMsgpack(w).length;
      if (size > MAX_MESSAGE && out.length > 0) break;
      out.push(w);
    }
    s.send('channel.events', { channel: C.id(ch.id), events: out, more: more || out.length < events.length }, r);
  },

  'msg.send'(s, d, r) {
    const channel = reqId(d, 'channel');
    const clientMsgId = reqId(d, 'client_msg_id');
    // The acknowledgement names the client's own id and goes out before the channel event.
    s.model.postMessage({
      channel, author: s.user, body: reqText(d, 'body'), thread_root_seq: optU64(d, 'thread_root_seq'),
      attachments: attachmentsFromWire(d.attachments), client_msg_id: clientMsgId,
    }, (message) => s.send('msg.ack', {
      channel: C.id(channel), seq: message.seq, id: C.id(clientMsgId), created_at: message.created_at,
    }, r));
  },

  'msg.edit'(s, d, r) {
    const ev = s.model.editMessage(reqId(d, 'channel'), reqU64(d, 'seq'), s.user, reqText(d, 'body'),
      d.attachments === undefined ? undefined : attachmentsFromWire(d.attachments));
    s.ack(r, ev.seq);
  },

  'msg.delete'(s, d, r) {
    const ev = s.model.deleteMessage(reqId(d, 'channel'), reqU64(d, 'seq'), s.user);
    s.ack(r, ev.seq);
  },

  'reaction.add'(s, d, r) {
    const ev = s.model.react(reqId(d, 'channel'), reqU64(d, 'seq'), s.user, reqText(d, 'emoji'), true);
    s.ack(r, ev?.seq);
  },

  'reaction.remove'(s, d, r) {
    const ev = s.model.react(reqId(d, 'channel'), reqU64(d, 'seq'), s.user, reqText(d, 'emoji'), false);
    s.ack(r, ev?.seq);
  },

  read(s, d, r) {
    need(d.unread === undefined || typeof d.unread === 'boolean', 'unread');
    s.model.markRead(reqId(d, 'channel'), s.user, {
      seq: reqU64(d, 'seq'), thread_root_seq: optU64(d, 'thread_root_seq'), unread: d.unread === true,
    });
    s.ack(r);
  },

  typing(s, d, r) {
    const ch = s.model.memberChannel(reqId(d, 'channel'), s.user);
    const out = { channel: C.id(ch.id), user: C.id(s.user), thread_root_seq: optU64(d, 'thread_root_seq') };
    for (const other of s.hub.sessions.values()) {
      if (other.user && other.user !== s.user && ch.members.has(other.user)) other.send('typing', out);
    }
    s.ack(r);
  },

  'presence.sub'(s, d, r) {
    need(Array.isArray(d.users), 'users');
    const users = d.users.map((u) => { const id = idFromWire(u); need(id, 'users'); return id; });
    need(users.length <= s.model.limits.presence_sub_max, 'users');
    s.presenceSubs = new Set(users);
    const known = users.filter((u) => s.model.users.has(u));
    s.send('presence.list', { users: known.map((u) => rec.presence(s.hub.presenceOf(u), C)) }, r);
  },

  'call.ring'(s, d, r) {
    const ch = s.model.memberChannel(reqId(d, 'channel'), s.user);
    const out = { channel: C.id(ch.id), call_id: C.id(reqId(d, 'call_id')), url: reqText(d, 'url'), from: C.id(s.user) };
    relayToChannel(s, ch, 'call.ring', out);
    s.ack(r);
  },
  'call.answer'(s, d, r) { callUpdate(s, d, r, 'call.answer'); },
  'call.decline'(s, d, r) { callUpdate(s, d, r, 'call.decline'); },
  'call.cancel'(s, d, r) { callUpdate(s, d, r, 'call.cancel'); },
};

// The "t" of an encoded frame, for the record of a random drop ("" when it cannot be read).
function peekType(bytes) {
  try { return decodeMsgpack(bytes)?.t ?? ''; } catch { return ''; }
}

// Dotted numeric versions ("1.2.10" > "1.2.9"); a part that is no number counts as 0.
export function compareVersions(a, b) {
  const pa = a.split(/[.+-]/).map((x) => Number.parseInt(x, 10) || 0);
  const pb = b.split(/[.+-]/).map((x) => Number.parseInt(x, 10) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const diff = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (diff !== 0) return Math.sign(diff);
  }
  return 0;
}

function relayToChannel(s, ch, t, d) {
  for (const other of s.hub.sessions.values()) {
    if (other !== s && other.user && ch.members.has(other.user)) other.send(t, d);
  }
}

function callUpdate(s, d, r, t) {
  const ch = s.model.memberChannel(reqId(d, 'channel'), s.user);
  const reply = d.reply === undefined || d.reply === null ? undefined : reqText(d, 'reply');
  relayToChannel(s, ch, t, { channel: C.id(ch.id), call_id: C.id(reqId(d, 'call_id')), user: C.id(s.user), reply });
  s.ack(r);
}
