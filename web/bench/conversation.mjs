// Conversation screen benchmarks, the built page in Debian's Chromium under its real policy:
//  1. switching to a channel of 200 messages until its rows are painted, against a bare page
//     inserting the same 200 rows pre-rendered (target: at most 2x);
//  2. scrolling a channel of 2,000 loaded messages from the bottom to the top, printing the
//     frames that took longer than 16 ms.
//   node bench/conversation.mjs [--dist DIR] [--runs N]
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { fixture } from '../tests/page/fixture.mjs';
import { serve } from '../tests/page/serve.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const here = new URL('.', import.meta.url).pathname;
const dist = resolve(opt('--dist', join(here, '../dist')));
const runs = Number(opt('--runs', '15'));
const fakeIpc = readFileSync(join(here, '../tests/page/fake-ipc.js'), 'utf8');

// Channels by id with `count` messages each, every page answered in full.
const channels = (sizes) => {
  const make = (channelId, seq) => ({
    key: `${channelId}-${seq}`, seq, channelId, author: { id: seq % 3 ? 'u2' : 'u1', name: seq % 3 ? 'Bo Berg' : 'Ada Lovelace', isMe: seq % 3 === 0 },
    createdAt: new Date(Date.UTC(2026, 11, 10) + seq * 180_000).toISOString(), delivery: 'sent', grouped: seq % 4 !== 0,
    blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: `Message ${seq}: the truck left the depot at nine and reached the port`.repeat(1 + (seq % 3)) }] }],
    cards: [], reactions: seq % 9 === 0 ? [{ emoji: '👍', count: 1, mine: false }] : [],
  });
  const handler = window.webkit.messageHandlers.tressavo;
  const inner = handler.postMessage.bind(handler);
  handler.postMessage = (m) => {
    const a = m.payload?.args ?? {};
    const count = sizes[a.channelId];
    if (count === undefined) return inner(m);
    if (m.cmd === 'core_channel') return Promise.resolve({ accountId: 'a1', channelId: a.channelId, kind: 'public', label: a.channelId, topic: '', memberCount: 3, lastSeq: count, lastReadSeq: count });
    if (m.cmd === 'core_messages') {
      const messages = a.anchor.type === 'latest' ? Array.from({ length: count }, (_, i) => make(a.channelId, i + 1)) : [];
      return Promise.resolve({ messages, hasMoreBefore: false, hasMoreAfter: false, lastReadSeq: count });
    }
    return inner(m);
  };
};

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await serve(dist, 'index.html');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const f = fixture();
  for (const id of ['c200', 'c2000']) f.answers.core_sidebar.sections[0].items.push({ channelId: id, kind: 'public', label: id, badge: { unread: 0, mentions: 0 }, muted: false });
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
  await page.addInitScript(`(${fakeIpc})(${JSON.stringify(f)})`);
  await page.addInitScript(`(${channels})(${JSON.stringify({ c200: 200, c2000: 2000 })})`);
  await page.goto(app.url);
  await page.locator('.messages .message').first().waitFor();

  // until the last message's row exists and a frame with it has been painted
  const switchTimes = [];
  const bareTimes = [];
  for (let run = 0; run < runs; run++) {
    await page.getByRole('button', { name: 'general' }).click();
    await page.locator('.message[data-seq="2"]').waitFor();
    switchTimes.push(await page.evaluate(() => new Promise((done) => {
      const start = performance.now();
      [...document.querySelectorAll('.sidebar .row')].find((b) => b.textContent.trim() === 'c200').click();
      const check = () => (document.querySelector('.message[data-id="c200-200"]') ? requestAnimationFrame(() => done(performance.now() - start)) : requestAnimationFrame(check));
      check();
    })));
    // the same 200 rows, pre-rendered, put into a bare container of the same page
    const rowHtml = await page.evaluate(() => [...document.querySelectorAll('.item')].map((e) => e.outerHTML));
    bareTimes.push(await page.evaluate((rows) => new Promise((done) => {
      const html = Array.from({ length: 200 }, (_, i) => rows[i % rows.length]).join('');
      const box = document.createElement('div');
      box.className = 'bare';
      box.style.setProperty('position', 'fixed');
      box.style.setProperty('inset', '0');
      box.style.setProperty('overflow', 'auto');
      const start = performance.now();
      box.innerHTML = html;
      document.body.append(box);
      requestAnimationFrame(() => {
        const ms = performance.now() - start;
        box.remove();
        done(ms);
      });
    }), rowHtml));
  }
  const s = median(switchTimes);
  const b = median(bareTimes);
  console.log(`switch to 200 messages: median ${s.toFixed(1)} ms; bare insert of 200 rows: median ${b.toFixed(1)} ms; ratio ${(s / b).toFixed(2)}x (target <= 2x)`);

  // scrolling 2,000 loaded rows from the bottom to the top, 120 px a frame
  await page.evaluate(() => [...document.querySelectorAll('.sidebar .row')].find((b) => b.textContent.includes('c2000')).click());
  await page.locator('.message[data-id="c2000-2000"]').waitFor();
  await page.waitForTimeout(300);
  const frames = await page.evaluate(() => new Promise((done) => {
    const s = document.querySelector('.messages');
    const times = [];
    let last = performance.now();
    const step = (t) => {
      times.push(t - last);
      last = t;
      if (s.scrollTop <= 0) return done({ times, rows: s.querySelectorAll('.message').length });
      // as the reader's own wheel would: a gesture, so the list stops following the bottom
      s.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
      s.scrollTop -= 120;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }));
  // at 60 Hz every frame is 16.7 ms apart, so "over 16 ms" counts them all; a frame that missed
  // its vsync is one of 20 ms or more
  const over16 = frames.times.filter((t) => t > 16);
  const missed = frames.times.filter((t) => t >= 20).map((t) => Math.round(t));
  console.log(`scrolling 2,000 rows: ${frames.times.length} frames, ${over16.length} over 16 ms, ${missed.length} past one vsync (median ${median(frames.times).toFixed(1)} ms, longest ${Math.max(...frames.times).toFixed(0)} ms)`);
} finally {
  await browser.close();
  await app.close();
}
