// The saved, scheduled and all screens in Debian's Chromium over the fake IPC: the recorded
// commands of opening, unsaving, sending now, dropping and replying; reminder and send times
// around midnight in several zones; keyboard use; both themes with axe.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, fixture } from './fixture.mjs';
import { usePages } from './harness.mjs';
import { calls, coreEvent, look, openScreen, waitCall } from './look.mjs';

const env = usePages();
// 17 December 2026, 22:50 UTC: 23:50 in Amsterdam, 22:50 in London, 17:50 in New York.
const NOW = Date.UTC(2026, 11, 17, 22, 50);

const BETA = { id: 'a2', email: 'ada@beta.test', displayName: 'Ada L.', companyName: 'Beta Logistics', companyColor: '#b45309', connection: 'online', badge: { unread: 1, mentions: 0 } };
const GUEST = { id: 'g1', email: 'ada@guest.test', displayName: 'Ada', companyName: 'Guest Works', companyColor: '#6d28d9', connection: 'online', guest: true, badge: { unread: 1, mentions: 0 } };

const SAVED = [
  // 23:15 UTC: after midnight in Amsterdam, the same evening in London and New York
  { accountId: 'a1', channelId: 'c1', channelLabel: 'general', seq: 1, author: { name: 'Bo Berg' }, at: '2026-12-17T22:30:00Z', preview: 'Morning all', remindAt: '2026-12-17T23:15:00Z', savedAt: '2026-12-17T22:31:00Z' },
  { accountId: 'a1', channelId: 'c2', channelLabel: 'shipping', seq: 4, author: { name: 'Cy Dam' }, at: '2026-12-16T09:00:00Z', preview: 'Customs papers are due', remindAt: '2026-12-17T20:00:00Z', savedAt: '2026-12-16T09:05:00Z' },
  { accountId: 'a1', channelId: 'c1', channelLabel: 'general', seq: 8, threadRootSeq: 2, author: { name: 'Bo Berg' }, at: '2026-12-17T22:45:00Z', preview: 'In the thread: yes', savedAt: '2026-12-17T22:46:00Z' },
];

function ipc(extra = {}) {
  const f = fixture();
  Object.assign(f.answers, { core_saved: { items: SAVED }, core_thread: { root: { key: 'k2', seq: 2, channelId: 'c1', author: { id: 'u2', name: 'Bo Berg' }, createdAt: '2026-12-17T09:00:00Z', delivery: 'sent', blocks: [], cards: [], reactions: [] }, replies: [] } }, extra);
  return f;
}

const savedEntry = (page) => page.locator('.sidebar').getByRole('button', { name: /^Saved/ });

