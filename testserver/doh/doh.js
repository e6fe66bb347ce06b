// DNS over HTTPS (RFC 8484, POST) in front of a UDP name server, for tests on loopback only.
//
//   node doh/doh.js --upstream 127.0.0.1:5353 [--tls <folder with server.pem, server-key.pem>]
//
// Prints one line {"port": N} once listening and exits when stdin closes. Besides forwarding
// at /dns-query it can misbehave on request, so clients' error paths meet a real HTTP peer:
//   /raw/<hex>      answers exactly those bytes as the DNS reply
//   /status/<code>  answers that status with an empty body
//   /large/<n>      answers n bytes (a reply header with id 0, then zeros)
import dgram from 'node:dgram';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MESSAGE_TYPE = 'application/dns-message';
const MAX_QUERY = 65535;
const UPSTREAM_TIMEOUT_MS = 2000;

// One question over UDP; resolves with the reply whose id matches, or null after the timeout.
export function forward(upstream, query, timeoutMs = UPSTREAM_TIMEOUT_MS) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket(upstream.host.includes(':') ? 'udp6' : 'udp4');
    const done = (reply) => {
      clearTimeout(timer);
      socket.close();
      resolve(reply);
    };
    const timer = setTimeout(() => done(null), timeoutMs);
    socket.on('error', () => done(null));
    socket.on('message', (msg, rinfo) => {
      if (rinfo.port !== upstream.port || msg.length < 2 || msg.readUInt16BE(0) !== query.readUInt16BE(0)) return;
      done(msg);
    });
    socket.send(query, upstream.port, upstream.host);
  });
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        reject(new Error('query too large'));
        req.destroy();
      } else {
        chunks.push(c);
      }
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function answer(res, status, body = Buffer.alloc(0)) {
  res.writeHead(status, { 'content-type': MESSAGE_TYPE, 'content-length': body.length });
  res.end(body);
}

export function handler(upstream) {
  return async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname.startsWith('/status/')) return answer(res, Number(url.pathname.slice(8)) || 500);
    if (url.pathname.startsWith('/large/')) {
      const body = Buffer.alloc(Number(url.pathname.slice(7)) || 0);
      if (body.length >= 4) body.writeUInt16BE(0x8180, 2);
      return answer(res, 200, body);
    }
    if (url.pathname.startsWith('/raw/')) return answer(res, 200, Buffer.from(url.pathname.slice(5), 'hex'));
    if (url.pathname !== '/dns-query') return answer(res, 404);
    if (req.method !== 'POST' || req.headers['content-type'] !== MESSAGE_TYPE) return answer(res, 415);
    let query;
    try {
      query = await readBody(req, MAX_QUERY);
    } catch {
      return answer(res, 413);
    }
    if (query.length < 12) return answer(res, 400);
    const reply = await forward(upstream, query);
    return reply ? answer(res, 200, reply) : answer(res, 504);
  };
}

// Listens on an ephemeral loopback port; resolves with the server once it listens.
export function startDoh({ upstream, tlsDir }) {
  const onRequest = handler(upstream);
  const server = tlsDir
    ? https.createServer({
        cert: fs.readFileSync(path.join(tlsDir, 'server.pem')),
        key: fs.readFileSync(path.join(tlsDir, 'server-key.pem')),
      }, onRequest)
    : http.createServer(onRequest);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export function parseUpstream(text) {
  const colon = text.lastIndexOf(':');
  return { host: text.slice(0, colon).replace(/^\[|\]$/g, ''), port: Number(text.slice(colon + 1)) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const upstream = parseUpstream(value('--upstream') ?? '127.0.0.1:53');
  const server = await startDoh({ upstream, tlsDir: value('--tls') });
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
