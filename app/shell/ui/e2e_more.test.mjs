// The rest of the shipped program end to end in its real window, through the page's own controls
// against the test chat server: a search the server answers, a thread answered, a message saved
// with a reminder that fires on the desktop's notification server, preferences kept across a
// restart, and a status set and cleared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { KEY } from './driver.mjs';
import { inWindow, label, peer, startOrganisation, until } from './e2e_world.mjs';

const BIN = process.env.TRESSAVO_BIN;
if (!BIN) throw new Error('TRESSAVO_BIN names the program under test');
const OUT = join(process.env.TRESSAVO_UI_OUT ?? '/tmp/tressavo-ui-out', 'e2e-more');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// The plain words of a message body (no mention or link tokens).
const words = (text) => [...new Set((text.replace(/<[^>]*>|\S*[:/]\S*/g, ' ').toLowerCase().match(/\p{L}+/gu) ?? []).filter((w) => w.length >= 4))];

test('a person searches, answers a thread, is reminded, keeps preferences and sets a status', { timeout: 540_000 }, async () => {
  // The desktop's notification server, before the program looks for it.
  const notes = [];
  await peer('the notification server', ['/usr/bin/python3', new URL('./fake_notifier.py', import.meta.url).pathname], [],
    (line) => notes.push(JSON.parse(line)));
  const email = 'ada@velmora.test';
  const org = await startOrganisation([email]);
  const { model, user, channelNamed } = org;
  const ada = user(email);
  const general = channelNamed('general');

  await inWindow({ bin: BIN, out: OUT, org }, async (w) => {
    let { wd } = w;
    // Keys to whatever has the focus; a modal dialog opened by a pointer click is reported by
    // the driver as not delivered (the page beneath turns inert), so those open by keyboard.
    const press = async (css) => {
      await wd.exec('arguments[0].focus()', [{ [ELEMENT]: await wd.element(css) }]);
      await wd.chord([KEY.enter]);
    };
    const clickText = async (css, text) => {
      const ref = await wd.waitFor(`${css} "${text}"`, 'return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) ?? null', [css, text]);
      await wd.call('POST', `/session/${wd.sessionId}/element/${ref[ELEMENT]}/click`, {});
    };

    await w.step('sign in', async () => {
      await w.signIn(email, '01-ada');
      await wd.waitFor('the main layout', 'return document.querySelector(".rail .account") !== null', [], 30_000);
    });

    // 1. A query only an old message of a long channel matches: the core holds the newest pages
    // only, so the hit is the server's, listed under its own heading, and opens its channel. (The
    // core draws the message itself only once it holds it: a page around an old message it does
    // not hold is not fetched.)
    await w.step('server search', async () => {
      const mine = model.channels.filter((c) => c.members.includes(ada.id) && (c.kind === 'public' || c.kind === 'private'));
      const records = await Promise.all(mine.map(async (c) => ({ c, r: await org.record(c) })));
      const all = records.flatMap(({ c, r }) => r.messages.map((m) => ({ ...m, channel: c })));
      const matching = (q) => all.filter((m) => q.every((x) => words(m.body ?? '').includes(x)));
      const longest = records.sort((a, b) => b.r.messages.length - a.r.messages.length)[0];
      let target = null;
      let query = null;
      for (const m of longest.r.messages.filter((x) => !x.thread_root_seq).sort((a, b) => a.seq - b.seq).slice(0, 40)) {
        // three of its words, or all of them, that no other message has together
        const ws = words(m.body ?? '');
        const tries = ws.flatMap((a, i) => ws.slice(i + 1).flatMap((b, j) => ws.slice(i + j + 2).map((c) => [a, b, c])));
        query = [...tries, ws].find((q) => q.length >= 2 && matching(q).length === 1) ?? null;
        if (query) { target = { ...m, channel: longest.c }; break; }
      }
      assert.ok(target, 'an old message with words of its own');
      await wd.exec('document.activeElement?.blur()');
      await wd.chord([KEY.control, 'f']);
      await wd.element('.search input[type=search]');
      await wd.type('.search input[type=search]', query.join(' '));
      const hit = await wd.waitFor('the server hit', `const head = document.querySelector('.search .from-server');
        const hits = head ? [...head.nextElementSibling.querySelectorAll('.hit')] : [];
        return hits.length === 1 && document.querySelector('.search .status').textContent.trim() === '' ? hits[0].textContent : null;`, [], 30_000);
      assert.ok(hit.includes(target.channel.name), hit);
      assert.equal(await wd.exec('return document.querySelectorAll(".search .hits .hit").length'), 1, 'no local hit');
      await w.shot('02-search-server-hit');
      await wd.click('.search .from-server + .hits .hit');
      await wd.waitFor('the channel of the hit opened', `return document.querySelector('.conversation .messages .message') !== null &&
        [...document.querySelectorAll('.sidebar [aria-current=page]')].some((e) => e.dataset.channel === arguments[0])`, [target.channel.id]);
      await delay(500);
      await w.shot('03-search-opened');
    });

    // 2. A thread opened from a message and answered in the panel; the server has the reply
    // under its root.
    const reply = `Answer in the thread ${Date.now().toString(36)}`;
    let rootSeq = 0;
    await w.step('thread', async () => {
      await w.openChannel(general.id);
      rootSeq = await wd.waitFor('a message of general', 'return Math.max(0, ...[...document.querySelectorAll(".conversation .messages .message")].map((e) => Number(e.dataset.seq)).filter((n) => n > 0))');
      const row = `.conversation .messages .message[data-seq="${rootSeq}"]`;
      await wd.hover(row);
      await wd.click(`${row} .toolbar button[aria-label="${label('message.reply')}"]`);
      const panel = `aside.side[aria-label="${label('thread.title')}"]`;
      await wd.element(`${panel} textarea`);
      await wd.type(`${panel} textarea`, reply);
      await wd.type(`${panel} textarea`, KEY.enter);
      await wd.waitFor('the reply in the panel', `return [...document.querySelectorAll(arguments[0] + ' .message')].some((e) => e.textContent.includes(arguments[1]) && !e.classList.contains('pending') && Number(e.dataset.seq) > 0)`, [panel, reply]);
      await until('the server has the reply under its root', async () => {
        const record = await org.record(general);
        return record.messages.some((m) => m.body === reply && m.thread_root_seq === rootSeq && m.author === ada.id);
      });
      await w.shot('04-thread-answered');
      await wd.click(`${panel} button[aria-label="${label('thread.close')}"]`);
      await wd.waitFor('the panel closed', 'return document.querySelector(arguments[0]) === null', [panel]);
    });

    // 3. Saved with the earliest reminder the menu offers (in an hour); the reminder then moved
    // to a few seconds ahead from another device of ada's, so it fires during the test.
    await w.step('saved with a reminder', async () => {
      const seq = rootSeq;
      const row = `.conversation .messages .message[data-seq="${seq}"]`;
      await wd.hover(row);
      await wd.click(`${row} .toolbar button[aria-label="${label('message.save')}"]`);
      const hour = label('saved.inHour').split('(')[0].trim();
      await clickText('.vm-menu [role=menuitem]', hour);
      await wd.hover(row);
      await wd.element(`${row} .toolbar button[aria-label="${label('message.unsave')}"]`);
      let saved;
      await until('the server has the saved message with its reminder', async () => {
        saved = (await org.api(email, 'GET', '/saved')).items?.find((it) => it.channel === general.id && it.seq === seq);
        return saved?.remind_at !== undefined;
      });
      const ahead = Date.parse(saved.remind_at) - Date.now();
      assert.ok(ahead > 55 * 60_000 && ahead < 65 * 60_000, `reminded in an hour (${saved.remind_at})`);
      await w.shot('05-saved');
      const before = notes.length;
      await org.api(email, 'PUT', `/saved/${general.id}/${seq}`, { remind_at: new Date(Date.now() + 3000).toISOString() });
      await until('the reminder on the desktop', async () => notes.length > before, 30_000);
      const note = notes.at(-1);
      const body = (await org.record(general)).messages.find((m) => m.seq === seq).body;
      assert.ok(note.body.includes(body.slice(0, 20)) || note.summary.includes(body.slice(0, 20)), JSON.stringify(note));
      await delay(500);
      await w.shot('06-reminded');
    });

    // 4. A status set in its dialog and cleared again; the server has each.
    const status = `Writing tests ${Date.now().toString(36)}`;
    const serverStatus = async () => (await org.api(email, 'GET', `/users/${ada.id}`)).status ?? null;
    const openStatus = async () => {
      await press('.sidebar .head button.status');
      await wd.element('dialog[open] .text-field input');
    };
    await w.step('status', async () => {
      await openStatus();
      // the dialog holds the status the server has: replaced, as a person selects and types
      await wd.exec('document.querySelector("dialog[open] .text-field input").focus()');
      await wd.chord([KEY.control, 'a']);
      await wd.type('dialog[open] .text-field input', status);
      await w.shot('07-status-dialog');
      await wd.type('dialog[open] .text-field input', KEY.enter);
      await wd.waitFor('the dialog closed', 'return document.querySelector("dialog[open]") === null');
      await until('the server has the status', async () => (await serverStatus())?.text === status);
      await w.shot('08-status-set');
      await openStatus();
      assert.equal(await wd.exec('return document.querySelector("dialog[open] .text-field input").value'), status);
      await clickText('dialog[open] button', label('status.clear'));
      await wd.waitFor('the dialog closed', 'return document.querySelector("dialog[open]") === null');
      await until('the server has no status', async () => (await serverStatus()) === null);
    });

    // 5. Theme, density and an account's sound changed in the preferences; the program started
    // again keeps all three.
    const prefsOpen = async () => {
      await wd.exec('document.activeElement?.blur()');
      await wd.chord([KEY.control, ',']);
      await wd.element('[role=tab]');
    };
    const sound = `label:has(input[role=switch])`;
    const soundOn = () => wd.exec(`const l = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
      return l ? l.querySelector('input').checked : null;`, [sound, label('prefs.sound')]);
    await w.step('preferences', async () => {
      await prefsOpen();
      await clickText('label', label('prefs.themeDark'));
      await wd.waitFor('the dark theme', 'return document.documentElement.dataset.theme === "dark"');
      await clickText('label', label('prefs.densityCompact'));
      await wd.waitFor('the compact density', 'return document.documentElement.dataset.density === "compact"');
      await w.shot('09-prefs-appearance');
      await clickText('[role=tab]', label('prefs.notifications'));
      await until('the sound switch', async () => (await soundOn()) !== null);
      assert.equal(await soundOn(), true);
      await clickText(sound, label('prefs.sound'));
      await until('the sound off', async () => (await soundOn()) === false);
      await w.shot('10-prefs-notifications');
      await wd.chord([KEY.escape]);
      await delay(1000);
    });
    await w.step('preferences after a restart', async () => {
      await w.restart();
      wd = w.wd;
      await wd.waitFor('the account back', 'return document.querySelector(".rail .account") !== null', [], 60_000);
      await wd.waitFor('general, open before, open again', 'return document.querySelector(".conversation .messages .message") !== null && [...document.querySelectorAll(".sidebar [aria-current=page]")].some((e) => e.dataset.channel === arguments[0])', [general.id], 30_000);
      await w.atLatest('the first screen at the newest messages');
      await wd.waitFor('the dark theme kept', 'return document.documentElement.dataset.theme === "dark" && document.documentElement.dataset.density === "compact"');
      await prefsOpen();
      await clickText('[role=tab]', label('prefs.notifications'));
      await until('the sound switch', async () => (await soundOn()) !== null);
      assert.equal(await soundOn(), false, 'the sound stays off');
      await w.shot('11-prefs-kept');
    });
  });
});