describe('saved', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: reminders, a due one, a thread reply that opens its thread, removing one by keyboard`, async () => {
      const { page, finish } = await openScreen(env, ipc(), { now: NOW, theme });
      await savedEntry(page).click();
      await page.getByRole('heading', { name: 'Saved', level: 2 }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll('#main .row').length === 3);
      assert.deepEqual(await calls(page, 'core_saved'), [{ accountId: 'a1' }]);
      assert.deepEqual(await page.locator('#main .row .remind').allTextContents(), ['Reminder tomorrow at 00:15', 'Reminder due']);
      assert.deepEqual(await page.locator('#main .row').evaluateAll((rows) => rows.map((r) => r.classList.contains('due'))), [false, true, false]);
      await look(page, `saved-${theme}`);

      // the remove button beside the first row, by keyboard
      await page.locator('#main .row .open').first().focus();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove from saved');
      await page.keyboard.press('Enter');
      await waitCall(page, 'core_unsave');
      assert.deepEqual(await calls(page, 'core_unsave'), [{ accountId: 'a1', channelId: 'c1', seq: 1 }]);
      // the list follows the core's event
      await page.evaluate((items) => (window.__ipc.answers.core_saved = { items }), SAVED.slice(1));
      await coreEvent(page, { type: 'savedChanged', accountId: 'a1' });
      await page.waitForFunction(() => document.querySelectorAll('#main .row').length === 2);

      // a saved reply opens the channel at the root and the thread
      await page.locator('#main .row .open').nth(1).focus();
      await page.keyboard.press('Enter');
      await waitCall(page, 'core_thread');
      assert.deepEqual((await calls(page, 'core_messages')).at(-1).anchor, { type: 'around', seq: 2 });
      assert.deepEqual(await calls(page, 'core_thread'), [{ accountId: 'a1', channelId: 'c1', rootSeq: 2 }]);
      await finish();
    });
  }

  for (const [zone, first] of [['Europe/London', 'Reminder today at 23:15'], ['America/New_York', 'Reminder today at 18:15'], ['Asia/Tokyo', 'Reminder today at 08:15']]) {
    it(`the reminder day in ${zone}`, async () => {
      const { page, finish } = await openScreen(env, ipc(), { now: NOW, timezoneId: zone });
      await savedEntry(page).click();
      await page.locator('#main .row .remind').first().waitFor();
      assert.equal(await page.locator('#main .row .remind').first().textContent(), first);
      await finish();
    });
  }

  it('a failed removal says so, and an empty list shows its empty state', async () => {
    const f = ipc();
    f.failures = { core_unsave: { code: 'UPSTREAM_UNAVAILABLE', message: 'network: down' } };
    const { page, finish } = await openScreen(env, f, { now: NOW });
    await savedEntry(page).click();
    await page.getByRole('button', { name: 'Remove from saved' }).first().click();
    await page.getByRole('alert').getByText('Something went wrong. Try again.').waitFor();
    await page.evaluate(() => (window.__ipc.answers.core_saved = { items: [] }));
    await coreEvent(page, { type: 'savedChanged', accountId: 'a1' });
    await page.getByText('Messages you save appear here.').waitFor();
    await finish();
  });
});

// A planned list the fake core keeps: sending now or dropping takes the entry out.
const planned = (page, items, { failSendNow = false } = {}) => page.evaluate(([list, fail]) => {
  window.__planned = list;
  window.__ipc.by.core_scheduled = () => ({ items: window.__planned });
  const take = ({ key }) => (window.__planned = window.__planned.filter((i) => i.key !== key));
  window.__ipc.by.core_send_now = (a) => (fail ? Promise.reject(JSON.stringify({ code: 'RUNTIME_STOPPED', message: 'runtime stopped' })) : take(a) && null);
  window.__ipc.by.core_discard = (a) => take(a) && null;
}, [items, failSendNow]);

const PLANNED = [
  { key: 'q1', channelId: 'c1', label: 'general', preview: 'Happy new shift', sendAt: '2026-12-17T23:05:00Z' },
  { key: 'q2', channelId: 'c2', label: 'shipping', preview: 'Truck 4 leaves at eight', sendAt: '2026-12-18T08:00:00Z' },
];

describe('scheduled', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: send one now and drop the other, by keyboard`, async () => {
      const { page, finish } = await openScreen(env, ipc(), { now: NOW, theme });
      await planned(page, PLANNED);
      // the sidebar shows the entry once the account's planned list is read again
      await coreEvent(page, { type: 'scheduledChanged', accountId: 'a1' });
      const entry = page.locator('.sidebar .planned');
      await entry.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: 'Scheduled', level: 2 }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll('#main .row').length === 2);
      assert.deepEqual(await page.locator('#main .row .at').allTextContents(), ['tomorrow 00:05', 'tomorrow 09:00']);
      assert.deepEqual(await page.locator('#main .row .channel').allTextContents(), ['in general', 'in shipping']);
      await look(page, `scheduled-${theme}`);

      const before = (await calls(page, 'core_scheduled')).length;
      await page.getByRole('button', { name: 'Send now' }).first().focus();
      await page.keyboard.press('Enter');
      await waitCall(page, 'core_scheduled', before + 1);
      assert.deepEqual(await calls(page, 'core_send_now'), [{ accountId: 'a1', key: 'q1' }]);
      await page.waitForFunction(() => document.querySelectorAll('#main .row').length === 1);

      await page.getByRole('button', { name: 'Cancel' }).focus();
      await page.keyboard.press('Enter');
      await page.getByText('Messages you schedule to send later appear here.').waitFor();
      assert.deepEqual(await calls(page, 'core_discard'), [{ accountId: 'a1', key: 'q2' }]);
      await finish();
    });
  }

  it('a send-now the core refuses says so and the list is read again', async () => {
    const { page, finish } = await openScreen(env, ipc(), { now: NOW, timezoneId: 'Europe/London' });
    await planned(page, PLANNED, { failSendNow: true });
    await coreEvent(page, { type: 'scheduledChanged', accountId: 'a1' });
    await page.locator('.sidebar .planned').click();
    // the screen loads apart and reads the list: wait for its rows before reading them
    await page.waitForFunction(() => document.querySelectorAll('#main .row').length === 2);
    assert.deepEqual(await page.locator('#main .row .at').allTextContents(), ['today 23:05', 'tomorrow 08:00']);
    const before = (await calls(page, 'core_scheduled')).length;
    await page.getByRole('button', { name: 'Send now' }).first().click();
    await page.getByRole('alert').getByText('Something went wrong. Try again.').waitFor();
    await waitCall(page, 'core_scheduled', before + 1);
    assert.equal(await page.locator('#main .row').count(), 2);
    await finish();
  });
});

