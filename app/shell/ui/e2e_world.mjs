// What the end-to-end tests of the shipped program share: the peers on loopback (the test
// identity provider, the test chat server with the demo organisation, the locate service as the
// build's account service), the desktop's browser registered in the test's own XDG folders, the
// program's window under WebKitWebDriver with named steps and the page's console kept, and
// signing in by e-mail address.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { KEY, consoleLines, webdriver } from './driver.mjs';

const here = new URL('.', import.meta.url).pathname;
const testserver = join(here, '../../../testserver');

// A peer that prints one JSON line when ready and ends when its stdin closes: started with a pipe
// only this process holds, it cannot outlive the test however the test ends. `onLine` sees the
// lines after the first.
const peers = [];
export async function peer(name, command, args = [], onLine = () => {}) {
  const [file, ...rest] = Array.isArray(command) ? command : [process.execPath, command];
  const child = spawn(file, [...rest, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  peers.push(child);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const lines = createInterface({ input: child.stdout });
  const first = await Promise.race([
    new Promise((resolve) => lines.once('line', resolve)),
    new Promise((resolve) => child.once('exit', () => resolve(null))),
    delay(30_000).then(() => null),
  ]);
  if (!first) throw new Error(`${name} did not start: ${stderr}`);
  lines.on('line', onLine);
  return JSON.parse(first);
}
after(async () => {
  for (const child of peers) {
    child.stdin.end();
    await Promise.race([new Promise((r) => child.once('exit', r)), delay(3000).then(() => child.kill('SIGKILL'))]);
  }
});

export const json = async (url, body, method = body === undefined ? 'GET' : 'POST', headers = {}) => {
  const r = await fetch(url, {
    method, headers: { 'content-type': 'application/json', ...headers }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`${method} ${url}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
};

// A text of the page's English catalogue, as the controls are labelled.
const english = JSON.parse(readFileSync(join(here, '../../../web/src/locale/catalogues/en.json'), 'utf8'));
export const label = (key) => key.split('.').reduce((v, k) => v[k], english);

export async function until(what, check, limit = 20_000) {
  const end = Date.now() + limit;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await delay(200);
  }
}

// The three peers for the demo organisation, with the people in `emails` sent to it, and what the
// tests ask of the chat server.
export async function startOrganisation(emails) {
  const idp = await peer('the identity provider', join(testserver, 'idp/idp.js'));
  const chat = await peer('the chat server', join(testserver, 'src/main.js'),
    ['--seed', 'demo', '--quiet', '--userinfo-url', `${idp.issuer}/me`, '--trusted-issuer', idp.issuer]);
  const org = { status: 200, body: JSON.stringify({ issuer: idp.issuer, tressavo: chat.base }) };
  const locate = await peer('the locate service', join(testserver, 'locate/locate.js'),
    ['--entries', JSON.stringify(Object.fromEntries(emails.map((e) => [e, org])))]);
  const model = await json(`${chat.script}/model`);
  const user = (email) => model.users.find((u) => u.email === email);
  // The server's API as a person on another device of theirs.
  const api = async (email, method, path, body) => {
    const { session } = await json(`${chat.script}/model/sessions`, { user: user(email).id });
    return json(`${chat.api}${path}`, body, method, { authorization: `Bearer ${session}` });
  };
  return {
    idp, chat, locate, model, user, api,
    channelNamed: (name) => model.channels.find((c) => c.name === name),
    record: (c) => json(`${chat.script}/model/channels/${c.id}/record`),
  };
}

// The name server of a mail domain that publishes its organisation in DNS: dnsmasq with TXT
// `records` ([name, text] pairs) under the zone "test" (testserver/dns/dns.js). Its ready line:
// {nameserver} for TRESSAVO_NAMESERVERS, or {error} when dnsmasq cannot start.
export const startNameServer = (records) => peer('the name server', join(testserver, 'dns/dns.js'),
  ['--zone', 'test', ...records.flatMap(([name, text]) => ['--txt', name, text])]);

// The desktop's default browser: our script, for http and https links.
function registerBrowser(bin, log) {
  const data = process.env.XDG_DATA_HOME;
  const config = process.env.XDG_CONFIG_HOME;
  assert.ok(data && config && data.startsWith('/tmp') && config.startsWith('/tmp'), 'runs only in run-ui.sh\'s temporary folders');
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });
  writeFileSync(join(data, 'applications', 'e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser',
    `Exec=${process.execPath} ${join(here, 'e2e_browser.mjs')} --program ${bin} --log ${log} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(join(config, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=e2e-browser.desktop', 'x-scheme-handler/https=e2e-browser.desktop', '',
  ].join('\n'));
}

// The program in its window for `body(w)`, where `w` holds the driver (`w.wd`, new after
// `w.restart`), `w.shot`, `w.step` (a failing step leaves a screenshot and the logs in its
// error), `w.signIn` and `w.openChannel`. The run fails on any error or warning in the page's
// console, a policy refusal among them. `env`: more of the program's environment.
export async function inWindow({ bin, out, org, env: extra = {} }, body) {
  const tmp = mkdtempSync(join(process.env.HOME ?? '/tmp', 'e2e-'));
  const data = join(tmp, 'data');
  mkdirSync(data, { mode: 0o700 });
  const browserLog = join(tmp, 'browser.log');
  writeFileSync(browserLog, '');
  registerBrowser(bin, browserLog);
  mkdirSync(out, { recursive: true });
  const env = { TRESSAVO_SERVER_URL: `http://127.0.0.1:${org.locate.port}`, TRESSAVO_DATA_DIR: data, TRESSAVO_PAGE_CONSOLE: '1', LANG: 'C.UTF-8', LANGUAGE: 'en', ...extra };
  const lines = [];
  const w = {
    wd: await webdriver(bin, { out, env }),
    shot: (name) => w.wd.screenshot(name),
    restart: async (extra = {}) => {
      lines.push(...consoleLines(w.wd.stderr()));
      await w.wd.close();
      w.wd = await webdriver(bin, { out, env: { ...env, ...extra } });
    },
    step: async (name, fn) => {
      try {
        await fn();
      } catch (e) {
        await w.shot(`failed-${name.replace(/\W+/g, '-')}`).catch(() => {});
        // A new error: a driver call's timeout is a DOMException, whose message cannot be set.
        throw new Error(`${name}: ${e?.message ?? e}\nbrowser log:\n${readFileSync(browserLog, 'utf8')}\nprogram:\n${w.wd.stderr().split('\n').slice(-40).join('\n')}`, { cause: e });
      }
    },
    // The welcome screen (or the add-account dialog): the address; with `host`, the host that
    // unauthenticated DNS named, shown and trusted; the browser signs in; the person confirms
    // who it is.
    signIn: async (email, name, { host } = {}) => {
      const { wd } = w;
      await wd.element('.signin input[type=email]');
      await wd.type('.signin input[type=email]', email);
      await wd.type('.signin input[type=email]', KEY.enter);
      if (host) {
        await wd.waitFor('the host to trust', `const e = document.querySelector('.signin .host');
          return e && e.textContent.trim() === arguments[0];`, [host], 60_000);
        await w.shot(`${name}-host`);
        await wd.click('.signin .buttons button:last-child');
      }
      await wd.waitFor('the confirmation', `const s = document.querySelector('.signin .account');
        return s && s.textContent.includes(arguments[0]);`, [email], 60_000);
      await w.shot(`${name}-confirm`);
      await wd.click('.signin .buttons button:last-child');
    },
    // The open channel's list at its newest messages, and still there a moment later (rows
    // measured late, pictures arriving), without the way back to them offered.
    atLatest: async (what) => {
      const { wd } = w;
      const rest = `const s = document.querySelector('.conversation .messages');
        return s ? { rest: s.scrollHeight - s.scrollTop - s.clientHeight, pill: document.querySelector('.conversation .pill.bottom') !== null } : null;`;
      await wd.waitFor(what, `const r = (() => { ${rest} })(); return r && r.rest < 8 && !r.pill;`);
      await delay(1500);
      const r = await wd.exec(rest);
      assert.ok(r.rest < 8 && !r.pill, `${what}: still at the newest messages (${JSON.stringify(r)})`);
    },
    // A channel clicked in the sidebar once its rows have settled (the unread section fills as
    // the accounts catch up, moving the rows under the pointer).
    openChannel: async (id) => {
      const { wd } = w;
      const rows = () => wd.exec(`return [...document.querySelectorAll('.sidebar .row')].map((e) => e.dataset.channel + e.textContent).join('|')`);
      for (let i = 0, was = ''; i < 50; ++i) {
        const now = await rows();
        if (now === was) break;
        was = now;
        await delay(700);
      }
      const ref = await wd.exec('return [...document.querySelectorAll(arguments[0])].at(-1)', [`.sidebar [data-channel="${id}"]`]);
      await wd.call('POST', `/session/${wd.sessionId}/element/${Object.values(ref)[0]}/click`, {});
      await wd.waitFor('the channel open', 'return document.querySelector(".conversation")?.getAttribute("aria-label") !== null && [...document.querySelectorAll(".sidebar [aria-current=page]")].some((e) => e.dataset.channel === arguments[0])', [id]);
    },
  };
  let failure = null;
  try {
    await body(w);
  } catch (e) {
    failure = e;
  } finally {
    lines.push(...consoleLines(w.wd.stderr()));
    await w.wd.close();
    writeFileSync(join(out, 'console.log'), lines.join('\n') + '\n');
    const problems = lines.filter((l) => / CONSOLE \w+ (ERROR|WARN) /.test(l));
    if (failure) {
      if (problems.length) failure.message += `\npage console:\n${problems.join('\n')}`;
      throw failure;
    }
    assert.deepEqual(problems, [], 'no policy refusal or script error on the page');
  }
}
