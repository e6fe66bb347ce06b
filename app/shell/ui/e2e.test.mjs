// The shipped program end to end in its real window, as a person uses it: signing in by e-mail
// address through the desktop's browser, reading and scrolling a channel's history, sending,
// receiving, editing and reacting, a second account and switching between the two. The peers are
// real and on loopback: the test identity provider, the locate service as the build's account
// service, and the test chat server with the demo organisation. The desktop's browser is a small
// script registered as the default handler of web links in the test's own XDG folders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { KEY } from './driver.mjs';
import { inWindow, json, label, startNameServer, startOrganisation, until } from './e2e_world.mjs';

const BIN = process.env.TRESSAVO_BIN;
if (!BIN) throw new Error('TRESSAVO_BIN names the program under test');
const OUT = join(process.env.TRESSAVO_UI_OUT ?? '/tmp/tressavo-ui-out', 'e2e');

test('a person signs in, reads, writes and switches accounts in the real window', { timeout: 540_000 }, async () => {
  const org = await startOrganisation(['ada@velmora.test', 'bruno@velmora.test']);
  const { chat, model, user, channelNamed } = org;
  // What the server lists for a person: their channels as the sidebar should show them.
  const listed = async (email) => {
    const { channels } = await org.api(email, 'GET', '/channels');
    return channels.filter((c) => !c.channel.archived_at && !c.membership.hidden && (c.channel.kind === 'public' || c.channel.kind === 'private'))
      .map((c) => c.channel.name);
  };
  // The newest message of a channel's own list (not a reply in a thread).
  const newest = async (c) => {
    const record = await org.record(c);
    return Math.max(...record.messages.filter((m) => !m.thread_root_seq).map((m) => m.seq));
  };

  await inWindow({ bin: BIN, out: OUT, org }, async (w) => {
    let { wd } = w;
    // 1. The welcome screen; the address; the browser signs in; the person confirms who it is.
    await w.step('sign in', async () => {
      await wd.element('.welcome .signin input[type=email]');
      await w.shot('01-welcome');
      await w.signIn('ada@velmora.test', '02-ada');
      await wd.waitFor('the main layout', 'return document.querySelector(".rail .account") !== null', [], 30_000);
    });

    // 2. The organisation's channels in the sidebar; one opened, its history read upwards.
    const general = channelNamed('general');
    const ada = user('ada@velmora.test');
    const bruno = user('bruno@velmora.test');
    await w.step('sidebar', async () => {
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
      await w.shot('03-sidebar');
    });
    await w.step('history', async () => {
      const last = await newest(general);
      await w.openChannel(general.id);
      await wd.waitFor('the newest message of the channel', 'return document.querySelector(`.messages .message[data-seq="${arguments[0]}"]`) !== null', [last]);
      await w.atLatest('the channel open at its newest messages');
      await w.shot('04-channel');
      const oldest = () => wd.exec(`return Math.min(...[...document.querySelectorAll('.messages .message')].map((e) => Number(e.dataset.seq)).filter((n) => n > 0))`);
      // Each older page the core fetches from the server is held there until the row read is
      // measured, then let through.
      const pages = `/api/v1/channels/${general.id}/messages`;
      const requests = async () => (await json(`${chat.script}/requests?method=GET&path_prefix=${pages}`)).requests;
      const fetched = async () => (await requests()).filter((r) => /(^|&)before=/.test(r.query)).length;
      // The core's own fetches of the channel (its latest page caught up as it opens) done first:
      // the held request is then the older page the reader asks for.
      const quiet = async () => {
        for (let i = 0, was = -1; i < 40; ++i) {
          const now = (await requests()).length;
          if (now === was) return;
          was = now;
          await delay(1000);
        }
      };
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
        await quiet();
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
        // still up in the history read, not taken back to the newest messages meanwhile
        const { rest, view } = await wd.exec('const s = document.querySelector(".messages"); return { rest: s.scrollHeight - s.scrollTop - s.clientHeight, view: s.clientHeight }');
        assert.ok(rest > 2 * view, `round ${page}: reading history, ${rest} px above the newest messages`);
        const anchor = await topRow();
        const tall = await height();
        await json(`${chat.script}/rest/release`, {});
        await wd.waitFor(`older messages (${page + 1})`, `return document.querySelector(".messages .spacer").getBoundingClientRect().height > arguments[0]`, [tall]);
        await delay(600);
        const y = await rowAt(anchor.seq);
        assert.ok(y !== null && Math.abs(y - anchor.y) <= 2, `message ${anchor.seq} held its place at ${anchor.y.toFixed(1)} px as older ones came (now ${y})`);
      }
      await w.shot('05-history');
      // and back down to the newest, where the list follows again
      await wd.chord([KEY.end]);
      await w.atLatest('back at the newest messages');
    });

    // 3. A message sent from the composer: pending first, then the server's.
    const text = `Hello from the window ${Date.now().toString(36)}`;
    let sentSeq = 0;
    await w.step('send', async () => {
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
      await w.atLatest('the sent message at the end');
      const seen = await wd.exec('return window.__e2eSeen');
      assert.equal(seen[0], 'pending', `the row was pending first (${seen.join(', ')})`);
      assert.equal(seen.at(-1), `sent:${sentSeq}`);
      assert.equal(await wd.exec('return document.querySelector(".composer textarea").value'), '');
      const record = await json(`${chat.script}/model/channels/${general.id}/record`);
      const stored = record.messages.find((m) => m.seq === sentSeq);
      assert.equal(stored?.body, text);
      assert.equal(stored.author, ada.id);
      await w.shot('06-sent');
    });

    // 4. Someone else writes; it appears.
    const incoming = `Bruno here ${Date.now().toString(36)}`;
    await w.step('receive', async () => {
      await json(`${chat.script}/model/messages`, { channel: general.id, author: bruno.id, body: incoming });
      await wd.waitFor('the message from bruno', `return [...document.querySelectorAll('.messages .message')].some((e) => e.textContent.includes(arguments[0]))`, [incoming]);
      await w.atLatest('the message from bruno at the end');
      await w.shot('07-received');
    });

    // 5. The own message edited, bruno's reacted to; both as the server recorded them.
    const edited = `${text} (edited)`;
    await w.step('edit', async () => {
      const own = `.messages .message[data-seq="${sentSeq}"]`;
      await wd.hover(own);
      await wd.click(`${own} .toolbar button[aria-label="${label('message.edit')}"]`);
      await wd.element(`${own} textarea.editor`);
      await wd.type(`${own} textarea.editor`, ' (edited)');
      await wd.type(`${own} textarea.editor`, KEY.enter);
      await wd.waitFor('the edited message', `const e = document.querySelector(arguments[0]);
        return e && !e.querySelector('textarea') && e.textContent.includes(arguments[1]) && e.querySelector('.edited') !== null;`, [own, edited]);
      await w.shot('08-edited');
      await until('the server has the edit', async () => {
        const record = await json(`${chat.script}/model/channels/${general.id}/record`);
        return record.events.some((e) => e.kind === 'message.edit' && e.msg_seq === sentSeq);
      });
    });
    await w.step('react', async () => {
      const seq = await wd.exec(`return Number([...document.querySelectorAll('.messages .message')].find((e) => e.textContent.includes(arguments[0])).dataset.seq)`, [incoming]);
      const theirs = `.messages .message[data-seq="${seq}"]`;
      await wd.hover(theirs);
      await wd.click(`${theirs} .toolbar button[aria-label="${label('message.react')}"]`);
      await wd.element('.vm-emoji .cell');
      const emoji = await wd.exec('return document.querySelector(".vm-emoji .cell").textContent');
      await wd.click('.vm-emoji .cell');
      await wd.waitFor('the reaction on the message', `const e = document.querySelector(arguments[0] + ' .vm-reactions .chip');
        return e && e.textContent.includes(arguments[1]) && e.textContent.includes('1');`, [theirs, emoji]);
      await w.shot('09-reacted');
      await until('the server has the reaction', async () => {
        const record = await json(`${chat.script}/model/channels/${general.id}/record`);
        return record.events.some((e) => e.kind === 'reaction.add' && e.msg_seq === seq && e.actor === ada.id);
      });
    });

    // 6. A second account, and the two switched with the rail and the keyboard.
    await w.step('second account', async () => {
      // By keyboard: a pointer click that opens a modal dialog is reported by the driver as not
      // delivered (the page beneath turns inert), though it was.
      await wd.exec('arguments[0].focus()', [{ 'element-6066-11e4-a52e-4f735466cecf': await wd.element(`.rail button[aria-label="${label('rail.add')}"]`) }]);
      await wd.chord([KEY.enter]);
      await w.signIn('bruno@velmora.test', '10-bruno');
      await wd.waitFor('two accounts in the rail', 'return document.querySelectorAll(".rail .account").length === 2');
      await w.shot('11-two-accounts');
    });
    await w.step('switch', async () => {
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
      await w.shot('12-bruno');
      await wd.chord([KEY.control, '1']);
      await wd.waitFor('the first account again', 'return document.querySelector(".rail .account").getAttribute("aria-current") === "page"');
      await shows('ada@velmora.test');
      await w.shot('13-ada-again');
    });

    // 7. The program started again, on a dark desktop: both accounts are still signed in.
    await w.step('restart dark', async () => {
      await w.restart({ GTK_THEME: 'Adwaita:dark' });
      wd = w.wd;
      await wd.waitFor('both accounts back', 'return document.querySelectorAll(".rail .account").length === 2', [], 60_000);
      assert.equal(await wd.exec('return matchMedia("(prefers-color-scheme: dark)").matches'), true);
      // the channel left open, open again at its newest messages
      await wd.waitFor('general open again', 'return document.querySelector(".conversation .messages .message") !== null && [...document.querySelectorAll(".sidebar [aria-current=page]")].some((e) => e.dataset.channel === arguments[0])', [general.id], 30_000);
      await w.atLatest('the first screen at the newest messages');
      await w.openChannel(general.id);
      await wd.waitFor('the message sent before', `return [...document.querySelectorAll('.messages .message')].some((e) => e.textContent.includes(arguments[0]))`, [edited]);
      await w.shot('14-dark-channel');
      await wd.exec('arguments[0].focus()', [{ 'element-6066-11e4-a52e-4f735466cecf': await wd.element(`.rail button[aria-label="${label('rail.add')}"]`) }]);
      await wd.chord([KEY.enter]);
      await wd.element('dialog[open] .signin input[type=email]');
      await delay(400);
      await w.shot('15-dark-add-account');
      await wd.chord([KEY.escape]);
      await wd.waitFor('the dialog closed', 'return document.querySelector("dialog[open]") === null');
    });
  });
});

