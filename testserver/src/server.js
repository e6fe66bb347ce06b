// The test chat server: the main port (REST under "/api/v1" and the live session at "/v1/ws",
// plain or TLS) and the scripting port (plain HTTP, JSON) through which tests steer it. Both
// listen on 127.0.0.1 only. `startServer` gives the URLs and a `close` that ends every
// connection.
import http from 'node:http';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { handleApi, handlePicture, json, errorReply } from './rest.js';
import { LiveHub } from './session.js';
import { Org } from './model.js';
import { seed } from './seed.js';
import { scriptRoutes } from './script.js';
import { handleDriveUpload } from './files.js';

const HOST = '127.0.0.1';
const MAX_BODY = 32 * 1024 * 1024;
const MAX_RECORDED = 20_000;

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) { reject(new Error('body too large')); req.destroy(); return; }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Keeps track of open sockets so that `close` ends keep-alive and stalled connections too.
function trackSockets(server) {
  const sockets = new Set();
  const track = (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); };
  server.on('connection', track);
  server.on('secureConnection', track);
  return sockets;
}

export async function startServer({
  port = 0, scriptPort = 0, tlsDir, seedName = 'small', issuerTokens = [], trustedIssuers = [], userinfoUrl, timers, log = () => {},
} = {}) {
  const model = new Org();
  seed(model, seedName);
  for (const { token, user } of issuerTokens) {
    const u = model.users.get(user) ?? model.userByEmail(user);
    if (!u) throw new Error(`issuer token for unknown user ${user}`);
    model.addIssuerToken(token, u.id);
  }
  for (const i of trustedIssuers) model.trustedIssuers.add(i);
  if (userinfoUrl !== undefined) model.userinfoUrl = userinfoUrl;

  const live = new LiveHub(model, log, timers);
  const state = {
    model, live, log,
    requests: [], // the requests on the main port, as received (the newest MAX_RECORDED)
    requestCount: 0,
    requestWaiters: [],
    canned: [], // scripted replies for the next REST requests
    upgradeCanned: [], // scripted answers for the next upgrade requests
    stalled: new Set(), // responses held open by a "stall" reply
    nextRequestId: 1,
  };

  const tls = tlsDir !== undefined;
  const main = tls
    ? https.createServer({ cert: readFileSync(join(tlsDir, 'server.pem')), key: readFileSync(join(tlsDir, 'server-key.pem')) })
    : http.createServer();
  const mainSockets = trackSockets(main);
  main.keepAliveTimeout = 90_000;

  main.on('request', (req, res) => {
    serveMain(req, res).catch((err) => {
      // whatever a request holds, the server stays up
      log(`request handling failed: ${err.message}`);
      res.destroy();
    });
  });

  async function serveMain(req, res) {
    let body;
    try {
      body = await readBody(req);
    } catch {
      return;
    }
    const entry = record(state, req, body);
    const canned = takeCanned(state.canned, req.url, req.method);
    if (canned) {
      replyCanned(state, canned, req, res, entry.request_id);
      return;
    }
    let out;
    const upload = /^\/drive\/upload\/([0-9a-f-]{36})$/.exec(req.url);
    if (req.url === '/api/v1' || req.url.startsWith('/api/v1/') || req.url.startsWith('/api/v1?')) {
      out = await handleApi(model, {
        method: req.method, path: req.url.slice('/api/v1'.length) || '/', headers: req.headers, body, requestId: entry.request_id,
        base: urls.base,
      });
    } else if (upload) {
      try {
        out = json(200, handleDriveUpload(model, { method: req.method, id: upload[1], headers: req.headers, body }));
      } catch (err) {
        out = errorReply(err.status ?? 500, { code: err.code ?? 'INTERNAL', message: err.message, details: err.details }, entry.request_id);
      }
    } else if (/^\/(avatars|logos)\/[^/?]+$/.test(req.url.split('?')[0])) {
      out = handlePicture(model, { method: req.method, headers: req.headers, requestId: entry.request_id });
    } else {
      out = errorReply(404, { code: 'NOT_FOUND', message: 'no such endpoint' }, entry.request_id);
    }
    if (out.stream) {
      out.stream(req, res, entry.request_id);
      return;
    }
    res.writeHead(out.status, { ...out.headers, 'x-request-id': entry.request_id });
    res.end(out.body);
  }

  main.on('upgrade', (req, socket, head) => {
    record(state, req, Buffer.alloc(0));
    socket.on('error', () => {});
    const path = req.url.split('?')[0];
    const canned = takeCanned(state.upgradeCanned, req.url);
    if (canned?.kind === 'drop') { socket.destroy(); return; }
    if (canned && canned.kind !== 'refuse') {
      if (path !== '/v1/ws') { socket.destroy(); return; }
      live.handleUpgrade(req, socket, head, canned);
      return;
    }
    if (canned) {
      const status = canned.status ?? 503;
      const text = canned.body ?? '';
      socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Status'}\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`);
      return;
    }
    if (path !== '/v1/ws') {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    live.handleUpgrade(req, socket, head);
  });

  const script = http.createServer(async (req, res) => {
    let body;
    try { body = await readBody(req); } catch { return; }
    let out;
    try {
      out = await scriptRoutes(state, req.method, new URL(`http://${HOST}${req.url}`), body);
    } catch (err) {
      const status = Number.isInteger(err.status) && err.status >= 400 && err.status < 600 ? err.status : 500;
      out = json(status, { error: err.message });
    }
    res.writeHead(out.status, out.headers);
    res.end(out.body);
  });
  const scriptSockets = trackSockets(script);

  const mainPort = await listen(main, port);
  const sPort = await listen(script, scriptPort);
  const scheme = tls ? 'https' : 'http';
  const urls = {
    base: `${scheme}://${HOST}:${mainPort}`,
    api: `${scheme}://${HOST}:${mainPort}/api/v1`,
    ws: `${tls ? 'wss' : 'ws'}://${HOST}:${mainPort}/v1/ws`,
    script: `http://${HOST}:${sPort}`,
  };
  state.urls = urls;

  let closed = false;
  async function close() {
    if (closed) return;
    closed = true;
    live.closeAll();
    for (const res of state.stalled) res.destroy();
    for (const w of state.requestWaiters) { clearTimeout(w.timer); w.resolve(false); }
    for (const s of [...mainSockets, ...scriptSockets]) s.destroy();
    await Promise.all([new Promise((r) => main.close(r)), new Promise((r) => script.close(r))]);
  }

  return { urls, model, state, close };
}

function record(state, req, body) {
  const headers = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  const entry = {
    index: state.requestCount,
    request_id: `req-${state.nextRequestId++}`,
    at: Date.now() * 1000,
    method: req.method,
    path: req.url,
    http_version: req.httpVersion,
    headers,
    body,
  };
  state.requests.push(entry);
  state.requestCount += 1;
  // A long demo run keeps only the newest requests; indexes go on counting.
  if (state.requests.length > MAX_RECORDED) state.requests.splice(0, state.requests.length - MAX_RECORDED);
  for (const w of [...state.requestWaiters]) {
    if (state.requestCount >= w.count) {
      clearTimeout(w.timer);
      state.requestWaiters = state.requestWaiters.filter((x) => x !== w);
      w.resolve(true);
    }
  }
  return entry;
}

// The first scripted reply that fits the request: its path prefix (the raw path) and method, when
// it names them.
function takeCanned(queue, path, method) {
  const i = queue.findIndex((c) => (!c.path_prefix || path.startsWith(c.path_prefix)) && (!c.method || c.method === method));
  if (i < 0) return null;
  const c = queue[i];
  c.times -= 1;
  if (c.times <= 0) queue.splice(i, 1);
  return c;
}

// Answers one request with a scripted reply.
function replyCanned(state, c, req, res, requestId) {
  switch (c.kind) {
    case 'drop':
      req.socket.destroy();
      return;
    case 'stall':
      state.stalled.add(res);
      res.on('close', () => state.stalled.delete(res));
      return;
    case 'stall_body': {
      // The head and the first bytes of a body that never ends, held open like `stall`.
      const start = Buffer.from(c.body ?? 'part');
      res.writeHead(c.status ?? 200, { 'content-type': 'application/octet-stream', 'content-length': start.length + 1000, ...c.headers });
      res.write(start);
      state.stalled.add(res);
      res.on('close', () => state.stalled.delete(res));
      return;
    }
    case 'rate_limited': {
      const details = c.retry_after_ms === undefined ? undefined : { retry_after_ms: c.retry_after_ms };
      const out = errorReply(c.status ?? 429, { code: 'RATE_LIMITED', message: 'slow down', details }, requestId);
      // Retry-After says the same in whole seconds, rounded up, as HTTP has it.
      const retryAfter = c.retry_after_ms === undefined ? {} : { 'retry-after': String(Math.ceil(c.retry_after_ms / 1000)) };
      res.writeHead(out.status, { ...out.headers, 'x-request-id': requestId, ...retryAfter, ...c.headers });
      res.end(out.body);
      return;
    }
    case 'error': {
      const out = errorReply(c.status ?? 500, { code: c.code ?? 'INTERNAL', message: c.message ?? 'scripted failure', details: c.details }, requestId);
      res.writeHead(out.status, { ...out.headers, 'x-request-id': requestId, ...c.headers });
      res.end(out.body);
      return;
    }
    case 'html': {
      const page = '<!DOCTYPE html><html><head><title>Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>';
      res.writeHead(c.status ?? 502, { 'content-type': 'text/html; charset=utf-8', 'x-request-id': requestId, ...c.headers });
      res.end(page);
      return;
    }
    case 'oversized': {
      // A JSON text of exactly `size` bytes: {"pad":"xxx…"}, written in pieces.
      const size = Math.max(c.size ?? 16 * 1024 * 1024 + 1, 11);
      res.writeHead(c.status ?? 200, { 'content-type': 'application/json', 'content-length': size, 'x-request-id': requestId, ...c.headers });
      res.write('{"pad":"');
      let left = size - 10;
      const chunk = Buffer.alloc(64 * 1024, 'x');
      const pump = () => {
        while (left > 0) {
          const n = Math.min(left, chunk.length);
          left -= n;
          if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) { res.once('drain', pump); return; }
        }
        res.end('"}');
      };
      pump();
      return;
    }
    default: {
      const body = c.body_base64 !== undefined ? Buffer.from(c.body_base64, 'base64')
        : c.json !== undefined ? Buffer.from(JSON.stringify(c.json)) : Buffer.from(c.body ?? '');
      const headers = { ...(c.json !== undefined ? { 'content-type': 'application/json' } : {}), 'x-request-id': requestId, ...c.headers };
      res.writeHead(c.status ?? 200, headers);
      res.end(body);
    }
  }
}
