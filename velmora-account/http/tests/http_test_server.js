// Loopback peer for the HTTP client tests: plain HTTP, HTTPS with the test CA's server
// certificate, HTTPS with a certificate for another name, and a TCP port that accepts and
// never answers. Prints one JSON line with the ports, exits when stdin closes.
// Usage: node http_test_server.js CERT_DIR
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const path = require('path');

const dir = process.argv[2];
let nextConnection = 0;
const counts = {};

function handler(name) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => route(name, req, res, Buffer.concat(chunks)));
  };
}

function route(name, req, res, body) {
  if (req.socket.dropNext) {
    // Armed by /arm-drop: the next request on this connection gets no reply at all.
    req.socket.destroy();
    return;
  }
  const url = new URL(req.url, 'http://x');
  const q = (k, d) => (url.searchParams.has(k) ? url.searchParams.get(k) : d);
  const n = Number(q('n', '0'));
  switch (url.pathname) {
    case '/echo': {
      const out = JSON.stringify({
        method: req.method,
        target: req.url,
        headers: req.rawHeaders,
        body: body.toString('base64'),
        conn: req.socket.connId,
        alpn: req.socket.alpnProtocol || null,
      });
      res.writeHead(200, {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(out)});
      res.end(out);
      return;
    }
    case '/conns':
      res.end(JSON.stringify({connections: counts[name] || 0}));
      return;
    case '/bytes': {
      const data = Buffer.alloc(n, 'x');
      const status = Number(q('status', '200'));
      if (q('chunked', '0') === '1') {
        res.writeHead(status, {'Content-Type': 'application/octet-stream'});
        for (let i = 0; i < n; i += 5000) res.write(data.subarray(i, Math.min(n, i + 5000)));
        res.end();
      } else {
        res.writeHead(status, {'Content-Type': 'application/octet-stream', 'Content-Length': n});
        res.end(data);
      }
      return;
    }
    case '/status':
      res.writeHead(Number(q('code', '200')));
      res.end();
      return;
    case '/html': {
      const page = '<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>';
      res.writeHead(502, {'Content-Type': 'text/html; charset=utf-8'});
      res.end(page);
      return;
    }
    case '/stall':
      return;  // never answers
    case '/head-stall':
      // The head and n bytes of an announced longer body, then nothing.
      res.writeHead(200, {'Content-Length': n + 1000});
      res.write(Buffer.alloc(n, 'x'));
      return;
    case '/drip': {
      // `chunks` pieces of 10 bytes, one every `ms` milliseconds.
      const total = Number(q('chunks', '5'));
      const ms = Number(q('ms', '50'));
      res.writeHead(200, {'Content-Type': 'application/octet-stream'});
      let sent = 0;
      const timer = setInterval(() => {
        res.write(Buffer.alloc(10, 'd'));
        if (++sent === total) {
          clearInterval(timer);
          res.end();
        }
      }, ms);
      return;
    }
    case '/partial': {
      // Announces `announce` bytes, sends `send`, then drops the connection.
      res.writeHead(200, {'Content-Length': Number(q('announce', '100'))});
      res.write(Buffer.alloc(Number(q('send', '50')), 'p'), () => req.socket.destroy());
      return;
    }
    case '/early':
      // An interim 103 before the real reply.
      res.writeEarlyHints({link: '</style.css>; rel=preload; as=style'}, () => {
        res.writeHead(200, {'Content-Length': 5});
        res.end('final');
      });
      return;
    case '/close':
      res.writeHead(200, {'Connection': 'close', 'Content-Length': 2});
      res.end('ok');
      return;
    case '/arm-drop':
      req.socket.dropNext = true;
      res.writeHead(200, {'Content-Length': 2});
      res.end('ok');
      return;
    case '/end-after':
      // Answers as if the connection stays open, then closes it: a pooled connection the
      // server has dropped.
      res.writeHead(200, {'Content-Length': 2});
      res.end('ok', () => req.socket.end());
      return;
    default:
      res.writeHead(404);
      res.end('not found');
  }
}

function track(name, server) {
  server.on('connection', (socket) => {
    socket.connId = ++nextConnection;
    counts[name] = (counts[name] || 0) + 1;
  });
  // Kept-alive connections stay open as long as the longest test needs.
  server.keepAliveTimeout = 60000;
  return server;
}

function tls(cert) {
  return {
    cert: fs.readFileSync(path.join(dir, cert + '.pem')),
    key: fs.readFileSync(path.join(dir, cert + '-key.pem')),
    ALPNProtocols: ['http/1.1'],
  };
}

const servers = {
  http: track('http', http.createServer(handler('http'))),
  https: track('https', https.createServer(tls('server'), handler('https'))),
  wrong: track('wrong', https.createServer(tls('wrong'), handler('wrong'))),
  silent: net.createServer((socket) => socket.on('error', () => {})),
};
for (const s of [servers.https, servers.wrong]) {
  // The request's socket is the TLS socket, not the TCP one counted above.
  s.on('secureConnection', (socket) => {
    socket.connId = ++nextConnection;
  });
}

const ports = {};
let pending = Object.keys(servers).length;
for (const [name, server] of Object.entries(servers)) {
  server.listen(0, '127.0.0.1', () => {
    ports[name] = server.address().port;
    if (--pending === 0) process.stdout.write(JSON.stringify(ports) + '\n');
  });
}
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
