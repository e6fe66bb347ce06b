// A real WebSocket server (npm `ws`) for the connection's interop tests, on loopback only.
//   node ws_peer.mjs PACKAGE_JSON [--tls CERT KEY]
// PACKAGE_JSON is the package.json whose node_modules holds `ws`. Prints "ready PORT" once
// listening and "closed CODE" when a connection ends; exits when stdin closes.
//
// Every binary message from the client is echoed, except commands: a message that starts with
// "{" is JSON:
//   {"op":"fragments","sizes":[n,...],"ping":true}  one message in fragments, pings between
//   {"op":"close","code":N}                            close with that code
//   {"op":"send","size":N}                             one message of N bytes
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const [packageJson, ...rest] = process.argv.slice(2);
const require = createRequire(packageJson);
const { WebSocketServer } = require('ws');

let server;
if (rest[0] === '--tls') {
  server = https.createServer({ cert: readFileSync(rest[1]), key: readFileSync(rest[2]) });
} else {
  server = http.createServer();
}
const wss = new WebSocketServer({ server, path: '/v1/ws', perMessageDeflate: false, maxPayload: 65536 });

const pattern = (n) => {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7) & 0xff;
  return b;
};

wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => {
    if (!isBinary) {
      ws.close(1003);
      return;
    }
    if (data.length > 0 && data[0] === 0x7b) {
      const cmd = JSON.parse(data.toString('utf8'));
      if (cmd.op === 'fragments') {
        let offset = 0;
        const whole = pattern(cmd.sizes.reduce((a, b) => a + b, 0));
        cmd.sizes.forEach((n, i) => {
          const last = i === cmd.sizes.length - 1;
          ws.send(whole.subarray(offset, offset + n), { binary: true, fin: last });
          offset += n;
          if (cmd.ping && !last) ws.ping(Buffer.from(`p${i}`));
        });
      } else if (cmd.op === 'close') {
        ws.close(cmd.code);
      } else if (cmd.op === 'send') {
        ws.send(pattern(cmd.size), { binary: true });
      }
      return;
    }
    ws.send(data, { binary: true });
  });
  ws.on('close', (code) => process.stdout.write(`closed ${code}\n`));
  ws.on('error', (err) => process.stdout.write(`error ${err.message}\n`));
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`ready ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
