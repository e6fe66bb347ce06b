// The conversation screen in Debian's Chromium, served with its real policy, over the fake IPC:
// the virtualised list's anchoring, bottom-follow and unread jump over a channel of 2,000
// messages, the composer by keyboard, both themes with axe.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { fixture, message } from './fixture.mjs';
import { open as openPage, shots, usePages } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;
const channelFake = readFileSync(join(here, 'channel-fake.js'), 'utf8');
const NOW = Date.UTC(2026, 11, 17, 12, 0);

const env = usePages();

function ipc(extra = {}) {
  const f = fixture();
  Object.assign(f.answers, {
    core_send: 'k-sent',
    core_draft: '',
    core_complete: [
      { target: { type: 'user', id: 'u-ann' }, insert: '<@u-ann>', label: 'Ann Smit', detail: 'ann@acme.test' },
      { target: { type: 'user', id: 'u-anna' }, insert: '<@u-anna>', label: 'Anna de Vries', detail: 'anna@acme.test' },
      { target: { type: 'here' }, insert: '<!here>', label: 'here' },
    ],
    ...extra,
  });
  return f;
}

// A page whose every policy violation and script error fails the test at its end.
async function open({ ipc: table = ipc(), channel = null, viewport = { width: 1200, height: 800 }, colorScheme = 'light', axe = false, theme = 'light' } = {}) {
  table.answers.core_preferences = { ...table.answers.core_preferences, theme };
  const init = channel ? `(${channelFake})(${JSON.stringify(channel)})` : null;
  const opened = await openPage(env, `${env.app.url}?now=${NOW}`, { ipc: table, viewport, colorScheme, axe, init });
  await opened.page.locator('.messages .message').first().waitFor();
  return opened;
}

const frames = (page, n = 3) => page.evaluate((k) => new Promise((done) => {
  const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
  step(k);
}), n);

// The scroller's position and the message at its top edge, with how far that row sits from it.
const place = (page) => page.evaluate(() => {
  const s = document.querySelector('.messages');
  const top = s.getBoundingClientRect().top;
  const rows = [...s.querySelectorAll('.message')].map((e) => ({ seq: Number(e.dataset.seq), y: e.getBoundingClientRect().top - top, h: e.getBoundingClientRect().height }));
  const first = rows.filter((r) => r.y + r.h > 0).sort((a, b) => a.y - b.y)[0];
  return { scrollTop: s.scrollTop, rest: s.scrollHeight - s.scrollTop - s.clientHeight, height: s.clientHeight, first, rows };
});

const rowOf = async (page, seq) => (await place(page)).rows.find((r) => r.seq === seq);

async function wheelTo(page, predicate, dy = -600) {
  const box = await page.locator('.messages').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 200; i++) {
    if (await predicate()) return;
    await page.mouse.wheel(0, dy);
    await frames(page, 2);
  }
  assert.fail('the list never got where the wheel was taking it');
}

// A message of someone else's arriving at the end of the channel.
const add = (page, seq) => page.evaluate((m) => window.tressavoDispatch('core://event', { type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [m], removed: [] }),
  { ...message(seq, `Arrived ${seq}\nwith a second line\nand a third`), createdAt: new Date(Date.UTC(2026, 11, 17, 11, 0) + seq).toISOString() });

const calls = (page, cmd) => page.evaluate((c) => window.__ipc.calls.filter((x) => x.cmd === c).map((x) => x.payload?.args ?? x.payload), cmd);

