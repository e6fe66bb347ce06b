// The shipped program end to end in its real window, as a person uses it: signing in by e-mail
// address through the desktop's browser, reading and scrolling a channel's history, sending,
// receiving, editing and reacting, a second account and switching between the two. The peers are
// real and on loopback: the test identity provider, the locate service as the build's account
// service, and the test chat server with the demo organisation. The desktop's browser is a small
// script registered as the default handler of web links in the test's own XDG folders.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { KEY, consoleLines, webdriver } from './driver.mjs';

const BIN = process.env.TRESSAVO_BIN;
if (!BIN) throw new Error('TRESSAVO_BIN names the program under test');
const OUT = join(process.env.TRESSAVO_UI_OUT ?? '/tmp/tressavo-ui-out', 'e2e');
mkdirSync(OUT, { recursive: true });
const here = new URL('.', import.meta.url).pathname;
const testserver = join(here, '../../../testserver');

// A peer that prints one JSON line when ready and ends when its stdin closes: started with a pipe
// only this process holds, it cannot outlive the test however the test ends.
const peers = [];
async function peer(name, script, args = []) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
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
  lines.on('line', () => {});
  return JSON.parse(first);
}
after(async () => {
  for (const child of peers) {
    child.stdin.end();
    await Promise.race([new Promise((r) => child.once('exit', r)), delay(3000).then(() => child.kill('SIGKILL'))]);
  }
});

