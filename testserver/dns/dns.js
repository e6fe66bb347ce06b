// A name server for the demo and for tests on loopback only: Debian's dnsmasq on a free
// 127.0.0.1 port, serving the TXT records given here and nothing else.
//
//   node dns/dns.js --zone test [--txt NAME TEXT]...
//
// Every name under the zone without a record answers "no such name"; nothing is forwarded.
// Prints one line {"nameserver": "127.0.0.1:N", "port": N} once dnsmasq answers there, or
// {"error": "..."} and exits 1 when it cannot be started (not installed, no port it can bind).
// Exits, stopping dnsmasq, when stdin closes or on SIGTERM / SIGINT. TRESSAVO_DNSMASQ names
// another program to run in dnsmasq's place (a test's stand-in for one that fails).
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import { accessSync, constants } from 'node:fs';
import net from 'node:net';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { forward } from '../doh/doh.js';

const ATTEMPTS = 20;

// Names and texts reach dnsmasq's command line: only a DNS name, and a text without the comma,
// quote or backslash its option parser reads, are let through.
const NAME = /^(?=.{1,253}$)([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?\.)*[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$/;
const TEXT = /^[\x20\x21\x23-\x2b\x2d-\x5b\x5d-\x7e]{0,255}$/;

export function parseArgs(argv) {
  let zone = null;
  const txt = [];
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--zone' && i + 1 < argv.length) zone = argv[++i];
    else if (argv[i] === '--txt' && i + 2 < argv.length) txt.push([argv[++i], argv[++i]]);
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  if (!zone || !NAME.test(zone)) throw new Error('--zone names the zone served');
  for (const [name, text] of txt) {
    if (!NAME.test(name) || !(name === zone || name.endsWith(`.${zone}`))) throw new Error(`not a name in the zone: ${name}`);
    if (!TEXT.test(text)) throw new Error(`a TXT text of printable ASCII without , " or \\, at most 255 bytes: ${text}`);
  }
  return { zone, txt };
}

// Debian puts it in /usr/sbin, which a user's PATH may lack.
export function dnsmasqProgram(env = process.env) {
  if (env.TRESSAVO_DNSMASQ) return env.TRESSAVO_DNSMASQ;
  for (const dir of [...(env.PATH ?? '').split(delimiter), '/usr/sbin', '/sbin']) {
    if (!dir) continue;
    try {
      accessSync(join(dir, 'dnsmasq'), constants.X_OK);
      return join(dir, 'dnsmasq');
    } catch { /* not here */ }
  }
  return null;
}

// A port free for both TCP and UDP at this moment (dnsmasq binds both).
async function freePort() {
  const tcp = net.createServer();
  await new Promise((resolve, reject) => tcp.once('error', reject).listen(0, '127.0.0.1', resolve));
  const { port } = tcp.address();
  const udp = dgram.createSocket('udp4');
  const free = await new Promise((resolve) => {
    udp.once('error', () => resolve(false));
    udp.bind(port, '127.0.0.1', () => resolve(true));
  });
  udp.close();
  await new Promise((resolve) => tcp.close(resolve));
  return free ? port : 0;
}

// A question about the zone (SOA) answered from this port by anything at all: dnsmasq is up.
// Only the reply with our id counts, so another program's stray datagram is not taken for it.
async function answers(port, zone, ms) {
  const id = Math.floor(Math.random() * 0xffff);
  const labels = zone.split('.').map((l) => Buffer.concat([Buffer.from([l.length]), Buffer.from(l, 'ascii')]));
  const query = Buffer.concat([
    Buffer.from([id >> 8, id & 0xff, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0]),
    ...labels, Buffer.from([0, 0, 6, 0, 1]),
  ]);
  return (await forward({ host: '127.0.0.1', port }, query, ms)) !== null;
}

// dnsmasq on a port of its own, once it answers; {error} with the reason when it cannot start.
export async function startDnsmasq({ zone, txt }, env = process.env) {
  const program = dnsmasqProgram(env);
  if (!program) return { error: 'dnsmasq is not installed (Debian package dnsmasq-base; scripts/setup installs it)' };
  let why = 'no free port';
  for (let attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const port = await freePort();
    if (!port) continue;
    const args = [
      '--keep-in-foreground', '--conf-file=/dev/null', '--pid-file', '--no-resolv', '--no-hosts',
      '--no-poll', '--bind-interfaces', '--listen-address=127.0.0.1', `--port=${port}`,
      `--local=/${zone}/`, '--local-ttl=60', '--log-facility=-',
      ...txt.map(([name, text]) => `--txt-record=${name},${text}`),
    ];
    const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    let gone = false;
    const exited = new Promise((resolve) => {
      child.once('exit', resolve);
      child.once('error', (e) => { stderr += e.message; resolve(); });
    }).then(() => { gone = true; });
    for (let i = 0; i < 100 && !gone; ++i) {
      if (await answers(port, zone, 50)) return { child, port };
    }
    if (!gone) child.kill('SIGKILL');
    await exited;
    why = stderr.trim().split('\n').filter((l) => !/^dnsmasq: (started|compile|using|cleared|read)/.test(l)).pop()
      || `dnsmasq did not answer on 127.0.0.1:${port}`;
    // A port taken between the check and dnsmasq's bind is worth another try; anything else is not.
    if (!/in use/i.test(why)) break;
  }
  return { error: why };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`dns.js: ${e.message}\n`);
    process.exit(2);
  }
  const started = await startDnsmasq(options);
  if (started.error) {
    process.stdout.write(JSON.stringify({ error: started.error }) + '\n');
    process.exit(1);
  }
  const { child, port } = started;
  let stopping = false;
  // dnsmasq ending by itself leaves nothing to serve: so does this program. Waiting for it
  // reaps it, so no dead entry is left behind either.
  child.once('exit', () => process.exit(stopping ? 0 : 1));
  const stop = () => {
    if (stopping) return;
    stopping = true;
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // A last word even on an uncaught error: dnsmasq never outlives this program.
  process.on('exit', () => { if (child.exitCode === null) child.kill('SIGTERM'); });
  process.stdout.write(JSON.stringify({ nameserver: `127.0.0.1:${port}`, port }) + '\n');
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
