// The locate document of an account service, for tests on loopback only.
//
//   node locate/locate.js [--tls <folder with server.pem, server-key.pem>] [--entries JSON]
//
// JSON maps an e-mail address to what GET /.well-known/velmora/locate?email=<it> answers:
// {"status": 200, "body": "<text>"} or {"status": 200, "large": <bytes>}; other addresses get
// 404. GET /requests lists what was asked so far ({email, accept} each). Prints one line
// {"port": N} once listening and exits when stdin closes.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function startLocate({ tlsDir, entries = {} }) {
  const requests = [];
  const onRequest = (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/requests') {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify(requests));
    }
    if (url.pathname !== '/.well-known/velmora/locate' || req.method !== 'GET') {
      res.writeHead(404);
      return res.end();
    }
    const email = url.searchParams.get('email');
    requests.push({ email, accept: req.headers.accept ?? null, query: url.search });
    const entry = entries[email];
    if (!entry) {
      res.writeHead(404, { 'content-type': 'application/json' });
      return res.end('{"error":"not found"}');
    }
    const body = entry.large !== undefined ? Buffer.alloc(entry.large, 0x20) : Buffer.from(entry.body ?? '');
    res.writeHead(entry.status ?? 200, { 'content-type': 'application/json', 'content-length': body.length });
    return res.end(body);
  };
  const server = tlsDir
    ? https.createServer({
        cert: fs.readFileSync(path.join(tlsDir, 'server.pem')),
        key: fs.readFileSync(path.join(tlsDir, 'server-key.pem')),
      }, onRequest)
    : http.createServer(onRequest);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const server = await startLocate({ tlsDir: value('--tls'), entries: JSON.parse(value('--entries') ?? '{}') });
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