test('a guest signs in by an address whose domain publishes the organisation in DNS, once the host it names is trusted', { timeout: 300_000 }, async (t) => {
  // The locate service knows nobody at partner.test: only the name server's record finds it.
  const org = await startOrganisation(['ada@velmora.test']);
  const email = 'goran@partner.test';
  const dns = await startNameServer([['_velmora.partner.test', `v=velmora1 issuer=${org.idp.issuer} tressavo=${org.chat.base}`]]);
  if (dns.error) {
    if (/not installed/.test(dns.error)) return t.skip(dns.error);
    assert.fail(`the name server did not start: ${dns.error}`);
  }
  const out = join(OUT, 'dns');
  await inWindow({ bin: BIN, out, org, env: { TRESSAVO_NAMESERVERS: dns.nameserver } }, async (w) => {
    const { wd } = w;
    await w.step('sign in through DNS', async () => {
      // Nothing authenticates the record and it names 127.0.0.1, outside partner.test: the
      // window asks before anything is sent there.
      await w.signIn(email, '01-goran', { host: '127.0.0.1' });
      await wd.waitFor('the main layout', 'return document.querySelector(".rail .account") !== null', [], 30_000);
      const { channels } = await org.api(email, 'GET', '/channels');
      const names = channels.filter((c) => c.channel.name && !c.channel.archived_at && !c.membership.hidden).map((c) => c.channel.name);
      assert.ok(names.includes('general'), names.join(', '));
      await wd.waitFor('the guest\'s channels in the sidebar', `const shown = [...document.querySelectorAll('.sidebar .row .name')].map((e) => e.textContent.trim());
        return arguments[0].every((n) => shown.includes(n));`, [names]);
      // the channel opened first has cards among its newest rows, measured after they are drawn
      await w.atLatest('the first channel at its newest messages');
      await w.shot('02-goran-signed-in');
      const asked = await json(`http://127.0.0.1:${org.locate.port}/requests`);
      assert.deepEqual(asked.filter((r) => r.email === email), [], 'the locate service was not asked');
    });
  });
});
