// The desktop program in a real window: WebKitWebDriver drives its web view, the tray is reached
// over the session bus, and the program's own output and exit codes are read as a person's
// launcher would see them.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import http from 'node:http';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { consoleLines as pageConsole, webdriver as driverOn } from './driver.mjs';
import { setTimeout as delay } from 'node:timers/promises';

const BIN = process.env.TRESSAVO_BIN;
const UI_BIN = process.env.TRESSAVO_UI_BIN;
const OUT = process.env.TRESSAVO_UI_OUT ?? '/tmp/tressavo-ui-out';
mkdirSync(OUT, { recursive: true });
const run = promisify(execFile);
const webdriver = (bin) => driverOn(bin, { out: OUT });

// Programs started directly; each test ends the ones it left running (a second launch of a
// unique application would hand itself to the first and exit at once).
const running = new Set();
afterEach(async () => {
  for (const child of running) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await new Promise((r) => child.on('exit', r));
    }
  }
  running.clear();
});

// A program started directly, its stdout read line by line.
function start(bin, args = [], env = {}) {
  const child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  running.add(child);
  const lines = [];
  let stderr = '';
  let waiters = [];
  let partial = '';
  child.stdout.on('data', (d) => {
    partial += d;
    let nl;
    while ((nl = partial.indexOf('\n')) >= 0) {
      lines.push(partial.slice(0, nl));
      partial = partial.slice(nl + 1);
    }
    waiters = waiters.filter((w) => !w());
  });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    waiters.forEach((w) => w());
    resolve({ code, signal });
  }));
  const line = (re, from = 0) => new Promise((resolve, reject) => {
    const check = () => {
      const found = lines.slice(from).find((l) => re.test(l));
      if (found) { resolve(found); return true; }
      if (child.exitCode !== null || child.signalCode !== null) {
        reject(new Error(`exited before ${re}; stderr:\n${stderr}`));
        return true;
      }
      return false;
    };
    if (!check()) waiters.push(check);
  });
  return { child, lines, line, exited, stderr: () => stderr, send: (s) => child.stdin.write(s + '\n') };
}

async function state(program) {
  const before = program.lines.length;
  program.send('state');
  return JSON.parse((await program.line(/^STATE /, before)).slice(6));
}

async function closeMain(program) {
  const before = program.lines.length;
  program.send('close');
  await program.line(/^CLOSED$/, before);
}

const gdbus = async (...args) => (await run('gdbus', ['call', '--session', ...args])).stdout;

// The tray item of one process, once it is on the bus.
async function trayName(pid) {
  for (let i = 0; i < 200; ++i) {
    const names = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.ListNames');
    const m = names.match(new RegExp(`org\\.kde\\.StatusNotifierItem-${pid}-\\d+`));
    if (m) return m[0];
    await delay(50);
  }
  throw new Error('the tray item never appeared on the bus');
}

// In the page: call a command and hand back {value} or {error}.
const INVOKE = `const done = arguments[arguments.length - 1];
  window.__invoke(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ error }));`;

