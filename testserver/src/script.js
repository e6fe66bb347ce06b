// The scripting side: a small JSON API on its own loopback port through which a test reads what
// the server received and tells it how to misbehave. One entry per route in `routes`.
import { json } from './rest.js';
import { JSONFORM as J, fromTaggedJson, encodeMsgpack, normalizeUuid } from './wire.js';
import * as rec from './records.js';
import { LIMIT_KEYS } from './records.js';
import { FILE_FAULTS } from './files.js';
import { seededRandom } from './session.js';

const WAIT_MAX_MS = 30_000;

class ScriptError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

function bodyJson(body) {
  if (body.length === 0) return {};
  try { return JSON.parse(body.toString('utf8')); } catch { throw new ScriptError(400, 'body is not JSON'); }
}

function waitMs(url) {
  const t = Number(url.searchParams.get('timeout_ms') ?? 10_000);
  return Math.min(Number.isFinite(t) && t >= 0 ? t : 10_000, WAIT_MAX_MS);
}

function userArg(model, v) {
  const u = model.users.get(normalizeUuid(v) ?? '') ?? model.userByEmail(v);
  if (!u) throw new ScriptError(404, `no user ${v}`);
  return u.id;
}

function channelArg(model, v) {
  const id = normalizeUuid(v ?? '');
  if (id && model.channels.has(id)) return id;
  for (const ch of model.channels.values()) if (ch.name === v) return ch.id;
  throw new ScriptError(404, `no channel ${v}`);
}

function session(state, idText) {
  const live = state.live;
  if (idText === 'latest') {
    const all = [...live.sessions.values()];
    if (all.length === 0) throw new ScriptError(404, 'no session');
    return all[all.length - 1];
  }
  const s = live.sessions.get(Number(idText));
  if (!s) throw new ScriptError(404, `no session ${idText}`);
  return s;
}

function requestView(e) {
  return {
    index: e.index, request_id: e.request_id, at: e.at, method: e.method, path: e.path,
    query: queryText(e.path), http_version: e.http_version, headers: e.headers, body_base64: e.body.toString('base64'),
    body_text: e.body.toString('utf8'),
  };
}

// The raw query text of a request target, without the "?" and any fragment (empty when there
// is none).
function queryText(path) {
  const target = path.split('#')[0];
  const i = target.indexOf('?');
  return i < 0 ? '' : target.slice(i + 1);
}

