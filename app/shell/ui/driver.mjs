// WebKitWebDriver on one program: the session, scripts in the page, elements, keys and
// screenshots, as the real-window tests use them.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { writeFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';

export async function freePort() {
  const srv = createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The W3C key codes a test types besides text.
export const KEY = { enter: '\uE007', escape: '\uE00C', control: '\uE009', up: '\uE013', down: '\uE015', pageUp: '\uE00E', end: '\uE010' };

// The driver runs in a process group of its own, with the program it starts: `close` (or, if the
// test dies, its exit) ends the whole group, so no program outlives the run. The program's
// stderr (the page's console, with TRESSAVO_PAGE_CONSOLE=1) is kept for `stderr()`.
export async function webdriver(bin, { env = {}, out = '/tmp', args = ['--automation'] } = {}) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let stderr = '';
  driver.stderr.on('data', (d) => { stderr += d; });
  const killGroup = () => { try { process.kill(-driver.pid, 'SIGKILL'); } catch { /* gone */ } };
  process.on('exit', killGroup);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; ++i) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch { /* not listening yet */ }
    if (i > 200) { killGroup(); throw new Error('WebKitWebDriver did not start'); }
    await delay(50);
  }
  const call = async (method, path, body) => {
    const r = await fetch(`${base}${path}`, {
      method, headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  };
  let session;
  try {
    session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: bin, args } } },
    });
  } catch (e) {
    killGroup();
    throw e;
  }
  const sid = session.sessionId;
  const s = {
    call,
    sessionId: sid,
    stderr: () => stderr,
    exec: (script, a = []) => call('POST', `/session/${sid}/execute/sync`, { script, args: a }),
    execAsync: (script, a = []) => call('POST', `/session/${sid}/execute/async`, { script, args: a }),
    url: () => call('GET', `/session/${sid}/url`),
    title: () => call('GET', `/session/${sid}/title`),
    // The page function `predicate` (a script's body returning a value) until it is truthy.
    waitFor: async (what, script, a = [], limit = 30_000) => {
      const end = Date.now() + limit;
      for (;;) {
        const v = await s.exec(script, a);
        if (v) return v;
        if (Date.now() > end) {
          await s.screenshot(`timeout-${what.replace(/\W+/g, '-')}`).catch(() => {});
          throw new Error(`timed out waiting for ${what}`);
        }
        await delay(100);
      }
    },
    // The first element matching `css`, once there is one.
    element: async (css, limit = 30_000) => {
      await s.waitFor(css, 'return document.querySelector(arguments[0]) !== null', [css], limit);
      return (await call('POST', `/session/${sid}/element`, { using: 'css selector', value: css }))[ELEMENT];
    },
    click: async (css) => {
      const id = await s.element(css);
      await call('POST', `/session/${sid}/element/${id}/click`, {});
    },
    type: async (css, text) => {
      const id = await s.element(css);
      await call('POST', `/session/${sid}/element/${id}/value`, { text });
    },
    // Keys pressed together on whatever has the focus (e.g. [KEY.control, 'k']).
    chord: async (keys) => {
      const down = keys.map((value) => ({ type: 'keyDown', value }));
      const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
      await call('POST', `/session/${sid}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
      await call('DELETE', `/session/${sid}/actions`);
    },
    // Moves the pointer onto the element (a row's hover toolbar shows).
    hover: async (css) => {
      const id = await s.element(css);
      await call('POST', `/session/${sid}/actions`, {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT]: id }, x: 0, y: 0 }] }],
      });
    },
    // WebKit answers a screenshot after the page's next paint, and a page painted without
    // compositing paints only what changed: on a still page (no caret blinking) the answer would
    // never come. Until it does, an invisible outline on the root is toggled, each toggle a paint.
    screenshot: async (name) => {
      let answered = false;
      const shot = call('GET', `/session/${sid}/screenshot`).finally(() => { answered = true; });
      const nudge = `const s = document.documentElement.style;
        s.outline = s.outline ? '' : '1px solid transparent';`;
      for (let i = 0; !answered; ++i) {
        await Promise.race([shot.catch(() => {}), delay(i === 0 ? 100 : 250)]);
        if (!answered) await s.exec(nudge).catch(() => {});
      }
      await s.exec("document.documentElement.style.outline = ''").catch(() => {});
      const png = Buffer.from(await shot, 'base64');
      writeFileSync(`${out}/${name}.png`, png);
      return png;
    },
    close: async () => {
      try { await call('DELETE', `/session/${sid}`); } catch { /* the program may be gone already */ }
      driver.kill('SIGTERM');
      await Promise.race([new Promise((r) => driver.on('exit', r)), delay(3000)]);
      killGroup();
      process.off('exit', killGroup);
    },
  };
  return s;
}

// The page's console lines, which the web process writes to the program's stderr.
export const consoleLines = (text) => text.split('\n').filter((l) => / CONSOLE [A-Z]+ [A-Z]+ /.test(l));