test('the test page in the real window: policy, commands, events, frames, navigation', async () => {
  const wd = await webdriver(UI_BIN);
  try {
    assert.equal(await wd.url(), 'app://main/index.html');
    assert.equal(await wd.title(), 'velmora Tressavo');
    // The page came over the app scheme with the policy header: its inline script was refused.
    const policy = await wd.execAsync(`const done = arguments[0];
      const look = () => window.__test.violations.length ? done({ inline: window.__inlineRan === true, v: window.__test.violations })
                                                       : setTimeout(look, 20);
      look();`);
    assert.equal(policy.inline, false);
    assert.ok(policy.v.some((v) => v.directive.startsWith('script-src') && v.blocked === 'inline'), JSON.stringify(policy.v));

    const cases = [
      { cmd: 'test_echo', payload: { a: 1, text: 'é"\\' }, want: { value: { a: 1, text: 'é"\\' } } },
      { cmd: 'test_task', payload: { n: 5 }, want: { value: { echo: { n: 5 }, fromOtherThread: true } } },
      { cmd: 'test_fail', payload: {}, want: { error: { code: 'INTERNAL', message: 'asked to fail' } } },
      { cmd: 'no_such_command', payload: {}, want: { error: 'Command no_such_command not found' } },
    ];
    for (const c of cases) {
      assert.deepEqual(await wd.execAsync(INVOKE, [c.cmd, c.payload]), c.want, c.cmd);
    }
    // Calls in flight together each get their own answer, whichever comes first; what cannot be
    // a request is refused in the page, and any command name travels as it is.
    const together = await wd.execAsync(`const done = arguments[0];
      const h = window.webkit.messageHandlers.tressavo;
      const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: String(e) }));
      Promise.all([
        settle(h.postMessage({ cmd: 'test_task', payload: { n: 1 } })),
        settle(h.postMessage({ cmd: 'test_echo', payload: { n: 2 } })),
        settle(h.postMessage({ cmd: 'test_task', payload: { n: 3 } })),
        settle(h.postMessage({ cmd: 'test_echo' })),
        settle(h.postMessage({ cmd: 'test_echo', payload: { big: 1n } })),
        settle(h.postMessage({ payload: {} })),
        settle(h.postMessage({ cmd: 'two\\nlines', payload: {} })),
      ]).then(done);`);
    assert.deepEqual(together.slice(0, 4), [
      { value: { echo: { n: 1 }, fromOtherThread: true } },
      { value: { n: 2 } },
      { value: { echo: { n: 3 }, fromOtherThread: true } },
      { value: {} },
    ]);
    assert.match(together[4].error, /^TypeError: .*BigInt/);
    assert.deepEqual(together.slice(5), [
      { error: 'TypeError: a command name is required' },
      { error: 'Command two\nlines not found' },
    ]);

    // Core events: through the real sink from another thread, onto the main loop, to the page.
    const account = '0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b';
    const events = [
      { emit: { type: 'sidebarChanged', json: `{"type":"sidebarChanged","accountId":"${account}"}` },
        page: { type: 'sidebarChanged', accountId: account } },
      { emit: { type: 'preferencesChanged', json: '{"type":"preferencesChanged"}' }, page: { type: 'preferencesChanged' } },
      { emit: { type: 'allChanged', json: '{"type":"allChanged","total":{"unread":true,"mentions":3}}', mentions: 3 },
        page: { type: 'allChanged', total: { unread: true, mentions: 3 } } },
      { emit: { type: 'notify', json: '{"type":"notify","notification":{}}', note: 'hello' }, page: null },
      // An event the core could not write goes nowhere.
      { emit: { type: 'channelChanged', json: '' }, page: null },
    ];
    for (const e of events) {
      const before = await wd.exec('return window.__test.events.length');
      await wd.execAsync(INVOKE, ['test_emit', e.emit]);
      // A marker event after it: once the marker is in, the event before it has been handled.
      await wd.execAsync(INVOKE, ['test_emit', { type: 'savedChanged', json: `{"type":"savedChanged","accountId":"${account}"}` }]);
      const got = await wd.execAsync(`const [n, done] = [arguments[0], arguments[1]];
        const look = () => window.__test.events.slice(n).some((x) => x.payload && x.payload.type === 'savedChanged')
          ? done(window.__test.events.slice(n)) : setTimeout(look, 20);
        look();`, [before]);
      assert.ok(got.every((x) => x.event === 'core://event'), JSON.stringify(got));
      const seen = got.map((x) => x.payload).filter((p) => p.type !== 'savedChanged');
      assert.deepEqual(seen, e.page ? [e.page] : [], e.emit.type);
    }
    // The count-carrying kind set the badge and the tooltip first; "notify" became a notification.
    const shellState = (await wd.execAsync(INVOKE, ['test_state', {}])).value;
    assert.equal(shellState.badge, 3);
    assert.equal(shellState.tooltip, 'velmora Tressavo: 3 vermeldingen');
    assert.deepEqual(shellState.launcherBadges, [3]);
    assert.deepEqual(shellState.notes, ['hello']);

    // Subframes of our own origin have no bridge. A page of the app scheme: a call on its own
    // document is taken by nobody, and what it posts to the top reaches no command. A srcdoc
    // document is not loaded at all (not the app scheme), so its script never runs.
    await wd.exec('window.__addFrame("srcdoc"); window.__addFrame("page")');
    const frames = await wd.execAsync(`const done = arguments[0];
      const look = () => window.__test.frames.length ? done(window.__test.frames) : setTimeout(look, 20); look();`);
    assert.deepEqual(frames, [{ href: 'app://main/frame.html', own: 'undefined', taken: false }]);
    assert.deepEqual(await wd.exec(`const d = document.querySelector('iframe').contentDocument;
      return { href: d.location.href, scripts: d.scripts.length }`), { href: 'about:blank', scripts: 0 });
    assert.deepEqual(await wd.execAsync(INVOKE, ['test_echo', { beside: 'frames' }]), { value: { beside: 'frames' } });
    assert.ok(!(await wd.execAsync(INVOKE, ['test_state', {}])).value.commands.includes('test_from_frame'));

    // Navigation away from the app scheme is refused, whoever asks; nothing is fetched.
    let hits = 0;
    const server = http.createServer((req, res) => { hits += 1; res.end('<p>outside</p>'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const outside = `http://127.0.0.1:${server.address().port}/`;
    await wd.exec('location.href = arguments[0]', [outside]);
    await wd.exec('window.open(arguments[0])', [outside]);
    // The page is still ours and still answers.
    assert.deepEqual(await wd.execAsync(INVOKE, ['test_echo', { still: true }]), { value: { still: true } });
    assert.equal(await wd.url(), 'app://main/index.html');
    server.close();
    assert.equal(hits, 0);
    // Only what a person clicked would go to the link policy; scripted loads go nowhere.
    assert.deepEqual((await wd.execAsync(INVOKE, ['test_state', {}])).value.links, []);

    // Two animation frames first, so the picture holds what the page now shows.
    await wd.execAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const png = await wd.screenshot('test-page');
    assert.ok(png.length > 1000);
  } finally {
    await wd.close();
  }
});

test('WebDriver drives the shipped program and its page', async () => {
  const wd = await webdriver(BIN);
  try {
    assert.equal(await wd.url(), 'app://main/index.html');
    assert.equal(await wd.title(), 'velmora Tressavo');
    // The page it ships mounts its frame (the stand-in page, in a build without the web page,
    // says so in #status).
    const mounted = await wd.execAsync(`const done = arguments[0];
      const look = () => {
        const status = document.getElementById('status');
        const app = document.getElementById('app');
        if (status && status.textContent === 'Ready.') done('stand-in');
        else if (app && app.firstElementChild) done('page');
        else setTimeout(look, 20);
      };
      look();`);
    assert.ok(['stand-in', 'page'].includes(mounted), mounted);
    if (mounted === 'page') {
      // The page asks for the guest context as it starts; a failed answer would show a toast.
      const toasts = await wd.execAsync(`const done = arguments[0];
        setTimeout(() => done(document.querySelectorAll('.toast').length), 1000);`);
      assert.equal(toasts, 0);
    }
    await wd.screenshot('tressavo');
    // The shipped page allows no frame, not even one of its own page: the policy refuses it
    // before anything of it loads or runs.
    const framed = await wd.execAsync(`const done = arguments[0];
      const refused = [];
      document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective));
      const f = document.createElement('iframe');
      f.src = 'index.html';
      document.body.appendChild(f);
      const look = () => {
        if (!refused.length) { setTimeout(look, 20); return; }
        const d = f.contentDocument;
        done({ refused, scripts: d ? d.scripts.length : null, bridge: typeof f.contentWindow.webkit });
        f.remove();
      };
      look();`);
    assert.deepEqual(framed, { refused: ['frame-src'], scripts: 0, bridge: 'undefined' });
  } finally {
    await wd.close();
  }
});

test('the updates dialog loads its own panel module in the real window, is drawn around it, and closes', async () => {
  const wd = await webdriver(BIN);
  try {
    const mounted = await wd.execAsync(`const done = arguments[0];
      const look = () => (document.getElementById('app')?.firstElementChild ? done(true) : setTimeout(look, 20));
      look();`);
    assert.equal(mounted, true);
    // What the shell sends for the tray's "check for updates": the dialog opens and a check runs.
    const shown = await wd.execAsync(`const done = arguments[0];
      const refused = [];
      document.addEventListener('securitypolicyviolation', (e) => refused.push(e.violatedDirective));
      window.tressavoDispatch('shell://check-update', null);
      const look = (left) => {
        const d = document.querySelector('dialog[open]');
        const heading = d?.querySelector('h2')?.textContent ?? null;
        const status = d?.querySelector('.updates [role="status"]');
        const busy = d?.querySelector('.updates button[aria-busy="true"]');
        if (status && !busy) {
          done({ heading, status: status.textContent, refused });
        } else if (left === 0) {
          window.webkit.messageHandlers.tressavo.postMessage({ cmd: 'shell_update_status', payload: {} })
            .then((st) => done({ heading, timeout: true, st, refused }), (e) => done({ heading, timeout: true, e: String(e), refused }));
        } else setTimeout(() => look(left - 1), 50);
      };
      look(200);`);
    assert.equal(shown.timeout, undefined, JSON.stringify(shown));
    assert.equal(shown.heading, 'Updates');
    assert.deepEqual(shown.refused, []);
    // the dialog is drawn around its content: the panel's buttons are inside its box
    const box = await wd.exec(`const d = document.querySelector('dialog[open]').getBoundingClientRect();
      const b = document.querySelector('dialog[open] .updates button').getBoundingClientRect();
      return { height: d.height, inside: b.top >= d.top && b.bottom <= d.bottom };`);
    assert.ok(box.height > 150 && box.inside, JSON.stringify(box));
    // the check has an answer: with no update feed here, the failure text and a usable button
    assert.notEqual(shown.status, '');
    await wd.execAsync(`const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), 300);`);
    await wd.screenshot('tressavo-updates');
    const closed = await wd.execAsync(`const done = arguments[0];
      document.querySelector('dialog[open] header button').click();
      setTimeout(() => done(document.querySelector('dialog[open]') === null), 300);`);
    assert.equal(closed, true);
  } finally {
    await wd.close();
  }
});

// The page's console lines, which the web process writes to the program's stderr.
const consoleLines = (program) => pageConsole(program.stderr());

test('the shipped page boots in the real window with no policy refusal or script error', async () => {
  // The page's console is written out from before its first script runs, so a refusal during
  // boot is seen too; the memory mode stays up once the page is ready.
  const p = start(BIN, [], { TRESSAVO_BENCH: 'memory', TRESSAVO_PAGE_CONSOLE: '1' });
  await p.line(/^TRESSAVO_COLD_MS=\d+$/);
  // Give the page's start-up commands (accounts, preferences, guest context) time to answer.
  await delay(1500);
  assert.deepEqual(consoleLines(p).filter((l) => / CONSOLE \w+ ERROR /.test(l)), [], 'no refusal or error on the page');
  const name = await trayName(p.child.pid);
  await gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    '5', 'clicked', '<"">', '0');
  assert.deepEqual(await p.exited, { code: 0, signal: null });
});

// The processes below pid, by their command names (as the kernel shortens them).
function descendants(pid) {
  const parent = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parent.set(Number(e), { ppid: Number(stat.slice(close + 2).split(' ')[1]), comm: stat.slice(stat.indexOf('(') + 1, close) });
    } catch { /* ended meanwhile */ }
  }
  const below = (p) => { for (let q = parent.get(p)?.ppid; q; q = parent.get(q)?.ppid) if (q === pid) return true; return false; };
  return [...parent].filter(([p]) => below(p)).map(([p, v]) => ({ pid: p, comm: v.comm }));
}

