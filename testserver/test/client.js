// An independent client for the server's own tests: npm `ws` and `@msgpack/msgpack` only, with
// its own id and frame helpers, so that nothing of the server's wire code is reused here.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { encode, decode } from '@msgpack/msgpack';

export const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));

export const idBytes = (text) => Uint8Array.from(Buffer.from(text.replaceAll('-', ''), 'hex'));
export const idText = (bytes) => {
  const h = Buffer.from(bytes).toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
};
export const hex = (bytes) => Buffer.from(bytes).toString('hex');

let counter = 0;
export function freshId() {
  counter += 1;
  return `0190f000-0000-7000-8000-${String(counter).padStart(12, '0')}`;
}

// Starts src/main.js as its own process and reads the ready line.
export async function startProcess(args = [], { env = process.env } = {}) {
  const child = spawn(process.execPath, [MAIN, '--quiet', ...args], { stdio: ['pipe', 'pipe', 'pipe'], env });
  let out = '';
  let err = '';
  child.stderr.on('data', (c) => { err += c; });
  const ready = await new Promise((resolve, reject) => {
    child.stdout.on('data', (c) => {
      out += c;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}: ${err}`)));
  });
  return { child, ready, stderr: () => err };
}

export async function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  const [code] = await exited;
  return code;
}

// The scripting side.
export function scripted(base) {
  const call = async (method, path, body) => {
    const res = await fetch(`${base}${path}`, {
      method, headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const value = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(value)}`);
    return value;
  };
  return {
    get: (p) => call('GET', p),
    post: (p, b = {}) => call('POST', p, b),
    del: (p) => call('DELETE', p),
  };
}

// A session client that collects every frame, decoded, with the raw bytes beside it.
export class Client {
  static async open(url, opts = {}) {
    const c = new Client(url, opts);
    await once(c.ws, 'open');
    return c;
  }

  constructor(url, opts) {
    this.ws = new WebSocket(url, { perMessageDeflate: false, ...opts });
    this.frames = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => this.ws.on('close', (code) => resolve(code)));
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      const bytes = Buffer.from(data);
      let f;
      try {
        f = isBinary ? decode(bytes) : { t: ':text' };
      } catch (err) {
        f = { t: ':undecodable', error: err.message };
      }
      f.raw = bytes;
      this.frames.push(f);
      this.waiters = this.waiters.filter((w) => !w(f));
    });
  }

  send(t, d = {}, r = 0) {
    this.ws.send(encode(r ? { t, r, d } : { t, d }));
  }

  sendBytes(bytes) {
    this.ws.send(bytes);
  }

  // The next frame (from the start of the connection) of type t that matches `pred`; a frame is
  // handed out once.
  next(t, pred = () => true) {
    const i = this.frames.findIndex((f) => !f.taken && f.t === t && pred(f));
    if (i >= 0) { this.frames[i].taken = true; return Promise.resolve(this.frames[i]); }
    return new Promise((resolve) => {
      this.waiters.push((f) => {
        if (f.taken || f.t !== t || !pred(f)) return false;
        f.taken = true;
        resolve(f);
        return true;
      });
    });
  }

  async hello(session, userSeq = 0) {
    this.send('hello', {
      session, device_id: idBytes(freshId()), user_seq: userSeq, client_version: '0.1.0', capabilities: ['guest-v1'],
    }, 1);
    const welcome = await this.next('welcome');
    // channels.state frames up to the one without more
    for (;;) {
      const st = await this.next('channels.state');
      if (!st.d.more) break;
    }
    return welcome;
  }

  close() {
    this.ws.close(1000);
    return this.closed;
  }
}

// A REST call with a bearer token; gives {status, headers, body (parsed when JSON)}.
export async function api(base, path, { token, method = 'GET', body, headers = {} } = {}) {
  const h = { 'x-tressavo-guest-support': '1', accept: 'application/json', ...headers };
  if (token) h.authorization = `Bearer ${token}`;
  if (body !== undefined) h['content-type'] = 'application/json';
  const res = await fetch(`${base}${path}`, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let parsed = text;
  if ((res.headers.get('content-type') ?? '').startsWith('application/json') && text) parsed = JSON.parse(text);
  return { status: res.status, headers: res.headers, body: parsed, text };
}
