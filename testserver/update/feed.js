// An update feed and its release folder, for tests on loopback only.
//
//   node update/feed.js --dir <folder> [--tls <folder with server.pem, server-key.pem>]
//
// Serves the files under <folder> (the test writes latest.json and the packages there) and
// these faults in front of any path:
//   /stall/<path>          accepts the request and never answers
//   /status/<code>/<path>  answers with that status and a short body
//   /large/<bytes>/<path>  answers 200 with that many bytes of JSON-looking filler
// A file asked for with the query "halt" gets its head and half its bytes, then silence; with
// "cut" the connection is closed after that half.
// GET /_requests lists the paths asked so far. Prints one line {"port": N} once listening and
// exits when stdin closes.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

const args = process.argv.slice(2);
const dirIndex = args.indexOf('--dir');
if (dirIndex < 0 || !args[dirIndex + 1]) {
  process.stderr.write('usage: feed.js --dir <folder>\n');
  process.exit(2);
}
const root = path.resolve(args[dirIndex + 1]);
const tlsIndex = args.indexOf('--tls');
const tlsDir = tlsIndex >= 0 ? args[tlsIndex + 1] : null;
const requests = [];
const held = new Set();

function fileFor(urlPath) {
  const file = path.resolve(root, '.' + decodeURIComponent(urlPath));
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    if (fs.statSync(file).isFile()) return file;
  } catch {
    // missing: 404
  }
  return null;
}

const onRequest = (req, res) => {
  const url = new URL(req.url, 'http://feed');
  const p = url.pathname;
  if (p === '/_requests') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify(requests));
  }
  requests.push(p);
  let m;
  if (p.startsWith('/stall/')) {
    held.add(res);
    return;
  }
  if ((m = p.match(/^\/status\/(\d{3})\//))) {
    res.writeHead(Number(m[1]), { 'content-type': 'text/plain' });
    return res.end('fault');
  }
  if ((m = p.match(/^\/large\/(\d+)\//))) {
    const body = Buffer.alloc(Number(m[1]), 0x20);
    body[0] = 0x7b; // "{"
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': body.length });
    return res.end(body);
  }
  const halt = url.searchParams.has('halt');
  const cut = url.searchParams.has('cut');
  const file = fileFor(p);
  if (!file) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    return res.end('not found');
  }
  const body = fs.readFileSync(file);
  const type = file.endsWith('.json') ? 'application/json' : 'application/octet-stream';
  res.writeHead(200, { 'content-type': type, 'content-length': body.length });
  const half = body.subarray(0, Math.floor(body.length / 2));
  if (halt) {
    held.add(res);
    res.write(half);
    return;
  }
  if (cut) {
    res.write(half, () => res.socket.destroy());
    return;
  }
  return res.end(body);
};
const server = tlsDir
  ? https.createServer(
      {
        cert: fs.readFileSync(path.join(tlsDir, 'server.pem')),
        key: fs.readFileSync(path.join(tlsDir, 'server-key.pem')),
      },
      onRequest,
    )
  : http.createServer(onRequest);

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => {
  for (const res of held) res.destroy();
  server.close();
  process.exit(0);
});
process.stdin.resume();
