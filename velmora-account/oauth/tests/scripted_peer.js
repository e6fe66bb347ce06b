// A scripted HTTP peer on loopback for the sign-in tests: each path answers from a queue of
// replies the test sets, and every request is logged for the test to read back.
//   POST /_script {"path": "/token", "replies": [{"status": 400, "body": {...}|"text"}]}
//   GET  /_log    -> [{"method", "path", "headers", "body"}] (then cleared)
// A reply with "hold": true is sent only once POST /_release {"path"} asks for it; GET /_held
// lists the paths of the replies held meanwhile.
// A path with an empty queue answers 404. Prints {"port": N}; exits when stdin closes.
import http from 'node:http';

const queues = new Map();
let log = [];
const held = [];

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const path = req.url.split('?')[0];
    if (req.method === 'POST' && path === '/_script') {
      const ask = JSON.parse(body);
      queues.set(ask.path, (queues.get(ask.path) || []).concat(ask.replies));
      res.writeHead(200).end('{}');
      return;
    }
    if (req.method === 'POST' && path === '/_release') {
      const ask = JSON.parse(body);
      for (let i = held.length - 1; i >= 0; --i) {
        if (held[i].path === ask.path) held.splice(i, 1)[0].send();
      }
      res.writeHead(200).end('{}');
      return;
    }
    if (req.method === 'GET' && path === '/_held') {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(held.map((h) => h.path)));
      return;
    }
    if (req.method === 'GET' && path === '/_log') {
      const out = JSON.stringify(log);
      log = [];
      res.writeHead(200, { 'content-type': 'application/json' }).end(out);
      return;
    }
    log.push({ method: req.method, path: req.url, headers: req.headers, body });
    const next = (queues.get(path) || []).shift();
    if (!next) {
      res.writeHead(404).end();
      return;
    }
    const text = typeof next.body === 'string' ? next.body : JSON.stringify(next.body);
    const send = () => res.writeHead(next.status, { 'content-type': 'application/json' }).end(text);
    if (next.hold) held.push({ path, send });
    else send();
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