const json = async (url, body, method = body === undefined ? 'GET' : 'POST') => {
  const r = await fetch(url, {
    method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`${method} ${url}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
};

// A text of the page's English catalogue, as the controls are labelled.
const english = JSON.parse(readFileSync(join(here, '../../../web/src/locale/catalogues/en.json'), 'utf8'));
const label = (key) => key.split('.').reduce((v, k) => v[k], english);

async function until(what, check, limit = 20_000) {
  const end = Date.now() + limit;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await delay(200);
  }
}

// The desktop's default browser: our script, for http and https links.
function registerBrowser(log) {
  const data = process.env.XDG_DATA_HOME;
  const config = process.env.XDG_CONFIG_HOME;
  assert.ok(data && config && data.startsWith('/tmp') && config.startsWith('/tmp'), 'runs only in run-ui.sh\'s temporary folders');
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });
  writeFileSync(join(data, 'applications', 'e2e-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser',
    `Exec=${process.execPath} ${join(here, 'e2e_browser.mjs')} --program ${BIN} --log ${log} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(join(config, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=e2e-browser.desktop', 'x-scheme-handler/https=e2e-browser.desktop', '',
  ].join('\n'));
}

test('a person signs in, reads, writes and switches accounts in the real window', { timeout: 540_000 }, async () => {
  const idp = await peer('the identity provider', join(testserver, 'idp/idp.js'));
  const chat = await peer('the chat server', join(testserver, 'src/main.js'),
    ['--seed', 'demo', '--quiet', '--userinfo-url', `${idp.issuer}/me`, '--trusted-issuer', idp.issuer]);
  const org = { status: 200, body: JSON.stringify({ issuer: idp.issuer, tressavo: chat.base }) };
  const locate = await peer('the locate service', join(testserver, 'locate/locate.js'),
    ['--entries', JSON.stringify({ 'ada@velmora.test': org, 'bruno@velmora.test': org })]);
  const model = await json(`${chat.script}/model`);
  const user = (email) => model.users.find((u) => u.email === email);
  const channelNamed = (name) => model.channels.find((c) => c.name === name);
  // What the server lists for a person: their channels as the sidebar should show them.
  const listed = async (email) => {
    const { session } = await json(`${chat.script}/model/sessions`, { user: user(email).id });
    const r = await fetch(`${chat.api}/channels`, { headers: { authorization: `Bearer ${session}` } });
    const { channels } = await r.json();
    return channels.filter((c) => !c.channel.archived_at && !c.membership.hidden && (c.channel.kind === 'public' || c.channel.kind === 'private'))
      .map((c) => c.channel.name);
  };
  // The newest message of a channel's own list (not a reply in a thread).
  const newest = async (c) => {
    const record = await json(`${chat.script}/model/channels/${c.id}/record`);
    return Math.max(...record.messages.filter((m) => !m.thread_root_seq).map((m) => m.seq));
  };

  const tmp = mkdtempSync(join(process.env.HOME ?? '/tmp', 'e2e-'));
  const data = join(tmp, 'data');
  mkdirSync(data, { mode: 0o700 });
  const browserLog = join(tmp, 'browser.log');
  writeFileSync(browserLog, '');
  registerBrowser(browserLog);

  const env = { TRESSAVO_SERVER_URL: `http://127.0.0.1:${locate.port}`, TRESSAVO_DATA_DIR: data, TRESSAVO_PAGE_CONSOLE: '1', LANG: 'C.UTF-8', LANGUAGE: 'en' };
  let wd = await webdriver(BIN, { out: OUT, env });
  // The page's console of every program run here.
  const lines = [];
  const shot = (name) => wd.screenshot(name);
  let failure = null;
  // A channel clicked in the sidebar once its rows have settled (the unread section fills as the
  // accounts catch up, moving the rows under the pointer).
  const openChannel = async (id) => {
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
  };
  const step = async (name, body) => {
    try {
      await body();
    } catch (e) {
      await shot(`failed-${name.replace(/\W+/g, '-')}`).catch(() => {});
      e.message = `${name}: ${e.message}\nbrowser log:\n${readFileSync(browserLog, 'utf8')}\nprogram:\n${wd.stderr().split('\n').slice(-40).join('\n')}`;
      throw e;
    }
  };
  try {
    // 1. The welcome screen; the address; the browser signs in; the person confirms who it is.
    const signIn = async (email, name) => {
      await wd.element('.signin input[type=email]');
      await wd.type('.signin input[type=email]', email);
      await wd.type('.signin input[type=email]', KEY.enter);
      await wd.waitFor('the confirmation', `const s = document.querySelector('.signin .account');
        return s && s.textContent.includes(arguments[0]);`, [email], 60_000);
      await shot(`${name}-confirm`);
      await wd.click('.signin .buttons button:last-child');
    };
    await step('sign in', async () => {
      await wd.element('.welcome .signin input[type=email]');
      await shot('01-welcome');
      await signIn('ada@velmora.test', '02-ada');
      await wd.waitFor('the main layout', 'return document.querySelector(".rail .account") !== null', [], 30_000);
    });

    // 2. The organisation's channels in the sidebar; one opened, its history read upwards.
    const general = channelNamed('general');
    const ada = user('ada@velmora.test');
    const bruno = user('bruno@velmora.test');
    await step('sidebar', async () => {
      const names = await listed('ada@velmora.test');
      assert.ok(names.includes('general'), names.join(', '));
      await wd.waitFor('every channel of ada in the sidebar', `const shown = [...document.querySelectorAll('.sidebar .row .name')].map((e) => e.textContent.trim());
        return arguments[0].every((n) => shown.includes(n));`, [names]);
      // A direct conversation is named after the other person, not after the one signed in.
      const dm = model.channels.find((c) => c.kind === 'dm' && c.members.includes(ada.id));
      if (dm) {
        const other = model.users.find((u) => u.id === dm.members.find((m) => m !== ada.id));
        await wd.waitFor('the direct conversation named after its other member', `const e = document.querySelector('.sidebar [data-channel="' + arguments[0] + '"] .name');
          return e && e.textContent.trim() === arguments[1];`, [dm.id, other.display_name]);
      }
      await shot('03-sidebar');
    });
    await step('history', async () => {
      const last = await newest(general);
      await openChannel(general.id);
      await wd.waitFor('the newest message of the channel', 'return document.querySelector(`.messages .message[data-seq="${arguments[0]}"]`) !== null', [last]);
      await shot('04-channel');
      const oldest = () => wd.exec(`return Math.min(...[...document.querySelectorAll('.messages .message')].map((e) => Number(e.dataset.seq)).filter((n) => n > 0))`);
      // Each older page the core fetches from the server is held there until the row read is
      // measured, then let through.
      const pages = `/api/v1/channels/${general.id}/messages`;
      const fetched = async () => (await json(`${chat.script}/requests?method=GET&path_prefix=${pages}`)).requests.length;
      const topRow = () => wd.exec(`const s = document.querySelector('.messages');
        const top = s.getBoundingClientRect().top;
        const row = [...s.querySelectorAll('.message')].filter((e) => e.getBoundingClientRect().bottom > top + 1)
          .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)[0];
        return { seq: Number(row.dataset.seq), y: row.getBoundingClientRect().top - top };`);
      const rowAt = (seq) => wd.exec(`const s = document.querySelector('.messages');
        const e = s.querySelector('.message[data-seq="' + arguments[0] + '"]');
        return e ? e.getBoundingClientRect().top - s.getBoundingClientRect().top : null;`, [seq]);
      const height = () => wd.exec('return document.querySelector(".messages .spacer").getBoundingClientRect().height');
      await wd.exec('const s = document.querySelector(".messages"); s.__e2e = true; s.focus()');
      for (let page = 0; page < 3; ++page) {
        await json(`${chat.script}/rest/next`, { kind: 'stall', method: 'GET', path_prefix: pages });
        const asked = await fetched();
        for (let i = 0; i < 80 && (await fetched()) === asked; ++i) {
          await wd.chord([KEY.pageUp]);
          await delay(100);
        }
        // The core's fetches run in turn; the older page may wait behind the others a while.
        await until('the older page asked of the server', async () => (await fetched()) > asked, 30_000).catch(() => {});
        if ((await fetched()) === asked) {
          const first = await oldest();
          const accounts = await wd.execAsync(`const done = arguments[0]; window.webkit.messageHandlers.tressavo.postMessage({ cmd: 'core_accounts', payload: {} }).then(done, (e) => done(String(e)));`);
          const answer = await wd.execAsync(`const done = arguments[arguments.length - 1]; window.webkit.messageHandlers.tressavo.postMessage({ cmd: 'core_messages', payload: { args: arguments[0] } }).then((v) => done({ n: v.messages.length, first: v.messages[0]?.seq, before: v.hasMoreBefore }), (e) => done(String(e)));`,
            [{ accountId: accounts.accounts[0].id, channelId: general.id, anchor: { type: 'before', seq: first }, limit: 160 }]);
          const s = await wd.exec('const s = document.querySelector(".messages"); return { same: s.__e2e === true, top: s.scrollTop, height: s.scrollHeight, focus: document.activeElement === s }');
          assert.fail(`scrolling up fetches older messages (round ${page}; first drawn ${first}; ${JSON.stringify(answer)}; ${JSON.stringify(s)}; fetched ${await fetched()})`);
        }
        await delay(500);
        const anchor = await topRow();
        const tall = await height();
        await json(`${chat.script}/rest/release`, {});
        await wd.waitFor(`older messages (${page + 1})`, `return document.querySelector(".messages .spacer").getBoundingClientRect().height > arguments[0]`, [tall]);
        await delay(600);
        const y = await rowAt(anchor.seq);
        assert.ok(y !== null && Math.abs(y - anchor.y) <= 2, `message ${anchor.seq} held its place at ${anchor.y.toFixed(1)} px as older ones came (now ${y})`);
      }
      await shot('05-history');
    });

    // 3. A message sent from the composer: pending first, then the server's.
    const text = `Hello from the window ${Date.now().toString(36)}`;
    let sentSeq = 0;
    await step('send', async () => {
      await wd.click('.composer textarea');
      await wd.type('.composer textarea', text);
      await wd.exec(`window.__e2eSeen = [];
        new MutationObserver(() => {
          for (const e of document.querySelectorAll('.messages .message')) {
            if (e.textContent.includes(arguments[0])) window.__e2eSeen.push(e.classList.contains('pending') ? 'pending' : 'sent:' + e.dataset.seq);
          }
        }).observe(document.querySelector('.messages'), { subtree: true, childList: true, attributes: true, characterData: true });`, [text]);
      await wd.type('.composer textarea', KEY.enter);
      const row = await wd.waitFor('the sent message', `const rows = [...document.querySelectorAll('.messages .message')].filter((e) => e.textContent.includes(arguments[0]));
        return rows.length === 1 && !rows[0].classList.contains('pending') && Number(rows[0].dataset.seq) > 0 ? { seq: Number(rows[0].dataset.seq), rows: rows.length } : null;`, [text]);
      sentSeq = row.seq;
      const seen = await wd.exec('return window.__e2eSeen');
      assert.equal(seen[0], 'pending', `the row was pending first (${seen.join(', ')})`);
      assert.equal(seen.at(-1), `sent:${sentSeq}`);
      assert.equal(await wd.exec('return document.querySelector(".composer textarea").value'), '');
      const record = await json(`${chat.script}/model/channels/${general.id}/record`);
      const stored = record.messages.find((m) => m.seq === sentSeq);
      assert.equal(stored?.body, text);
      assert.equal(stored.author, ada.id);
      await shot('06-sent');
    });

    // 4. Someone else writes; it appears.
    const incoming = `Bruno here ${Date.now().toString(36)}`;
    await step('receive', async () => {
      await json(`${chat.script}/model/messages`, { channel: general.id, author: bruno.id, body: incoming });
      await wd.waitFor('the message from bruno', `return [...document.querySelectorAll('.messages .message')].some((e) => e.textContent.includes(arguments[0]))`, [incoming]);
      await shot('07-received');
    });

    // 5. The own message edited, bruno's reacted to; both as the server recorded them.
    const edited = `${text} (edited)`;
    await step('edit', async () => {
      const own = `.messages .message[data-seq="${sentSeq}"]`;
      await wd.hover(own);
      await wd.click(`${own} .toolbar button[aria-label="${label('message.edit')}"]`);
      await wd.element(`${own} textarea.editor`);
      await wd.type(`${own} textarea.editor`, ' (edited)');
      await wd.type(`${own} textarea.editor`, KEY.enter);
      await wd.waitFor('the edited message', `const e = document.querySelector(arguments[0]);
        return e && !e.querySelector('textarea') && e.textContent.includes(arguments[1]) && e.querySelector('.edited') !== null;`, [own, edited]);
      await shot('08-edited');
      await until('the server has the edit', async () => {
        const record = await json(`${chat.script}/model/channels/${general.id}/record`);
        return record.events.some((e) => e.kind === 'message.edit' && e.msg_seq === sentSeq);
      });
    });
    await step('react', async () => {
      const seq = await wd.exec(`return Number([...document.querySelectorAll('.messages .message')].find((e) => e.textContent.includes(arguments[0])).dataset.seq)`, [incoming]);
      const theirs = `.messages .message[data-seq="${seq}"]`;
      await wd.hover(theirs);
      await wd.click(`${theirs} .toolbar button[aria-label="${label('message.react')}"]`);
      await wd.element('.vm-emoji .cell');
      const emoji = await wd.exec('return document.querySelector(".vm-emoji .cell").textContent');
      await wd.click('.vm-emoji .cell');
      await wd.waitFor('the reaction on the message', `const e = document.querySelector(arguments[0] + ' .vm-reactions .chip');
        return e && e.textContent.includes(arguments[1]) && e.textContent.includes('1');`, [theirs, emoji]);
      await shot('09-reacted');
      await until('the server has the reaction', async () => {
        const record = await json(`${chat.script}/model/channels/${general.id}/record`);
        return record.events.some((e) => e.kind === 'reaction.add' && e.msg_seq === seq && e.actor === ada.id);
      });
    });

    // 6. A second account, and the two switched with the rail and the keyboard.
    await step('second account', async () => {
      // By keyboard: a pointer click that opens a modal dialog is reported by the driver as not
      // delivered (the page beneath turns inert), though it was.
      await wd.exec('arguments[0].focus()', [{ 'element-6066-11e4-a52e-4f735466cecf': await wd.element(`.rail button[aria-label="${label('rail.add')}"]`) }]);
      await wd.chord([KEY.enter]);
      await signIn('bruno@velmora.test', '10-bruno');
      await wd.waitFor('two accounts in the rail', 'return document.querySelectorAll(".rail .account").length === 2');
      await shot('11-two-accounts');
    });
    await step('switch', async () => {
      const current = () => wd.exec(`return [...document.querySelectorAll('.rail .account')].findIndex((e) => e.getAttribute('aria-current') === 'page')`);
      const lists = { 'ada@velmora.test': await listed('ada@velmora.test'), 'bruno@velmora.test': await listed('bruno@velmora.test') };
      const [onlyAda, onlyBruno] = [['ada@velmora.test', 'bruno@velmora.test'], ['bruno@velmora.test', 'ada@velmora.test']]
        .map(([a, b]) => lists[a].filter((n) => !lists[b].includes(n)));
      assert.ok(onlyAda.length + onlyBruno.length > 0, 'the two see different channels');
      const shows = (email) => wd.waitFor(`the sidebar of ${email}`, `const names = [...document.querySelectorAll('.sidebar .row .name')].map((e) => e.textContent.trim());
        return arguments[0].every((n) => names.includes(n)) && !arguments[1].some((n) => names.includes(n));`,
        [lists[email], email === 'ada@velmora.test' ? onlyBruno : onlyAda]);
      await wd.click('.rail .account');
      await wd.waitFor('the first account selected', 'return document.querySelector(".rail .account").getAttribute("aria-current") === "page"');
      await shows('ada@velmora.test');
      await wd.chord([KEY.control, '2']);
      await wd.waitFor('the second account selected', 'return document.querySelectorAll(".rail .account")[1].getAttribute("aria-current") === "page"');
      assert.equal(await current(), 1);
      await shows('bruno@velmora.test');
      await shot('12-bruno');
      await wd.chord([KEY.control, '1']);
      await wd.waitFor('the first account again', 'return document.querySelector(".rail .account").getAttribute("aria-current") === "page"');
      await shows('ada@velmora.test');
      await shot('13-ada-again');
    });

    // 7. The program started again, on a dark desktop: both accounts are still signed in.
    await step('restart dark', async () => {
      lines.push(...consoleLines(wd.stderr()));
      await wd.close();
      wd = await webdriver(BIN, { out: OUT, env: { ...env, GTK_THEME: 'Adwaita:dark' } });
      await wd.waitFor('both accounts back', 'return document.querySelectorAll(".rail .account").length === 2', [], 60_000);
      assert.equal(await wd.exec('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
      await openChannel(general.id);
      await wd.waitFor('the message sent before', `return [...document.querySelectorAll('.messages .message')].some((e) => e.textContent.includes(arguments[0]))`, [edited]);
      await shot('14-dark-channel');
      await wd.exec('arguments[0].focus()', [{ 'element-6066-11e4-a52e-4f735466cecf': await wd.element(`.rail button[aria-label="${label('rail.add')}"]`) }]);
      await wd.chord([KEY.enter]);
      await wd.element('dialog[open] .signin input[type=email]');
      await delay(400);
      await shot('15-dark-add-account');
      await wd.chord([KEY.escape]);
      await wd.waitFor('the dialog closed', 'return document.querySelector("dialog[open]") === null');
    });
  } catch (e) {
    failure = e;
  } finally {
    lines.push(...consoleLines(wd.stderr()));
    await wd.close();
    writeFileSync(join(OUT, 'console.log'), lines.join('\n') + '\n');
    const problems = lines.filter((l) => / CONSOLE \w+ (ERROR|WARN) /.test(l));
    if (failure) {
      if (problems.length) failure.message += `\npage console:\n${problems.join('\n')}`;
      throw failure;
    }
    assert.deepEqual(problems, [], 'no policy refusal or script error on the page');
  }
});