test('the page\'s web process runs confined, in namespaces of its own', async () => {
  const p = start(BIN, [], { TRESSAVO_BENCH: 'memory' });
  await p.line(/^TRESSAVO_COLD_MS=\d+$/);
  const web = descendants(p.child.pid).filter((d) => d.comm.startsWith('WebKitWebProces'));
  assert.ok(web.length > 0, `no web process below the program: ${JSON.stringify(descendants(p.child.pid))}`);
  for (const ns of ['mnt', 'pid']) {
    const ours = readlinkSync(`/proc/${p.child.pid}/ns/${ns}`);
    for (const w of web) assert.notEqual(readlinkSync(`/proc/${w.pid}/ns/${ns}`), ours, `${ns} namespace of web process ${w.pid}`);
  }
  const name = await trayName(p.child.pid);
  await gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    '5', 'clicked', '<"">', '0');
  assert.deepEqual(await p.exited, { code: 0, signal: null });
});

test('a refusal of the page policy reaches the console the boot check reads', async () => {
  // The test page runs an inline script on purpose, which the policy refuses.
  const p = start(UI_BIN, [], { TRESSAVO_PAGE_CONSOLE: '1' });
  for (let i = 0; consoleLines(p).length === 0; ++i) {
    assert.ok(i < 600 && p.child.exitCode === null, `no console line; stderr:\n${p.stderr()}`);
    await delay(50);
  }
  assert.match(consoleLines(p)[0], / CONSOLE SECURITY ERROR Refused to execute a script/);
});

