// The search screen in Debian's Chromium over the fake IPC: the recorded local and server
// searches, the chips' operator words in English and Dutch, keyboard-only use, hit times across
// time zones, both themes with axe.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, fixture } from './fixture.mjs';
import { usePages } from './harness.mjs';
import { calls, look, openScreen, waitCall } from './look.mjs';

const env = usePages();
// 17 December 2026, 23:10 UTC: past midnight in Amsterdam, evening in New York.
const NOW = Date.UTC(2026, 11, 17, 23, 10);

const BETA = { id: 'a2', email: 'ada@beta.test', displayName: 'Ada L.', companyName: 'Beta Logistics', companyColor: '#b45309', connection: 'online', badge: { unread: 0, mentions: 0 } };
const GUEST = { id: 'g1', email: 'ada@guest.test', displayName: 'Ada', companyName: 'Guest Works', companyColor: '#6d28d9', connection: 'offline', guest: true, badge: { unread: 0, mentions: 0 } };

function hit(accountId, seq, at, text, channelLabel = 'general', channelId = 'c1') {
  const i = text.indexOf('report');
  const snippet = i < 0 ? [{ text }] : [{ text: text.slice(0, i) }, { text: 'report', highlight: true }, { text: text.slice(i + 6) }];
  return { accountId, channelId, channelLabel, seq, author: { id: 'u2', name: 'Bo Berg' }, at, snippet };
}

function ipc() {
  const f = fixture();
  f.answers.core_accounts = { accounts: [ACCOUNT, BETA, GUEST] };
  return f;
}

// Local hits for queries with the word report; the guest account's hit must stay hidden.
const answers = (page, { failing = [] } = {}) => page.evaluate((fail) => {
  window.__ipc.by.core_search = ({ query }) => ({
    query, source: 'local', hasMore: false,
    hits: /report/.test(query)
      ? [
          { accountId: 'a1', channelId: 'c1', channelLabel: 'general', seq: 5, author: { name: 'Bo Berg' }, at: '2026-12-17T22:50:00Z', snippet: [{ text: 'the ' }, { text: 'report', highlight: true }, { text: ' is in' }] },
          { accountId: 'g1', channelId: 'x1', channelLabel: 'hidden', seq: 1, author: { name: 'Eve' }, at: '2026-12-17T22:00:00Z', snippet: [{ text: 'report' }] },
        ]
      : [],
  });
  window.__ipc.by.core_search_server = ({ accountId, query }) => {
    if (fail.includes(accountId)) return Promise.reject(JSON.stringify({ code: 'UPSTREAM_UNAVAILABLE', message: 'network: down' }));
    const hits = !/report/.test(query) ? [] : accountId === 'a1'
      ? [
          { accountId: 'a1', channelId: 'c1', channelLabel: 'general', seq: 5, author: { name: 'Bo Berg' }, at: '2026-12-17T22:50:00Z', snippet: [{ text: 'the report is in' }] },
          { accountId: 'a1', channelId: 'c2', channelLabel: 'shipping', seq: 3, author: { name: 'Cy Dam' }, at: '2026-12-17T21:00:00Z', snippet: [{ text: 'old report', highlight: false }] },
        ]
      : [{ accountId: 'a2', channelId: 'b1', channelLabel: 'fleet', seq: 9, author: { name: 'Di Eek' }, at: '2026-11-02T08:00:00Z', snippet: [{ text: 'fleet report' }] }];
    return { query, source: 'server', hasMore: false, hits };
  };
}, failing);

const searchInput = (page) => page.getByRole('searchbox', { name: 'Search messages' });
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim());