describe('a channel of 2,000 messages', () => {
  it('opens at the bottom, marks it read, and keeps the anchor while older pages arrive and rows are measured', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: true } });
    await frames(page, 4);
    let p = await place(page);
    assert.ok(p.rest < 8, `at the bottom (${p.rest} px left)`);
    assert.ok(p.rows.some((r) => r.seq === 2000), 'the newest message is drawn');
    assert.ok(p.rows.length < 60, `only the window is drawn (${p.rows.length} rows)`);
    // the first screen builds the rows in view; those just above it come once it is up
    assert.ok(p.rows.some((r) => r.y + r.h < 0), `rows above the view are drawn (${JSON.stringify(p.rows.map((r) => Math.round(r.y)))})`);
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_mark_read'));
    assert.deepEqual((await calls(page, 'core_mark_read')).at(-1), { accountId: 'a1', channelId: 'c1', seq: 2000 });

    // Scroll up until the older page is asked for; it is held back while rows get measured.
    await wheelTo(page, () => page.evaluate(() => window.__channel.requests.length > 0));
    await frames(page, 4);
    for (let round = 0; round < 4; round++) {
      p = await place(page);
      const anchor = p.first;
      assert.ok(anchor, 'a row at the top edge');
      assert.ok(await page.evaluate(() => window.__channel.release()), 'an older page was asked for');
      await page.waitForFunction((n) => document.querySelectorAll('.message').length > 0 && window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length >= n, round + 2);
      await frames(page, 6);
      const moved = await rowOf(page, anchor.seq);
      assert.ok(moved, `message ${anchor.seq} is still drawn after the older page`);
      assert.ok(Math.abs(moved.y - anchor.y) <= 1, `message ${anchor.seq} stayed at ${anchor.y.toFixed(1)} px (now ${moved.y.toFixed(1)})`);
      // further up, into rows never measured: every measurement keeps the top row in place
      const before = (await place(page)).first;
      await page.mouse.wheel(0, -300);
      await frames(page, 6);
      const mid = (await place(page)).first;
      await frames(page, 6);
      const still = await rowOf(page, mid.seq);
      assert.ok(Math.abs(still.y - mid.y) <= 1, `message ${mid.seq} held while rows were measured`);
      assert.ok(mid.seq <= before.seq);
      await wheelTo(page, () => page.evaluate(() => window.__channel.requests.length > 0));
      await frames(page, 3);
    }
    await page.screenshot({ path: join(shots, 'conversation-older-pages.png') });

    // a row above the reader that grows (a card or picture loading) does not move what is read
    p = await place(page);
    const reading = p.first;
    const above = await page.evaluate((seq) => {
      const rows = [...document.querySelectorAll('.message')].filter((e) => Number(e.dataset.seq) < seq);
      const el = rows.at(-1);
      const grow = document.createElement('div');
      grow.className = 'grown';
      grow.style.setProperty('height', '180px');
      el.querySelector('.content').append(grow);
      return Number(el.dataset.seq);
    }, reading.seq);
    assert.ok(above < reading.seq);
    await frames(page, 6);
    const after = await rowOf(page, reading.seq);
    assert.ok(Math.abs(after.y - reading.y) <= 1, `message ${reading.seq} stayed put when ${above} grew (${reading.y} → ${after.y})`);
    assert.ok(!(await page.evaluate(() => window.__ipc.calls.slice(-3).some((c) => c.cmd === 'core_mark_read' && c.payload.args.seq !== 2000))));
    await finish();
  });

  it('opens at the newest messages through what its first moments bring: a reset, pictures growing the last rows', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false } });
    await page.evaluate(() => {
      document.querySelector('.messages').__first = true;
      window.tressavoDispatch('core://event', { type: 'timelineReset', accountId: 'a1', channelId: 'c1' });
    });
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length >= 2);
    await page.evaluate(() => {
      for (const e of [...document.querySelectorAll('.message')].slice(-3)) {
        const grow = document.createElement('div');
        grow.className = 'grown';
        grow.style.setProperty('height', '120px');
        e.querySelector('.content').append(grow);
      }
    });
    await frames(page, 8);
    const p = await place(page);
    assert.ok(p.rest < 8, `at the newest messages (${p.rest} px left)`);
    assert.equal(await page.getByRole('button', { name: 'Back to latest' }).count(), 0);
    assert.ok(await page.evaluate(() => document.querySelector('.messages').__first === true), 'the list was not emptied and drawn anew');
    await finish();
  });

  for (const theme of ['light', 'dark']) it(`${theme}: stays at the newest messages when rows settle a frame apart: the newest shrinking, one above growing`, async () => {
    // The shrink lowers the end under the scroller, whose own scroll event then comes while the
    // growth above is already measured but not yet drawn: the list, not the reader, moved it.
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false }, theme, colorScheme: theme });
    await frames(page, 6);
    for (const gap of [0, 1, 2, 3]) {
      await page.evaluate(() => {
        const grow = document.createElement('div');
        grow.className = 'grown';
        grow.style.setProperty('height', '300px');
        [...document.querySelectorAll('.message')].at(-1).querySelector('.content').append(grow);
      });
      await frames(page, 6);
      assert.ok((await place(page)).rest < 8, 'at the end after the newest row grew');
      await page.evaluate((k) => {
        const rows = [...document.querySelectorAll('.message')];
        rows.at(-1).querySelector('.grown').remove();
        // a row drawn above the viewport, a card or picture in it loading
        const above = rows[0].querySelector('.content');
        const later = (left) => requestAnimationFrame(() => {
          if (left > 0) return later(left - 1);
          const grow = document.createElement('div');
          grow.className = 'grown';
          grow.style.setProperty('height', '120px');
          above.append(grow);
        });
        later(k);
      }, gap);
      await frames(page, 10);
      const p = await place(page);
      assert.ok(p.rest < 8, `at the newest messages with the growth ${gap} frames after the shrink (${p.rest} px left)`);
      assert.equal(await page.getByRole('button', { name: 'Back to latest' }).count(), 0);
    }
    await page.screenshot({ path: join(shots, `conversation-settled-${theme}.png`) });
    await finish();
  });

  it('follows the bottom for new messages, and leaves the screen alone when scrolled up', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false } });
    await frames(page, 4);
    for (const seq of [2001, 2002, 2003]) {
      await add(page, seq);
      await page.locator(`.message[data-seq="${seq}"]`).waitFor();
      await frames(page, 4);
      const p = await place(page);
      assert.ok(p.rest < 8, `still at the bottom after ${seq} (${p.rest} px left)`);
      const row = p.rows.find((r) => r.seq === seq);
      assert.ok(row.y + row.h <= p.height + 1, `message ${seq} is in view`);
    }
    await page.screenshot({ path: join(shots, 'conversation-follow.png') });

    await page.mouse.move(600, 300);
    await page.mouse.wheel(0, -1500);
    await frames(page, 6);
    await page.waitForTimeout(1100); // the gesture is no longer recent
    const before = await place(page);
    assert.ok(before.rest > 8);
    await add(page, 2004);
    await frames(page, 6);
    const after = await place(page);
    assert.equal(after.scrollTop, before.scrollTop);
    assert.equal((await rowOf(page, before.first.seq)).y, before.first.y);
    // the way back
    await page.getByRole('button', { name: 'Back to latest' }).click();
    await frames(page, 6);
    assert.ok((await place(page)).rest < 8);
    assert.equal(await page.getByRole('button', { name: 'Back to latest' }).count(), 0);
    await finish();
  });

  it('after older pages, follows the end again when the scrollbar takes the reader back there, and lets go when it takes them away', async () => {
    // A scrollbar drag, a find in the page or a screen reader moves the list without a wheel or
    // key, or for longer than a gesture lasts: only the place it leaves decides.
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: true } });
    await frames(page, 4);
    for (let round = 0; round < 3; round++) {
      await wheelTo(page, () => page.evaluate(() => window.__channel.requests.length > 0));
      await frames(page, 4);
      await page.evaluate(() => window.__channel.release());
      await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length >= n, round + 2);
      await frames(page, 6);
    }
    await page.waitForTimeout(1100); // the wheel is no longer a recent gesture
    const drag = (to) => page.evaluate((y) => {
      const s = document.querySelector('.messages');
      s.scrollTop = y === 'end' ? s.scrollHeight : s.scrollTop + y;
    }, to);
    await drag('end');
    await frames(page, 6);
    // the newest row grows (a picture loads), then a message arrives
    await page.evaluate(() => {
      const grow = document.createElement('div');
      grow.className = 'grown';
      grow.style.setProperty('height', '500px');
      document.querySelector('.message[data-seq="2000"] .content').append(grow);
    });
    await frames(page, 6);
    assert.ok((await place(page)).rest < 8, `still at the end after the newest row grew (${(await place(page)).rest} px left)`);
    await add(page, 2001);
    await page.locator('.message[data-seq="2001"]').waitFor();
    await frames(page, 6);
    let p = await place(page);
    assert.ok(p.rest < 8, `at the end after a new message (${p.rest} px left)`);
    assert.equal(await page.getByRole('button', { name: 'Back to latest' }).count(), 0);

    await drag(-1500);
    await frames(page, 6);
    const away = await place(page);
    await add(page, 2002);
    await frames(page, 6);
    p = await place(page);
    assert.equal(p.scrollTop, away.scrollTop, 'not taken back to the end');
    assert.equal((await rowOf(page, away.first.seq)).y, away.first.y);
    await finish();
  });

  it('draws and keeps the reader\'s place when key scrolls bring no scroll events, as WebKitGTK may', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: true } });
    await frames(page, 4);
    // the list's own listener never hears of the moves
    await page.evaluate(() => window.addEventListener('scroll', (e) => e.stopPropagation(), true));
    await page.locator('.messages').focus();
    for (let i = 0; i < 60 && !(await page.evaluate(() => window.__channel.requests.length > 0)); i++) {
      await page.keyboard.press('PageUp');
      await page.waitForTimeout(100);
    }
    await page.waitForTimeout(200);
    const p = await place(page);
    // A loaded machine may run the presses faster than the list polls, so the reader can reach
    // the very top before the older page is asked for: the first row then sits below the space
    // kept above it, still drawn.
    const drawn = p.first && (p.first.y <= 0 || (p.scrollTop === 0 && p.first.y < 100));
    assert.ok(drawn && p.scrollTop < 2000, `rows drawn where the keys took the reader (top ${p.scrollTop}, first row ${JSON.stringify(p.first)})`);
    await page.evaluate(() => window.__channel.release());
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length >= 2);
    await frames(page, 6);
    const moved = await rowOf(page, p.first.seq);
    assert.ok(moved && Math.abs(moved.y - p.first.y) <= 1, `message ${p.first.seq} stayed at ${p.first.y} px as older ones came (now ${moved?.y})`);
    await finish();
  });

  it('keeps the first message in place when the reader is at the very top and older ones of its day arrive', async () => {
    // the day line above it moves up with the older messages of that day: it cannot hold the place
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: true } });
    await frames(page, 4);
    await wheelTo(page, () => page.evaluate(() => document.querySelector('.messages').scrollTop === 0 && window.__channel.requests.length > 0));
    await page.waitForTimeout(1100);
    const first = await rowOf(page, 1921);
    assert.ok(first && first.y >= 0 && first.y < 100, `the first message under its day line (${JSON.stringify(first)})`);
    await page.evaluate(() => window.__channel.release());
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length >= 2);
    await frames(page, 6);
    const after = await rowOf(page, 1921);
    assert.ok(after && Math.abs(after.y - first.y) <= 1, `message 1921 stayed at ${first.y} px (now ${after?.y})`);
    await finish();
  });

  it('keeps a redrawn message from before the window out of it, and the reader where they are', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false } });
    await frames(page, 4);
    const add = (m) => page.evaluate((x) => window.tressavoDispatch('core://event', { type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [x], removed: [] }), m);
    const me = { id: 'u1', name: 'Ada Lovelace', isMe: true };
    await page.mouse.move(600, 300);
    await page.mouse.wheel(0, -1500);
    await frames(page, 6);
    await page.waitForTimeout(1100); // the gesture is no longer recent
    const before = await place(page);
    // an own message of long ago, redrawn (its author's record came, say)
    await add({ ...message(12, 'Long ago'), author: me });
    await frames(page, 8);
    const after = await place(page);
    assert.equal(after.scrollTop, before.scrollTop, 'not taken to the end');
    assert.equal((await rowOf(page, before.first.seq)).y, before.first.y);
    await page.getByRole('button', { name: 'Back to latest' }).click();
    await frames(page, 6);
    assert.equal(await page.locator('.message[data-seq="12"]').count(), 0, 'not added at the end');
    // a new own message joins the end
    await add({ ...message(2001, 'Just now'), author: me, createdAt: new Date(Date.UTC(2026, 11, 17, 11, 0)).toISOString() });
    await page.locator('.message[data-seq="2001"]').waitFor();
    await finish();
  });

  it('jumps to the first unread: a third down the viewport, highlighted, no longer following', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 1950, hold: false } });
    await frames(page, 4);
    assert.ok((await place(page)).rest < 8);
    const pill = page.getByRole('button', { name: 'Jump to first unread' });
    await pill.waitFor();
    await page.screenshot({ path: join(shots, 'conversation-unread-pill.png') });
    await pill.click();
    await page.locator('.message.highlighted[data-seq="1951"]').waitFor();
    await frames(page, 6);
    const p = await place(page);
    const row = p.rows.find((r) => r.seq === 1951);
    assert.ok(Math.abs(row.y - p.height / 3) <= 2, `a third down (${row.y} of ${p.height})`);
    const divider = page.getByRole('separator', { name: 'New' });
    assert.equal(await divider.count(), 1);
    await page.screenshot({ path: join(shots, 'conversation-unread-jump.png') });
    // measurements after the jump keep the message where it was put
    await frames(page, 10);
    assert.ok(Math.abs((await rowOf(page, 1951)).y - row.y) <= 1);
    await finish();
  });

  it('asks again for older messages by wheel or key at the top, where nothing scrolls', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false, local: 1921 } });
    await frames(page, 4);
    const befores = async () => (await calls(page, 'core_messages')).filter((a) => a.anchor.type === 'before').length;
    await wheelTo(page, async () => (await befores()) > 0);
    await wheelTo(page, () => page.evaluate(() => document.querySelector('.messages').scrollTop === 0));
    const n = await befores();
    await page.mouse.wheel(0, -300);
    await page.waitForFunction((k) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages' && c.payload.args.anchor.type === 'before').length > k, n);
    await page.locator('.messages').focus();
    await page.keyboard.press('PageUp');
    await page.waitForFunction((k) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages' && c.payload.args.anchor.type === 'before').length > k, n + 1);
    await finish();
  });

  it('keeps the reader in place at a reset that comes while older messages are asked for', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: true, local: 1801 } });
    await frames(page, 4);
    await wheelTo(page, () => page.evaluate(() => window.__channel.requests.length > 0));
    const asked = (await calls(page, 'core_messages')).length;
    await page.evaluate(() => window.tressavoDispatch('core://event', { type: 'timelineReset', accountId: 'a1', channelId: 'c1' }));
    await frames(page, 4);
    assert.equal((await calls(page, 'core_channel')).length, 1, 'not opened again at the latest messages');
    await page.evaluate(() => window.__channel.release());
    // the answer in, the reset's own ask follows
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length > n, asked);
    assert.deepEqual((await calls(page, 'core_messages')).at(-1).anchor, { type: 'before', seq: 1801 });
    await page.evaluate(() => window.__channel.release());
    await finish();
  });

  it('reads the window again in place at a reset while the reader scrolls up through the first page', async () => {
    // The core resets the timeline soon after a channel opens (its bots read, the latest page
    // caught up): opened anew, the list emptied and came back at the newest messages.
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false } });
    await frames(page, 4);
    await page.mouse.move(600, 300);
    await page.mouse.wheel(0, -1500);
    await frames(page, 6);
    const before = await place(page);
    assert.ok(before.rest > 8 && before.scrollTop > 800, 'up in the first page, no older one asked for');
    const asked = (await calls(page, 'core_messages')).length;
    await page.evaluate(() => window.tressavoDispatch('core://event', { type: 'timelineReset', accountId: 'a1', channelId: 'c1' }));
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length > n, asked);
    await frames(page, 6);
    assert.equal((await calls(page, 'core_channel')).length, 1, 'not opened anew');
    assert.deepEqual((await calls(page, 'core_messages')).slice(asked).map((a) => a.anchor), [{ type: 'after', seq: 1920 }]);
    const after = await rowOf(page, before.first.seq);
    assert.ok(after && Math.abs(after.y - before.first.y) <= 1, `message ${before.first.seq} stayed put (${before.first.y} → ${after?.y})`);
    // at the newest messages, a reset keeps the reader there
    await page.getByRole('button', { name: 'Back to latest' }).click();
    await frames(page, 6);
    await page.evaluate(() => window.tressavoDispatch('core://event', { type: 'timelineReset', accountId: 'a1', channelId: 'c1' }));
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length > n + 1, asked);
    await frames(page, 6);
    assert.ok((await place(page)).rest < 8);
    await finish();
  });

  it('reads the window again in place when pictures arrive, keeping older pages and the place read', async () => {
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false } });
    await frames(page, 4);
    // two older pages: more than one window of the core's
    for (const n of [2, 3]) await wheelTo(page, async () => (await calls(page, 'core_messages')).length >= n);
    await page.mouse.wheel(0, -300);
    await frames(page, 8);
    const before = await place(page);
    const asked = (await calls(page, 'core_messages')).length;
    await page.evaluate(() => window.tressavoDispatch('core://event', { type: 'imagesChanged', accountId: 'a1' }));
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length >= n + 2, asked);
    await frames(page, 8);
    const anchors = (await calls(page, 'core_messages')).slice(asked).map((a) => a.anchor);
    assert.deepEqual(anchors[0], { type: 'after', seq: 1600 });
    assert.ok(anchors.every((a) => a.type === 'after'), JSON.stringify(anchors));
    const after = await rowOf(page, before.first.seq);
    assert.ok(after && Math.abs(after.y - before.first.y) <= 1, `message ${before.first.seq} stayed put (${before.first.y} → ${after?.y})`);
    // the oldest page read is still there above
    await wheelTo(page, async () => (await page.evaluate(() => Math.min(...[...document.querySelectorAll('.message')].map((e) => Number(e.dataset.seq))))) <= 1601);
    await finish();
  });

  it('adds the older messages the server sent where the reader is, at a timeline reset', async () => {
    // The core holds only the newest 200: the older page it answers is short, and it fetches the
    // rest, saying so with a timeline reset.
    const { page, finish } = await open({ channel: { count: 2000, lastReadSeq: 2000, hold: false, local: 1801 } });
    await frames(page, 4);
    const reset = () => page.evaluate(() => window.tressavoDispatch('core://event', { type: 'timelineReset', accountId: 'a1', channelId: 'c1' }));
    const oldest = () => page.evaluate(() => Math.min(...[...document.querySelectorAll('.message')].map((e) => Number(e.dataset.seq))));
    const opened = async () => (await calls(page, 'core_channel')).length;
    await wheelTo(page, async () => (await calls(page, 'core_messages')).some((a) => a.anchor.type === 'before'));
    await wheelTo(page, async () => (await oldest()) === 1801);
    await frames(page, 6);
    const before = await place(page);
    const asked = (await calls(page, 'core_messages')).length;
    const count = async () => (await calls(page, 'core_messages')).length;
    const stayed = async () => {
      const now = await rowOf(page, before.first.seq);
      assert.ok(now && Math.abs(now.y - before.first.y) <= 1, `message ${before.first.seq} stayed put (${before.first.y} → ${now?.y})`);
    };
    // a reset of other news while the page is fetched: asked again, nothing yet
    await reset();
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length > n, asked);
    await frames(page, 4);
    // the server's page
    await page.evaluate(() => window.__channel.arrive(50));
    await reset();
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').length > n + 1, asked);
    await frames(page, 6);
    await stayed();
    assert.equal(await opened(), 1, 'not opened again at the latest messages');
    assert.deepEqual((await calls(page, 'core_messages')).slice(asked).map((a) => a.anchor), [{ type: 'before', seq: 1801 }, { type: 'before', seq: 1801 }]);
    // Once it came the wait is over: later resets ask for nothing, so the history is not read
    // page after page under a reader who has what they asked for.
    for (let i = 0; i < 3; i++) {
      await reset();
      await frames(page, 4);
    }
    assert.equal(await count(), asked + 2);
    await stayed();
    // The arrived messages are there above; at the top the reader asks for more.
    await wheelTo(page, async () => (await oldest()) === 1751);
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_messages').at(-1).payload.args.anchor.seq === 1751);
    // A fetch that fails: asked again a few times while nothing comes, then no more; no loop.
    // (The wheel's gesture is over first: while it lasts the list itself may ask at the top.)
    await page.waitForTimeout(1200);
    await frames(page, 2);
    const failing = await count();
    for (let i = 0; i < 5; i++) {
      await reset();
      await frames(page, 4);
    }
    assert.equal(await count(), failing + 3);
    assert.equal(await opened(), 1);
    // A channel the user was taken out of is opened again, reading or not.
    await page.evaluate(() => window.tressavoDispatch('core://event', { type: 'channelRemoved', accountId: 'a1', channelId: 'c1' }));
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').length === 2);
    await finish();
  });
});

