// Every offered language in Debian's Chromium under the real policy: the sidebar, the
// conversation header, the message list and the composer rendered in it, with plural texts for
// 0, 1, 2, 5 and 21. No key may show raw, no placeholder may be left unfilled, the plural form
// must be the one the language's rules choose, and no text may spill out of its box or be cut
// without an ellipsis. German, Finnish, Greek and Russian (long words, other scripts) are
// photographed to be looked at.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { fixture, message } from './fixture.mjs';
import { open, shot, usePages } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;
const catalogues = join(here, '../../src/locale/catalogues');
const languages = JSON.parse(readFileSync(join(here, '../../src/locale/languages.json'), 'utf8'));
const NOW = Date.UTC(2026, 11, 17, 12, 0);
const COUNTS = [0, 1, 2, 5, 21];
const PHOTOGRAPHED = new Set(['de', 'fi', 'el', 'ru']);

const env = usePages();

// The catalogue's leaves by dotted key, as the page flattens them.
function flatten(tree, prefix = '', out = new Map()) {
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else flatten(v, key, out);
  }
  return out;
}

function catalogue(code) {
  return flatten(JSON.parse(readFileSync(join(catalogues, `${code}.json`), 'utf8')));
}

// What the language's own plural rules make of `key` for n: the oracle is ICU in Node, not the
// page's code.
function expectedPlural(texts, english, tag, key, n) {
  const category = new Intl.PluralRules(tag).select(n);
  const text = texts.get(`${key}_${category}`) ?? texts.get(`${key}_other`) ?? english.get(`${key}_other`);
  return text.replaceAll('{count}', String(n));
}

function table() {
  const f = fixture();
  // One sidebar row per count, so each plural form is spoken by a row's label.
  f.answers.core_sidebar.sections[0].items = COUNTS.map((n, i) => ({
    channelId: `c${i + 1}`, kind: 'public', label: `team-${n}`, badge: { unread: n, mentions: n }, muted: false,
  }));
  const replies = COUNTS.filter((n) => n > 0);
  f.answers.core_messages = {
    messages: replies.map((n, i) => message(i + 1, `Thread with ${n}`, {
      thread: { replyCount: n, lastReplyAt: '2026-12-17T11:00:00Z', participants: [], unread: false },
    })),
    hasMoreBefore: false, hasMoreAfter: false, lastReadSeq: replies.length,
  };
  return f;
}

// Texts the page shows or speaks: visible text, labels, placeholders and titles.
function pageTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const s = n.textContent.trim();
      if (s && n.parentElement?.closest('script, style') == null) out.push(s);
    }
    for (const el of document.querySelectorAll('[aria-label], [placeholder], [title]')) {
      for (const a of ['aria-label', 'placeholder', 'title']) {
        const v = el.getAttribute(a);
        if (v) out.push(v);
      }
    }
    return out;
  });
}

// Elements whose own text does not fit their box: spilling out, or clipped with no ellipsis.
function overflowingTexts(page) {
  return page.evaluate(() => {
    const faults = [];
    for (const el of document.querySelectorAll('.sidebar *, .rail *, .content-head *, .composer *, .messages *')) {
      const own = [...el.childNodes].some((c) => c.nodeType === Node.TEXT_NODE && c.textContent.trim());
      if (!own || el.clientWidth === 0) continue;
      const style = getComputedStyle(el);
      if (style.display === 'inline' || style.visibility === 'hidden') continue;
      // a screen-reader-only text is clipped on purpose
      if (el.closest('.vm-sr-only')) continue;
      if (el.scrollWidth <= el.clientWidth + 1) continue;
      const clipped = style.overflowX !== 'visible';
      if (clipped && style.textOverflow === 'ellipsis') continue;
      faults.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')}: "${el.textContent.trim().slice(0, 60)}" (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return faults;
  });
}

describe('every offered language', () => {
  const english = catalogue('en');
  const keyShaped = new Set(english.keys());
  for (const { code, tag } of languages) {
    it(`${code}: no raw key or placeholder, the language's plural forms, nothing overflowing`, async () => {
      const texts = catalogue(code);
      const { page, finish } = await open(env, `${env.app.url}?now=${NOW}`, { ipc: table(), locale: tag });
      await page.locator('.messages .message').first().waitFor();
      await page.locator('.composer').waitFor();
      await page.waitForFunction((lang) => document.documentElement.lang.toLowerCase().startsWith(lang), code);

      const shown = await pageTexts(page);
      const raw = shown.filter((s) => keyShaped.has(s) || /^[a-z][a-zA-Z]*(\.[a-zA-Z_]+)+$/.test(s) && !s.includes('@'));
      assert.deepEqual(raw, [], 'no catalogue key shown raw');
      const unfilled = shown.filter((s) => /\{[a-zA-Z]+\}/.test(s));
      assert.deepEqual(unfilled, [], 'no placeholder left');

      // Sidebar rows speak their mention count; thread summaries show their reply count.
      for (const [i, n] of COUNTS.entries()) {
        if (n === 0) continue;
        const label = await page.locator(`.sidebar [aria-label*="team-${n}"]`).first().getAttribute('aria-label');
        assert.ok(label.includes(expectedPlural(texts, english, tag, 'rail.mentions', n)),
          `row ${i} speaks "${expectedPlural(texts, english, tag, 'rail.mentions', n)}": ${label}`);
      }
      const replies = await page.locator('.messages .thread .replies').allTextContents();
      assert.deepEqual(replies.map((s) => s.trim()),
        COUNTS.filter((n) => n > 0).map((n) => expectedPlural(texts, english, tag, 'message.replies', n)));
      // The zero form is never shown, but it must still read as a number in every language.
      assert.ok(expectedPlural(texts, english, tag, 'rail.mentions', 0).includes('0'));

      assert.deepEqual(await overflowingTexts(page), [], 'no text outside its box');
      if (PHOTOGRAPHED.has(code)) await page.screenshot({ path: shot(`language-${code}.png`) });
      await finish();
    });
  }
});