test('the shipped program answers core and shell commands through its bridge', async () => {
  const wd = await webdriver(BIN);
  try {
    // Through the page's own bridge, as the page calls it.
    const ask = (cmd, payload) => wd.execAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.tressavo.postMessage({ cmd: arguments[0], payload: arguments[1] })
        .then((value) => done({ value }), (error) => done({ error: error instanceof Error ? String(error) : error }));`, [cmd, payload]);
    const cases = [
      ['core_accounts', {}, (r) => {
        assert.equal(r.error, undefined, r.error);
        assert.deepEqual(r.value.accounts, []);
        assert.equal(r.value.active ?? null, null);
      }],
      ['shell_update_status', {}, (r) => {
        assert.equal(r.error, undefined, r.error);
        // The check loop's first check may already have been refused (no public key).
        assert.ok(['idle', 'error'].includes(r.value.state), r.value.state);
        assert.match(r.value.currentVersion, /^\d+\.\d+\.\d+/);
        // No check has run: nothing is offered.
        assert.equal(r.value.version, null);
      }],
      // The argument check runs before any body.
      ['core_sidebar', { args: { accountId: 'not-a-uuid' } }, (r) => {
        assert.equal(r.value, undefined);
        assert.match(r.error, /invalid args .*core_sidebar.*invalid UUID/);
      }],
      // An account the core does not have.
      ['core_sidebar', { args: { accountId: '00000000-0000-4000-8000-000000000001' } }, (r) => {
        assert.equal(r.value, undefined);
        assert.equal(r.error.code, 'NOT_FOUND');
        assert.equal(typeof r.error.message, 'string');
      }],
      // The default build has no update public key: the check is refused before any request.
      ['shell_check_update', {}, (r) => {
        assert.equal(r.value, undefined);
        assert.equal(r.error, 'Update check failed');
      }],
      // The guest panel's context: a string holding its JSON text; nothing yet at a first start.
      ['core_guest_ui_context', { consumeInvitation: false }, (r) => {
        assert.equal(r.error, undefined, r.error);
        assert.equal(typeof r.value, 'string');
        assert.equal(r.value, '{"accounts":[],"active_id":null,"pending_login":null}');
      }],
      // The channel view, synchronous and as a task, of an account the core does not have.
      ...['core_channel_info', 'core_channel_header', 'core_channel'].map((cmd) => [cmd,
        { args: { accountId: '00000000-0000-4000-8000-000000000001', channelId: '00000000-0000-4000-8000-000000000002' } },
        (r) => {
          assert.equal(r.value, undefined);
          assert.deepEqual(r.error, { code: 'NOT_FOUND', message: 'unknown account' });
        }]),
      ['core_no_such_command', {}, (r) => {
        assert.equal(r.value, undefined);
        assert.match(r.error, /Command core_no_such_command not found/);
      }],
    ];
    for (const [cmd, payload, check] of cases) {
      const r = await ask(cmd, payload);
      try { check(r); } catch (e) { e.message = `${cmd}: ${e.message} (${JSON.stringify(r)})`; throw e; }
    }

    // The badge and the language reach the tray item on the bus.
    const names = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.ListNames');
    const item = names.match(/org\.kde\.StatusNotifierItem-\d+-\d+/)?.[0];
    assert.ok(item, 'the tray item is on the bus');
    const tip = () => gdbus('--dest', item, '--object-path', '/StatusNotifierItem', '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip');
    const menu = () => gdbus('--dest', item, '--object-path', '/MenuBar', '--method',
      'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '@as []');
    assert.deepEqual(await ask('shell_set_badge', { count: 3 }), { value: null });
    assert.match(await tip(), /velmora Tressavo: [^']*3/);
    assert.deepEqual(await ask('shell_set_locale', { locale: 'en-US' }), { value: null });
    const english = await menu();
    for (const label of ['Open velmora Tressavo', 'Preferences', 'Check for updates', 'Quit']) {
      assert.ok(english.includes(`'${label}'`), label);
    }
    assert.match(await tip(), /velmora Tressavo: [^']*3/);
    assert.deepEqual(await ask('shell_set_badge', { count: 0 }), { value: null });
    assert.match(await tip(), /'velmora Tressavo'/);
    await wd.screenshot('tressavo-commands');
  } finally {
    await wd.close();
  }
});

test('closing the window hides it, the tray brings it back, the tray menu quits with 0', async () => {
  const p = start(UI_BIN, [], { TRESSAVO_BENCH: 'memory' });
  await p.line(/^TRESSAVO_COLD_MS=\d+$/);
  const name = await trayName(p.child.pid);
  const tooltip = await gdbus('--dest', name, '--object-path', '/StatusNotifierItem', '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip');
  assert.match(tooltip, /'velmora Tressavo'/);
  const layout = await gdbus('--dest', name, '--object-path', '/MenuBar', '--method',
    'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '@as []');
  for (const label of ['velmora Tressavo openen', 'Voorkeuren', 'Controleren op updates', 'Stoppen']) {
    assert.ok(layout.includes(`'${label}'`), label);
  }
  assert.match(layout, /'type': <'separator'>/);

  assert.equal((await state(p)).visible, true);
  await closeMain(p);
  assert.equal((await state(p)).visible, false, 'closed: hidden, not gone');
  await gdbus('--dest', name, '--object-path', '/StatusNotifierItem', '--method',
    'org.kde.StatusNotifierItem.Activate', '0', '0');
  assert.equal((await state(p)).visible, true, 'activated: shown again');
  await closeMain(p);
  // "open" (item 1) shows it too; "quit" (item 5) ends the program with 0 while hidden.
  await gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    '1', 'clicked', '<"">', '0');
  // The menu's click reaches the handler through the main loop after the bus call has returned.
  let shown = false;
  for (let i = 0; i < 100 && !shown; ++i) {
    shown = (await state(p)).visible;
    if (!shown) await delay(20);
  }
  assert.equal(shown, true, 'open: shown again');
  await closeMain(p);
  await gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    '5', 'clicked', '<"">', '0');
  assert.deepEqual(await p.exited, { code: 0, signal: null });
});

test('with a panel on the bus the tray item registers with its watcher', async () => {
  const watcher = start('/usr/bin/python3', [new URL('./fake_watcher.py', import.meta.url).pathname]);
  await watcher.line(/^READY$/);
  const p = start(UI_BIN, [], { TRESSAVO_BENCH: 'memory' });
  await p.line(/^TRESSAVO_COLD_MS=\d+$/);
  const name = await trayName(p.child.pid);
  const registered = await watcher.line(/^REGISTERED /);
  assert.equal(registered.split(' ')[1], name);
  const status = await gdbus('--dest', name, '--object-path', '/StatusNotifierItem', '--method',
    'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem');
  for (const want of [/'Id': <'tressavo-tray'>/, /'Category': <'Communications'>/, /'Status': <'Active'>/,
    /'Menu': <objectpath '\/MenuBar'>/, /'IconPixmap': <\[\(32, 32, /]) {
    assert.match(status, want);
  }
});

test('a set-up hook that fails ends the program with its text', async () => {
  const bad = `${OUT}/not-a-png.png`;
  writeFileSync(bad, 'this is not an image');
  const p = start(UI_BIN, [`--tray-icon=${bad}`]);
  const { code } = await p.exited;
  assert.notEqual(code, 0);
  assert.match(p.stderr(), /Failed to setup app: error encountered during setup hook: the tray icon image is unreadable: /);
  assert.doesNotMatch(p.stderr(), /could not start/);
});

test('each measuring mode prints its lines', async () => {
  const modes = [
    { mode: 'cold', want: [/^TRESSAVO_UI_MS=\d+$/, /^TRESSAVO_COLD_MS=\d+$/], exits: true },
    { mode: 'warm', want: [/^TRESSAVO_UI_MS=\d+$/, /^TRESSAVO_COLD_MS=\d+$/, /^TRESSAVO_WARM_MS=\d+$/], exits: true },
    { mode: 'memory', want: [/^TRESSAVO_UI_MS=\d+$/, /^TRESSAVO_COLD_MS=\d+$/], exits: false },
  ];
  for (const m of modes) {
    const p = start(BIN, [], { TRESSAVO_BENCH: m.mode });
    for (const re of m.want) await p.line(re);
    if (m.exits) {
      assert.deepEqual(await p.exited, { code: 0, signal: null }, m.mode);
    } else {
      // It keeps running: the page's load ends (and is logged) a moment after the first screen,
      // which may be after the tray is up.
      for (let i = 0; i < 300 && !/page load ms=\d+ event=Finished/.test(p.stderr()); ++i) await delay(100);
      const name = await trayName(p.child.pid);
      await gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
        '5', 'clicked', '<"">', '0');
      assert.deepEqual(await p.exited, { code: 0, signal: null }, m.mode);
    }
    assert.deepEqual(p.lines.filter((l) => l.startsWith('TRESSAVO_')).map((l) => l.split('=')[0]),
      m.want.map((re) => re.source.slice(1).split('=')[0]), m.mode);
    // The measuring modes log at debug level. The cold and warm modes may end at the first
    // screen before the page's load has finished (its lazy parts still loading).
    assert.match(p.stderr(), /\[debug\] run ms=\d+/);
    assert.match(p.stderr(), m.exits ? /\[debug\] page load ms=\d+ event=Started/ : /\[debug\] page load ms=\d+ event=Finished/);
  }
  // Any other text is off: no lines, info level.
  const off = start(BIN, [], { TRESSAVO_BENCH: 'Cold' });
  const name = await trayName(off.child.pid);
  await delay(200);
  await gdbus('--dest', name, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
    '5', 'clicked', '<"">', '0');
  await off.exited;
  assert.deepEqual(off.lines.filter((l) => l.startsWith('TRESSAVO_')), []);
  assert.doesNotMatch(off.stderr(), /\[debug\]/);
});