describe('screens', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: rows, code, lists, reactions, a failed send; no serious accessibility fault`, async () => {
      const f = ipc();
      f.answers.core_messages = {
        messages: [
          message(1, 'Morning all', { createdAt: '2026-12-16T08:00:00Z' }),
          message(2, 'Shipping list below', { author: { id: 'u1', name: 'Ada Lovelace', isMe: true } , createdAt: '2026-12-17T08:10:00Z', reactions: [{ emoji: '👍', count: 2, mine: true }] }),
          { ...message(3, ''), grouped: true, createdAt: '2026-12-17T08:11:00Z', blocks: [
            { type: 'list', ordered: true, items: [[{ type: 'text', text: 'pallets' }], [{ type: 'bold', children: [{ type: 'text', text: 'crates' }] }]] },
            { type: 'code', text: 'const load = 12;\nship(load);', lang: 'js', label: 'js', tokens: [{ kind: 'keyword', text: 'const' }, { kind: 'plain', text: ' load = ' }, { kind: 'number', text: '12' }, { kind: 'plain', text: ';\nship(load);' }] },
            { type: 'paragraph', inlines: [{ type: 'text', text: 'Thanks ' }, { type: 'mention', target: { type: 'user', id: 'u1' }, label: 'Ada Lovelace', me: true }, { type: 'text', text: ', see ' }, { type: 'link', url: 'https://acme.test/docs', children: [{ type: 'text', text: 'the docs' }] }] },
          ] },
          { ...message(4, 'This one did not go out'), key: 'k-failed', seq: null, delivery: 'failed', author: { id: 'u1', name: 'Ada Lovelace', isMe: true }, createdAt: '2026-12-17T08:12:00Z' },
        ],
        hasMoreBefore: false, hasMoreAfter: false, lastReadSeq: 3,
      };
      f.answers.core_channel = { ...f.answers.core_channel, lastSeq: 3, lastReadSeq: 3 };
      const { page, finish } = await open({ ipc: f, axe: true, colorScheme: theme, theme });
      await page.getByText('This is the start of #general.').waitFor();
      await page.getByText('Not sent.').waitFor();
      assert.deepEqual(await page.locator('.day').allTextContents(), ['Yesterday', 'Today']);
      assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 1);
      await page.evaluate(() => document.fonts.ready);
      await frames(page, 4);
      await page.locator('.message[data-seq="2"]').hover();
      const result = await page.evaluate(async () => {
        // the screen this test draws; the rail and sidebar around it have tests of their own
        const r = await window.axe.run({ include: ['#main'] }, { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(result, []);
      await page.screenshot({ path: join(shots, `conversation-${theme}.png`) });
      await finish();
    });
  }
});

describe('reactions', () => {
  it('adds one from the picker at the message, by pointer and by keyboard, and closes it outside', async () => {
    const f = ipc({ core_react: null });
    f.answers.core_messages = {
      messages: [message(1, 'Morning all', { createdAt: '2026-12-17T08:00:00Z' }), message(2, 'Trucks are loaded', { createdAt: '2026-12-17T08:05:00Z' })],
      hasMoreBefore: false, hasMoreAfter: false, lastReadSeq: 2,
    };
    f.answers.core_channel = { ...f.answers.core_channel, lastSeq: 2, lastReadSeq: 2 };
    const { page, finish } = await open({ ipc: f });
    const row = page.locator('.message[data-seq="2"]');
    const button = row.getByRole('button', { name: 'Add reaction' });
    await row.hover();
    await button.click();
    const picker = page.getByRole('dialog', { name: 'Choose an emoji' });
    await picker.waitFor();
    // beside the button, inside the window
    const [b, p] = [await button.boundingBox(), await picker.boundingBox()];
    assert.ok(p.y >= b.y + b.height && p.x >= 8 && p.x + p.width <= 1200 - 8, JSON.stringify({ b, p }));
    await page.screenshot({ path: join(shots, 'conversation-reaction-picker.png') });
    const first = await picker.locator('.cell').first().textContent();
    await picker.locator('.cell').first().click();
    await picker.waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'core_react')).map((a) => a.emoji), [first]);
    // by keyboard: the search field has the focus, Enter picks, Escape closes and gives the focus back
    await row.hover();
    await button.click();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await picker.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'core_react')).length, 2);
    await row.hover();
    await button.click();
    await picker.waitFor();
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    assert.equal(await button.evaluate((e) => e === document.activeElement), true);
    await row.hover();
    await button.click();
    await picker.waitFor();
    await page.mouse.click(600, 30);
    await picker.waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'core_react')).length, 2);
    await finish();
  });
});

describe('composer by keyboard', () => {
  it('sends with Enter, completes a mention into its token, formats, and keeps code lines in code', async () => {
    // the open channel knows Anna's presence, not Ann's
    const table = ipc();
    table.answers.core_channel = { ...table.answers.core_channel, presence: [{ user: 'u-anna', state: 'away' }] };
    const { page, finish } = await open({ ipc: table });
    const box = page.getByRole('textbox', { name: 'Message to #general' });
    await box.focus();
    await page.keyboard.type('Hello there');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('second line');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_send'));
    assert.equal((await calls(page, 'core_send'))[0].draft.body, 'Hello there\nsecond line');
    assert.equal(await box.inputValue(), '');

    await page.keyboard.type('Hi @an');
    const list = page.getByRole('listbox', { name: 'Suggestions' });
    await list.waitFor();
    assert.deepEqual((await list.getByRole('option').allTextContents()).map((x) => x.trim()), ['Ann Smit ann@acme.test', 'Anna de Vries anna@acme.test', '@here Notify everyone who is active here']);
    assert.deepEqual(await list.getByRole('option').evaluateAll((els) => els.map((el) => el.querySelector('[role="img"]')?.getAttribute('aria-label') ?? null)), [null, 'Away', null]);
    await page.keyboard.press('ArrowDown');
    await page.screenshot({ path: join(shots, 'composer-suggestions.png') });
    await page.keyboard.press('Enter');
    assert.equal(await box.inputValue(), 'Hi @Anna de Vries ');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('! and `@Anna de Vries`');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_send').length === 2);
    assert.equal((await calls(page, 'core_send'))[1].draft.body, 'Hi <@u-anna>! and `@Anna de Vries`');

    // Escape closes the suggestions without sending or picking
    await page.keyboard.type('@a');
    await list.waitFor();
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'hidden' });
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Backspace');

    await page.keyboard.type('bold');
    await page.keyboard.press('Shift+Home');
    await page.keyboard.press('Control+b');
    assert.equal(await box.inputValue(), '**bold**');
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('```');
    await page.keyboard.press('Enter');
    await page.keyboard.type('  if x {');
    await page.keyboard.press('Enter');
    await page.keyboard.type('y');
    assert.equal(await box.inputValue(), '**bold**\n```\n  if x {\n  y');
    assert.equal((await calls(page, 'core_send')).length, 2, 'Enter inside code did not send');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_send').length === 3);
    assert.equal((await calls(page, 'core_send'))[2].draft.body, '**bold**\n```\n  if x {\n  y');

    // the draft reaches the core after the typing stops
    await page.keyboard.type('later');
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_set_draft' && c.payload.args.text === 'later'));
    await page.screenshot({ path: join(shots, 'composer-draft.png') });
    await finish();
  });
});