describe('search', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: by keyboard: mod+F, a one-letter query, typing on, the server's extra hits, a chip, opening a hit`, async () => {
      const { page, finish } = await openScreen(env, ipc(), { now: NOW, theme });
      await answers(page, { failing: ['a2'] });
      await page.locator('.messages .message').first().waitFor();
      await page.keyboard.press('Control+f');
      await searchInput(page).waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'search');

      await page.keyboard.type('r');
      await page.getByText('Type at least two characters to search messages.').waitFor();
      await page.waitForTimeout(600);
      assert.deepEqual(await calls(page, 'core_search_server'), [], 'one letter never asks the servers');
      await look(page, `search-hint-${theme}`);

      // each keystroke cancels the pending server search: only the whole word is asked for
      // the keystrokes' inputs within one task: however slow the machine, none waits out the pause
      await page.evaluate(() => {
        const field = document.activeElement;
        for (const v of ['re', 'rep', 'repo', 'repor', 'report']) {
          field.value = v;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
      });
      await page.getByText('The server search failed. Only messages on this device are shown.').waitFor();
      assert.deepEqual((await calls(page, 'core_search')).map((a) => a.query), ['', 'r', 're', 'rep', 'repo', 'repor', 'report']);
      assert.deepEqual(await calls(page, 'core_search_server'), [{ accountId: 'a1', query: 'report' }, { accountId: 'a2', query: 'report' }]);
      assert.equal(await page.getByText('2 results').count(), 1, 'the local hit and the one server hit not already local');
      assert.equal(await page.getByText('in hidden').count(), 0, 'an offline guest account shows nothing');
      assert.deepEqual(await page.locator('.hit mark').allTextContents(), ['report']);
      assert.deepEqual(await page.locator('.hits').nth(1).locator('.channel').allTextContents(), ['in shipping']);
      assert.deepEqual(await page.locator('.hit .company').allTextContents(), ['Acme Freight', 'Acme Freight']);
      await look(page, `search-results-${theme}`);

      // Tab past the scope to the chips; the chip puts its words in front and hands the caret back
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'From a person');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'search');
      assert.equal(await searchInput(page).inputValue(), 'from:@ report');
      assert.equal(await page.evaluate(() => document.activeElement.selectionStart), 6);
      await page.keyboard.type('bo');
      assert.equal(await searchInput(page).inputValue(), 'from:@bo report');
      assert.equal(await page.getByRole('button', { name: 'From a person' }).getAttribute('aria-pressed'), 'true');
      await waitCall(page, 'core_search_server', 4);
      assert.deepEqual((await calls(page, 'core_search_server')).slice(-2).map((a) => a.query), ['from:@bo report', 'from:@bo report']);

      // the scope keeps the active account's hits and asks its server alone
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.value), 'all');
      await page.keyboard.press('ArrowRight');
      await waitCall(page, 'core_search_server', 5);
      assert.deepEqual((await calls(page, 'core_search_server')).at(-1), { accountId: 'a1', query: 'from:@bo report' });
      await page.locator('.hit .company').first().waitFor({ state: 'detached' });
      assert.equal(await page.getByText('2 results').count(), 1);
      assert.equal(await page.locator('.hit .company').count(), 0, 'one account: no company on the hits');

      // a hit opens its channel at its message
      await page.locator('.hit').first().focus();
      await page.keyboard.press('Enter');
      await page.locator('.messages').waitFor();
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_messages' && c.payload.args.anchor.type === 'around'));
      assert.deepEqual((await calls(page, 'core_messages')).at(-1).anchor, { type: 'around', seq: 5 });
      await finish();
    });
  }

  it('in Dutch the chips write Dutch words and know the English ones; the week chip twice leaves no date', async () => {
    const { page, finish } = await openScreen(env, ipc(), { now: NOW, locale: 'nl-NL' });
    await answers(page);
    await page.getByRole('button', { name: 'Zoeken' }).click();
    const input = page.getByRole('searchbox', { name: 'Berichten zoeken' });
    await input.waitFor();
    await page.getByRole('button', { name: 'Van een persoon' }).click();
    assert.equal(await input.inputValue(), 'van:@');
    await page.getByRole('button', { name: 'Van een persoon' }).click();
    assert.equal(await input.inputValue(), '');

    await input.fill('report from:@bo');
    assert.equal(await page.getByRole('button', { name: 'Van een persoon' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('button', { name: 'Met een bestand' }).click();
    assert.equal(await input.inputValue(), 'heeft:bestand report from:@bo ');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_search').at(-1)?.payload.args.query === 'heeft:bestand report from:@bo ');
    assert.deepEqual((await calls(page, 'core_search')).map((a) => a.query).slice(0, 3), ['', 'van:@', '']);
    await input.fill('report has:FILE');
    assert.equal(await page.getByRole('button', { name: 'Met een bestand' }).getAttribute('aria-pressed'), 'true');

    // the week before 18 December in Amsterdam (past midnight there) is the 11th
    const week = page.getByRole('button', { name: 'Afgelopen zeven dagen' });
    await input.fill('report na:2026-12-01');
    assert.equal(await week.getAttribute('aria-pressed'), 'false');
    await input.fill('report');
    await week.click();
    assert.equal(await input.inputValue(), 'na:2026-12-11 report ');
    assert.equal(await week.getAttribute('aria-pressed'), 'true');
    // the Dutch date filter goes to the servers as written
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_search_server' && c.payload.args.query === 'na:2026-12-11 report '));
    await week.click();
    assert.equal(await input.inputValue(), 'report ');
    await page.getByText('Van de server').waitFor();
    assert.deepEqual((await calls(page, 'core_search_server')).slice(-2), [{ accountId: 'a1', query: 'report ' }, { accountId: 'a2', query: 'report ' }]);
    await look(page, 'search-dutch');
    await finish();
  });

  // The same instants seen from three zones: minutes ago everywhere, the hour only on the same
  // local day, else the date.
  for (const [zone, older] of [['Europe/London', '21:00'], ['Europe/Amsterdam', '17 Dec'], ['America/New_York', '16:00']]) {
    it(`hit times in ${zone}`, async () => {
      const { page, finish } = await openScreen(env, ipc(), { now: NOW, timezoneId: zone });
      await answers(page);
      await page.getByRole('button', { name: 'Search' }).click();
      await searchInput(page).fill('report');
      await page.getByText('From the server').waitFor();
      assert.deepEqual(await page.locator('.hit time').allTextContents(), ['20 minutes ago', older, '2 Nov']);
      await finish();
    });
  }

  it('at the smallest window nothing leaves the screen', async () => {
    const { page, finish } = await openScreen(env, ipc(), { now: NOW, theme: 'dark', viewport: { width: 900, height: 600 }, locale: 'nl-NL' });
    await answers(page);
    await page.getByRole('button', { name: 'Zoeken' }).click();
    await page.getByRole('searchbox', { name: 'Berichten zoeken' }).fill('report');
    await page.getByText('Van de server').waitFor();
    const outside = await page.evaluate(() => [...document.querySelectorAll('#main .chip, #main .head label, #main .hit')]
      .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5).map((e) => e.textContent.trim()));
    assert.deepEqual(outside, []);
    await look(page, 'search-small-dark');
    await finish();
  });

  it('mod+F on the search screen itself starts again: an empty query, the focus in the box', async () => {
    const { page, finish } = await openScreen(env, ipc(), { now: NOW });
    await answers(page);
    await page.getByRole('button', { name: 'Search' }).click();
    await searchInput(page).fill('report');
    await page.getByText('2 results').or(page.getByText('1 result')).first().waitFor();
    await page.getByRole('button', { name: 'From a person' }).focus();
    await page.keyboard.press('Control+f');
    await page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'search');
    assert.equal(await searchInput(page).inputValue(), '');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_search').at(-1)?.payload.args.query === '');
    await finish();
  });

  it('nothing found: the empty state names the query', async () => {
    const { page, finish } = await openScreen(env, ipc(), { now: NOW });
    await answers(page);
    await page.getByRole('button', { name: 'Search' }).click();
    await searchInput(page).fill('zebra');
    await page.getByRole('heading', { name: 'Nothing found for “zebra”' }).waitFor();
    await waitCall(page, 'core_search_server', 2);
    await finish();
  });
});