const ALL = [
  { accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', channelId: 'c2', channelKind: 'public', channelLabel: 'shipping', badge: { unread: 1, mentions: 1 }, preview: '@Ada can you check the manifest?', author: { name: 'Cy Dam' }, at: '2026-12-17T22:40:00Z', kind: 'mention', seq: 7 },
  { accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', channelId: 'c1', channelKind: 'public', channelLabel: 'general', badge: { unread: 1, mentions: 0 }, preview: 'Agreed, let us do that', author: { name: 'Bo Berg' }, at: '2026-12-17T21:30:00Z', kind: 'thread', seq: 9, threadRootSeq: 2 },
  { accountId: 'a2', companyName: 'Beta Logistics', companyColor: '#b45309', channelId: 'd2', channelKind: 'dm', channelLabel: 'Di Eek', badge: { unread: 1, mentions: 0 }, preview: 'Are you free tomorrow?', author: { name: 'Di Eek' }, at: '2026-12-16T08:00:00Z', kind: 'dm', seq: 4 },
  { accountId: 'g1', companyName: 'Guest Works', companyColor: '#6d28d9', channelId: 'x1', channelKind: 'group', channelLabel: 'Project X', badge: { unread: 1, mentions: 0 }, preview: 'Kick-off at ten', author: { name: 'Eve' }, at: '2026-12-15T08:00:00Z', kind: 'dm', seq: 1 },
];

function allIpc() {
  const f = ipc({ core_everything: { items: ALL, total: { unread: true, mentions: 1 } }, core_send: 'k-sent' });
  f.answers.core_accounts = { accounts: [ACCOUNT, BETA, GUEST] };
  return f;
}

const composerBox = (page) => page.locator('#main .item .reply textarea');

describe('all', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: replies go to the conversation or the thread; one composer at a time, keeping no draft`, async () => {
      const { page, finish } = await openScreen(env, allIpc(), { now: NOW, theme });
      await page.getByRole('button', { name: /^All/ }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: 'All', level: 2 }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll('#main .item').length === 4);
      assert.equal(await page.locator('.sidebar').count(), 0);
      assert.deepEqual(await page.locator('#main .item .kind').allTextContents(), ['Mention', 'Thread', 'Direct message', 'Direct message']);
      assert.deepEqual(await page.locator('#main .item time').allTextContents(), ['10 minutes ago', '22:30', '16 Dec', '15 Dec']);
      assert.deepEqual(await page.locator('#main .item').evaluateAll((els) => els.map((e) => e.classList.contains('mention'))), [true, false, false, false]);

      // Reply on the mention, a text, then Reply on the thread item: the first composer is gone
      const reply = (i) => page.locator('#main .item').nth(i).getByRole('button', { name: 'Reply' });
      await reply(0).focus();
      await page.keyboard.press('Enter');
      await composerBox(page).waitFor();
      assert.equal(await composerBox(page).getAttribute('placeholder'), 'Reply to Cy Dam');
      await composerBox(page).focus();
      await page.keyboard.type('not sent');
      await reply(1).click();
      assert.equal(await page.locator('#main .item').nth(0).locator('.reply').count(), 0);
      assert.equal(await composerBox(page).getAttribute('placeholder'), 'Reply to Bo Berg');
      await composerBox(page).focus();
      await page.keyboard.type('On it');
      await page.keyboard.press('Enter');
      await waitCall(page, 'core_send');
      assert.deepEqual((await calls(page, 'core_send'))[0], { accountId: 'a1', channelId: 'c1', draft: { body: 'On it', threadRootSeq: 2, files: [] } });
      await page.locator('#main .item').nth(1).getByText('Sent to Acme Freight').waitFor();
      assert.equal(await composerBox(page).count(), 0);

      // the direct message: into the conversation; the mark stays until another composer opens
      await reply(2).click();
      assert.equal(await page.getByText('Sent to Acme Freight').count(), 0);
      await composerBox(page).fill('Yes, after ten');
      await composerBox(page).press('Enter');
      await waitCall(page, 'core_send', 2);
      assert.deepEqual((await calls(page, 'core_send'))[1], { accountId: 'a2', channelId: 'd2', draft: { body: 'Yes, after ten', threadRootSeq: null, files: [] } });
      await page.getByText('Sent to Beta Logistics').waitFor();
      await look(page, `all-sent-${theme}`);
      await reply(1).click();
      assert.equal(await page.getByText('Sent to Beta Logistics').count(), 0);
      await look(page, `all-${theme}`);

      // the mention's unsent text is gone: its composer kept no draft
      await reply(0).click();
      assert.equal(await composerBox(page).inputValue(), '');
      assert.deepEqual(await calls(page, 'core_set_draft'), []);
      await finish();
    });
  }

  it('opening a thread reply opens the channel at the root with the thread; events re-read and hide', async () => {
    const { page, finish } = await openScreen(env, allIpc(), { now: NOW });
    await page.getByRole('button', { name: /^All/ }).click();
    await page.locator('#main .item').first().waitFor();
    const reads = (await calls(page, 'core_everything')).length;
    await coreEvent(page, { type: 'allChanged' });
    await waitCall(page, 'core_everything', reads + 1);

    // a guest account that goes offline leaves the list at once
    await coreEvent(page, { type: 'accountsChanged', accounts: { accounts: [ACCOUNT, BETA, { ...GUEST, connection: 'offline' }] } });
    await page.waitForFunction(() => document.querySelectorAll('#main .item').length === 3);
    assert.equal(await page.getByText('Project X').count(), 0);

    await page.locator('#main .item').nth(1).getByRole('button', { name: 'Open conversation' }).click();
    await waitCall(page, 'core_thread');
    assert.deepEqual((await calls(page, 'core_messages')).at(-1).anchor, { type: 'around', seq: 2 });
    assert.deepEqual(await calls(page, 'core_thread'), [{ accountId: 'a1', channelId: 'c1', rootSeq: 2 }]);
    await page.locator('.sidebar').waitFor();
    await finish();
  });

  it('nothing waiting: the empty state', async () => {
    const f = allIpc();
    f.answers.core_everything = { items: [], total: { unread: false, mentions: 0 } };
    const { page, finish } = await openScreen(env, f, { now: NOW, theme: 'dark' });
    await page.getByRole('button', { name: /^All/ }).click();
    await page.getByText('Nothing waiting. New direct messages and mentions from every account appear here.').waitFor();
    await look(page, 'all-empty-dark');
    await finish();
  });
});