// A recorded request fits the filters of GET "/requests" when its method is the one asked for
// and its path without the query starts with the prefix asked for.
function requestFilter(url) {
  const method = url.searchParams.get('method');
  const prefix = url.searchParams.get('path_prefix');
  return (e) => (method === null || e.method === method)
    && (prefix === null || e.path.split(/[?#]/)[0].startsWith(prefix));
}

// A canned reply as the test describes it; `times` says for how many requests it holds.
function canned(b) {
  const kinds = ['reply', 'rate_limited', 'error', 'html', 'oversized', 'drop', 'stall', 'stall_body'];
  const c = { kind: 'reply', times: 1, ...b };
  if (!kinds.includes(c.kind)) throw new ScriptError(400, `kind must be one of ${kinds.join(', ')}`);
  if (!Number.isInteger(c.times) || c.times < 1) throw new ScriptError(400, 'times must be a positive integer');
  if (c.status !== undefined && !(Number.isInteger(c.status) && c.status >= 100 && c.status <= 599)) {
    throw new ScriptError(400, 'status must be an HTTP status code');
  }
  if (c.method !== undefined && !(typeof c.method === 'string' && /^[A-Z]+$/.test(c.method))) {
    throw new ScriptError(400, 'method is an upper-case HTTP method');
  }
  if (c.retry_after_ms !== undefined && !(Number.isSafeInteger(c.retry_after_ms) && c.retry_after_ms >= 0)) {
    throw new ScriptError(400, 'retry_after_ms is a whole number of milliseconds');
  }
  return c;
}

const routes = [
  ['GET', '/state', (state) => ({ urls: state.urls, sessions: state.live.list(), requests: state.requestCount })],

  // ---- the organisation ----
  ['GET', '/model', ({ model }) => ({
    company: rec.companySummary(model.company, J),
    users: [...model.users.values()].map((u) => ({ id: u.id, email: u.email, display_name: u.display_name, role: u.role })),
    channels: [...model.channels.values()].map((ch) => ({
      id: ch.id, name: ch.name, kind: ch.kind, last_seq: ch.last_seq, messages: ch.messages.size, members: [...ch.members.keys()],
    })),
    limits: model.limits,
  })],
  ['POST', '/model/sessions', ({ model }, b) => {
    const userId = userArg(model, b.user);
    const s = model.createSession(userId, b.lifetime_ms === undefined ? {} : { lifetimeUs: b.lifetime_ms * 1000 });
    return rec.sessionCreated(s, model.company, J);
  }],
  ['POST', '/model/sessions/revoke', ({ model }, b) => {
    if (!model.revokeSession(b.session, b.wipe === true)) throw new ScriptError(404, 'no such session');
    return { revoked: true };
  }],
  ['POST', '/model/issuer-tokens', ({ model }, b) => {
    const userId = userArg(model, b.user);
    if (b.token !== undefined) {
      if (typeof b.token !== 'string' || b.token.length < 8) throw new ScriptError(400, 'token must be text of 8 or more characters');
      model.addIssuerToken(b.token, userId);
      return { token: b.token, user_id: userId };
    }
    return { token: model.mintIssuerToken(userId), user_id: userId };
  }],
  ['POST', '/model/messages', ({ model }, b) => {
    const { message } = model.postMessage({
      channel: channelArg(model, b.channel), author: userArg(model, b.author), body: String(b.body ?? ''),
      thread_root_seq: b.thread_root_seq, attachments: b.attachments ?? [],
    });
    return rec.message(message, J);
  }],
  ['POST', '/model/members', ({ model }, b) => {
    const ev = model.joinChannel(channelArg(model, b.channel), userArg(model, b.user), { role: b.role ?? 'member' });
    return { seq: ev.seq };
  }],
  ['POST', '/model/members/remove', ({ model }, b) => {
    const ev = model.leaveChannel(channelArg(model, b.channel), userArg(model, b.user), b.by === undefined ? undefined : userArg(model, b.by));
    return { seq: ev.seq };
  }],
  ['POST', '/model/channels/update', ({ model }, b) => {
    const { channel: ch, by, ...changes } = b;
    const id = channelArg(model, ch);
    const ev = model.updateChannel(id, changes, by === undefined ? undefined : userArg(model, by));
    return { seq: ev.seq };
  }],
  ['POST', '/model/min-client-version', ({ model }, b) => {
    if (b.version !== null && typeof b.version !== 'string') throw new ScriptError(400, 'version is text or null');
    model.minClientVersion = b.version;
    return { version: model.minClientVersion };
  }],
  ['POST', '/model/sessions/expire', ({ model }, b) => {
    if (!model.expireSession(b.session)) throw new ScriptError(404, 'no such session');
    return { expired: true };
  }],
  // {epoch, reconnect?}: later welcomes carry the new cell_epoch; reconnect closes the open sessions
  // (1012) so that they come back to it.
  ['POST', '/model/cell-epoch', (state, b) => {
    if (!Number.isSafeInteger(b.epoch) || b.epoch < 0) throw new ScriptError(400, 'epoch is an unsigned integer');
    state.model.cellEpoch = b.epoch;
    if (b.reconnect === true) for (const s of state.live.sessions.values()) s.close(1012, 'moved to another cell');
    return { epoch: b.epoch };
  }],
  // {channel, through}: the log and messages up to through are gone; a catch-up from before them
  // is answered RESYNC_REQUIRED.
  ['POST', '/model/prune', ({ model }, b) => {
    const ch = model.channel(channelArg(model, b.channel));
    if (!Number.isSafeInteger(b.through) || b.through < 0) throw new ScriptError(400, 'through is a seq');
    return { pruned_through: model.pruneChannel(ch, b.through) };
  }],
  // The server's own record of a channel, for comparison with a client's store.
  ['GET', '/model/channels/:id/record', ({ model }, b, url, id) => {
    const ch = model.channel(channelArg(model, decodeURIComponent(id)));
    return {
      channel: ch.id, last_seq: ch.last_seq, pruned_through: ch.pruned_through,
      events: ch.events.map((ev) => ({ seq: ev.seq, kind: ev.kind, actor: ev.actor, msg_seq: ev.data.msg_seq ?? ev.data.message?.seq })),
      messages: [...ch.messages.values()].map((m) => ({
        seq: m.seq, client_msg_id: m.client_msg_id ?? null, author: m.author_id, body: m.body, thread_root_seq: m.thread_root_seq ?? null,
      })),
    };
  }],
  ['POST', '/model/pins', ({ model }, b) => {
    const by = userArg(model, b.by);
    const ev = model.pin(channelArg(model, b.channel), b.seq, by, b.pinned !== false);
    return { seq: ev?.seq ?? null };
  }],
  // {user, away}: the user shows as away while connected (false: active again).
  ['POST', '/model/presence', ({ model }, b) => {
    model.setAway(userArg(model, b.user), b.away === true);
    return { away: b.away === true };
  }],
  ['POST', '/model/userinfo', ({ model }, b) => {
    if (b.url !== null && (typeof b.url !== 'string' || !/^https?:\/\//.test(b.url))) throw new ScriptError(400, 'url is an http(s) URL or null');
    model.userinfoUrl = b.url;
    return { url: b.url };
  }],
  // {kind: messages | thread, mode: empty | repeat, channel?, times?}: the next page(s) do not
  // advance: "empty" holds nothing but says more follow; "repeat" ignores the cursor.
  ['POST', '/rest/stuck-page', ({ model }, b) => {
    const f = { times: 1, mode: 'repeat', ...b };
    if (!['messages', 'thread'].includes(f.kind)) throw new ScriptError(400, 'kind is messages or thread');
    if (!['empty', 'repeat'].includes(f.mode)) throw new ScriptError(400, 'mode is empty or repeat');
    if (!Number.isInteger(f.times) || f.times < 1) throw new ScriptError(400, 'times must be a positive integer');
    if (f.channel !== undefined) f.channel = channelArg(model, f.channel);
    model.pageFaults.push(f);
    return { queued: model.pageFaults.length };
  }],
  ['POST', '/files/next', ({ model }, b) => {
    const f = { times: 1, ...b };
    if (!FILE_FAULTS.includes(f.kind)) throw new ScriptError(400, `kind must be one of ${FILE_FAULTS.join(', ')}`);
    if (!Number.isInteger(f.times) || f.times < 1) throw new ScriptError(400, 'times must be a positive integer');
    if (f.node_id !== undefined) f.node_id = normalizeUuid(f.node_id);
    model.fileFaults.push(f);
    return { queued: model.fileFaults.length };
  }],
  // {user, role}: the person's role in the organisation (owner, admin, member or guest).
  ['POST', '/model/users/role', ({ model }, b) => {
    if (!['owner', 'admin', 'member', 'guest'].includes(b.role)) throw new ScriptError(400, 'role is owner, admin, member or guest');
    const u = model.users.get(userArg(model, b.user));
    u.role = b.role;
    return { user: u.id, role: u.role };
  }],
  // Presses of card buttons as the REST API received them, oldest first.
  ['GET', '/model/card-actions', ({ model }) => ({
    actions: model.cardActions.map((a) => ({ ...a, at: J.ts(a.at) })),
  })],
  ['DELETE', '/model/card-actions', ({ model }) => { model.cardActions.length = 0; return { cleared: true }; }],
  ['POST', '/model/limits', ({ model }, b) => {
    for (const k of Object.keys(b)) if (!LIMIT_KEYS.includes(k)) throw new ScriptError(400, `unknown limit ${k}`);
    Object.assign(model.limits, b);
    return model.limits;
  }],

  // ---- requests as received on the main port ----
  ['GET', '/requests', (state, b, url) => {
    const since = Number(url.searchParams.get('since') ?? 0);
    const fits = requestFilter(url);
    return { requests: state.requests.filter((e) => e.index >= since && fits(e)).map(requestView) };
  }],
  ['GET', '/requests/wait', async (state, b, url) => {
    const count = Number(url.searchParams.get('count') ?? 1);
    const ok = state.requestCount >= count || await new Promise((resolve) => {
      const w = { count, resolve, timer: setTimeout(() => { state.requestWaiters = state.requestWaiters.filter((x) => x !== w); resolve(false); }, waitMs(url)) };
      state.requestWaiters.push(w);
    });
    return { ok, requests: state.requestCount };
  }],
  ['DELETE', '/requests', (state) => { state.requests.length = 0; return { cleared: true, next_index: state.requestCount }; }],

  // ---- scripted REST replies ----
  ['POST', '/rest/next', (state, b) => {
    const list = Array.isArray(b) ? b : [b];
    for (const c of list) state.canned.push(canned(c));
    return { queued: state.canned.length };
  }],
  ['DELETE', '/rest/next', (state) => { state.canned.length = 0; return { queued: 0 }; }],
  ['POST', '/rest/release', (state) => {
    const n = state.stalled.size;
    for (const res of state.stalled) res.destroy();
    return { released: n };
  }],

  // ---- scripted upgrade answers: {kind: "refuse", status, body} or {kind: "drop"} ----
  ['POST', '/ws/next', (state, b) => {
    const c = { kind: 'refuse', times: 1, ...b };
    const kinds = ['refuse', 'drop', 'bad_accept', 'oversized_head', 'slow_head'];
    if (!kinds.includes(c.kind)) throw new ScriptError(400, `kind must be one of ${kinds.join(', ')}`);
    if (c.status !== undefined && !(Number.isInteger(c.status) && c.status >= 100 && c.status <= 599)) {
      throw new ScriptError(400, 'status must be an HTTP status code');
    }
    state.upgradeCanned.push(c);
    return { queued: state.upgradeCanned.length };
  }],

  // ---- live sessions ----
  ['GET', '/ws/sessions', async (state, b, url) => {
    const count = url.searchParams.get('wait_count');
    let ok = true;
    if (count !== null) ok = await state.live.waitFor(Number(count), url.searchParams.get('welcomed') === '1', waitMs(url));
    return { ok, sessions: state.live.list() };
  }],
  ['GET', '/ws/sessions/:id/frames', (state, b, url, id) => {
    const since = Number(url.searchParams.get('since') ?? 0);
    return { frames: session(state, id).received.filter((f) => f.index >= since) };
  }],
  // Sends bytes as they are: {hex} or {base64}, or {frame} in tagged JSON encoded to MessagePack;
  // {text: true} sends a text frame instead of a binary one.
  ['POST', '/ws/sessions/:id/send', (state, b, url, id) => {
    const s = session(state, id);
    const list = Array.isArray(b) ? b : [b];
    for (const m of list) {
      let bytes;
      if (typeof m.hex === 'string') bytes = Buffer.from(m.hex, 'hex');
      else if (typeof m.base64 === 'string') bytes = Buffer.from(m.base64, 'base64');
      else if (m.frame !== undefined) bytes = encodeMsgpack(fromTaggedJson(m.frame));
      else throw new ScriptError(400, 'give hex, base64 or frame');
      if (m.fragments !== undefined) s.sendFragmented(bytes, { count: m.fragments, binary: m.text !== true, pingBetween: m.ping_between === true });
      else s.sendRaw(bytes, m.text !== true, true);
    }
    return { sent: list.length };
  }],
  // {code: null} sends a close frame without a status code (and so without a reason).
  ['POST', '/ws/sessions/:id/close', (state, b, url, id) => {
    const s = session(state, id);
    if (b.code === null) {
      s.ws.close();
      return { closed: null };
    }
    const code = b.code ?? 1000;
    s.ws.close(code, b.reason ?? '');
    return { closed: code };
  }],
  ['POST', '/ws/sessions/:id/drop', (state, b, url, id) => {
    session(state, id).ws.terminate();
    return { dropped: true };
  }],
  // Stops reading from the connection: nothing more is answered, and TCP pushes back.
  // Stops all traffic of the session: nothing is read (TCP pushes back) and what the server would
  // send is held until resume.
  ['POST', '/ws/sessions/:id/stall', (state, b, url, id) => {
    session(state, id).stall();
    return { stalled: true };
  }],
  ['POST', '/ws/sessions/:id/resume', (state, b, url, id) => {
    const s = session(state, id);
    const held = s.held.length;
    s.resume();
    return { stalled: false, released: held };
  }],
  ['POST', '/ws/sessions/:id/ping', (state, b, url, id) => {
    const s = session(state, id);
    const r = b.r ?? (s.nextPingR = (s.nextPingR ?? 0x7fff0000) + 1);
    s.send('ping', {}, r);
    return { r };
  }],
  ['POST', '/ws/sessions/:id/moved', (state, b, url, id) => {
    if (typeof b.url !== 'string') throw new ScriptError(400, 'url required');
    session(state, id).send('moved', { url: b.url });
    return { moved: b.url };
  }],
  // {withhold}: WebSocket pings of the client go unanswered (or are answered again).
  ['POST', '/ws/sessions/:id/pongs', (state, b, url, id) => {
    session(state, id).withholdPongs = b.withhold === true;
    return { withhold: b.withhold === true };
  }],
  ['POST', '/ws/pongs', (state, b) => {
    state.live.withholdPongs = b.withhold === true;
    return { withhold: b.withhold === true };
  }],
  ['POST', '/ws/moved', (state, b) => {
    if (b.url !== null && typeof b.url !== 'string') throw new ScriptError(400, 'url is text or null');
    state.live.movedUrl = b.url;
    return { url: b.url };
  }],
  // {r, code, message?, details?, session?, times?}: the operation with request id r is refused
  // with that error and not carried out.
  ['POST', '/ws/refuse', (state, b) => {
    if (!Number.isSafeInteger(b.r) || b.r <= 0) throw new ScriptError(400, 'r is a request id');
    if (typeof b.code !== 'string') throw new ScriptError(400, 'code required');
    const f = { times: 1, ...b, details: b.details === undefined ? undefined : detailsFromJson(b.details) };
    if (f.session !== undefined) f.session = session(state, String(f.session)).id;
    state.live.refusals.push(f);
    return { queued: state.live.refusals.length };
  }],
  ['POST', '/faults/random-drop', (state, b) => {
    if (!Number.isInteger(b.seed)) throw new ScriptError(400, 'seed is an integer');
    if (typeof b.probability !== 'number' || b.probability < 0 || b.probability > 1) throw new ScriptError(400, 'probability is from 0 to 1');
    state.live.randomDrop = { seed: b.seed, probability: b.probability, next: seededRandom(b.seed), drops: [] };
    return { seed: b.seed, probability: b.probability };
  }],
  ['GET', '/faults/random-drop', (state) => {
    const rd = state.live.randomDrop;
    return rd ? { seed: rd.seed, probability: rd.probability, drops: rd.drops } : { drops: [] };
  }],
  ['DELETE', '/faults/random-drop', (state) => {
    const drops = state.live.randomDrop?.drops ?? [];
    state.live.randomDrop = null;
    return { drops };
  }],
].map(([method, path, fn]) => ({
  method,
  re: new RegExp(`^${path.replace(':id', '([^/]+)')}$`),
  fn,
}));

// Error details as JSON: a channel is an id text, the rest stands as given.
function detailsFromJson(d) {
  if (!d || typeof d !== 'object') throw new ScriptError(400, 'details is an object');
  const out = { ...d };
  if (d.channel !== undefined) out.channel = normalizeUuid(d.channel);
  return out;
}

export async function scriptRoutes(state, method, url, body) {
  for (const r of routes) {
    const m = r.re.exec(url.pathname);
    if (!m || r.method !== method) continue;
    const out = await r.fn(state, bodyJson(body), url, ...m.slice(1));
    return json(200, out);
  }
  throw new ScriptError(404, `no route ${method} ${url.pathname}`);
}
