#!/usr/bin/env node
// Starts the test chat server and prints one ready line, a JSON object with the URLs, on stdout:
//   node src/main.js [--port N] [--script-port N] [--seed empty|small|demo] [--tls-dir DIR]
//                    [--issuer-token TOKEN=USER]... [--trusted-issuer URL]... [--userinfo-url URL] [--quiet]
// USER is an e-mail address or a user id of the seed. Issuer tokens may also come from the
// environment variable TRESSAVO_TEST_ISSUER_TOKENS ("TOKEN=USER,TOKEN=USER"). Ports default to 0
// (a free port). The server ends on SIGTERM or SIGINT, and when its standard input is a pipe that
// closes, so that a test runner that dies leaves no server behind.
import { fstatSync, realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.js';

function usage(msg) {
  process.stderr.write(`testserver: ${msg}\n`);
  process.exit(2);
}

export function parseArgs(argv, env = {}) {
  const opts = { port: 0, scriptPort: 0, seedName: 'small', issuerTokens: [], trustedIssuers: [], quiet: false };
  const port = (v, name) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < 0 || n > 65535) usage(`${name} must be a port number`);
    return n;
  };
  const token = (v) => {
    const i = v.indexOf('=');
    if (i < 1 || i === v.length - 1) usage('an issuer token is TOKEN=USER');
    return { token: v.slice(0, i), user: v.slice(i + 1) };
  };
  for (const t of (env.TRESSAVO_TEST_ISSUER_TOKENS ?? '').split(',').filter(Boolean)) opts.issuerTokens.push(token(t));
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    switch (a) {
      case '--port': opts.port = port(next(), a); break;
      case '--script-port': opts.scriptPort = port(next(), a); break;
      case '--seed': opts.seedName = next(); break;
      case '--tls-dir': opts.tlsDir = next(); break;
      case '--issuer-token': opts.issuerTokens.push(token(next())); break;
      case '--trusted-issuer': opts.trustedIssuers.push(next()); break;
      case '--userinfo-url': opts.userinfoUrl = next(); break;
      case '--quiet': opts.quiet = true; break;
      default: usage(`unknown argument ${a}`);
    }
  }
  if (!['empty', 'small', 'demo'].includes(opts.seedName)) usage('--seed is empty, small or demo');
  if (opts.userinfoUrl !== undefined && !/^https?:\/\/\S+$/.test(opts.userinfoUrl)) usage('--userinfo-url is an http or https URL');
  return opts;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2), process.env);
  const log = opts.quiet ? () => {} : (line) => process.stderr.write(`testserver: ${line}\n`);
  let server;
  try {
    server = await startServer({ ...opts, log });
  } catch (err) {
    process.stderr.write(`testserver: could not start: ${err.message}\n`);
    process.exit(1);
  }
  const stop = async () => {
    await server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // Only a pipe or socket on stdin means a parent that watches us; a terminal or /dev/null does not.
  let st;
  try { st = fstatSync(0); } catch { st = null; }
  if (st && (st.isFIFO() || st.isSocket())) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
  const ready = { ready: true, pid: process.pid, seed: opts.seedName, tls: opts.tlsDir !== undefined, ...server.urls };
  process.stdout.write(`${JSON.stringify(ready)}\n`);
}

const invoked = process.argv[1] ? realpathSync(process.argv[1]) : '';
if (invoked === fileURLToPath(import.meta.url)) main();
