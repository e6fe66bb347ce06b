// The status, forward, drive and meeting dialogs in Debian's Chromium over the fake IPC, served
// with the real policy: the commands they send, their time texts around midnight in zones on
// both sides of UTC, keyboard use, axe, and pictures in both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, fixture } from './fixture.mjs';
import { ipcCalls, open, seriousAxeFindings, shot, usePages } from './harness.mjs';

const env = usePages();

// Answers chosen by one argument of a command: route[cmd] = [argument name, {value: answer}].
const routing = () => {
  const ipc = window.__ipc;
  if (!ipc) return;
  ipc.route = {};
  const handler = window.webkit.messageHandlers.tressavo;
  const plain = handler.postMessage.bind(handler);
  handler.postMessage = (m) => {
    const r = ipc.route[m.cmd];
    const key = r ? String(m.payload?.args?.[r[0]]) : undefined;
    if (r && Object.hasOwn(r[1], key)) {
      ipc.calls.push(JSON.parse(JSON.stringify(m)));
      return Promise.resolve(r[1][key]);
    }
    return plain(m);
  };
};

function table({ status = null, theme = 'light' } = {}) {
  const f = fixture();
  f.answers.core_accounts = { accounts: [{ ...ACCOUNT, status, fileSharing: { type: 'ownDrive' } }] };
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  f.answers.core_quick_switch = {
    items: [
      { accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'channel', channelId: 'c2', label: 'shipping' },
      { accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'person', userId: 'u7', label: 'Dee Eng' },
      { accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'person', userId: 'u2', channelId: 'd1', label: 'Bo Berg' },
      { accountId: 'a2', companyName: 'Beta Logistics', companyColor: '#b45309', kind: 'channel', channelId: 'b1', label: 'shipping-beta' },
      ...Array.from({ length: 10 }, (_, i) => ({ accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'channel', channelId: `x${i}`, label: `extra-${i}` })),
    ],
  };
  f.answers.core_message_source = 'The truck left at *nine*\n\nsee you';
  f.answers.core_message_link = 'tressavo://acme/c1/2';
  f.answers.core_send = 'k-new';
  f.answers.core_free_busy = [
    { userId: 'u1', name: 'Ada Lovelace', email: 'ada@acme.test', known: true, busy: [] },
    { userId: 'u2', name: 'Bo Berg', email: 'bo@acme.test', known: true, busy: [{ start: '2026-12-17T10:00:00Z', end: '2026-12-17T11:00:00Z' }] },
    { userId: 'u3', name: 'Cy Dahl', email: 'cy@acme.test', known: false, busy: [] },
  ];
  f.answers.core_schedule_meeting = { uid: 'ev1' };
  return f;
}

const args = async (page, cmd) => (await ipcCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.payload.args ?? c.payload);
const until = (page, cmd, n = 1) => page.waitForFunction(([c, k]) => window.__ipc.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
const settle = (page) => page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations().map((a) => a.finished.catch(() => {}))]));

async function look(page, name) {
  await settle(page);
  assert.deepEqual(await seriousAxeFindings(page), [], `accessibility of ${name}`);
  await page.screenshot({ path: shot(`${name}.png`) });
}

async function start(opts = {}) {
  const { now = Date.UTC(2026, 11, 17, 9, 55), timezoneId = 'UTC', theme = 'light', status = null, ipc = table({ status, theme }) } = opts;
  const { page, finish } = await open(env, `${env.app.url}?now=${now}`, { ipc, colorScheme: theme, axe: true, timezoneId, init: `(${routing})()` });
  await page.locator('.messages .message').first().waitFor();
  return { page, finish };
}

describe('status dialog', () => {
  // A Sunday 23:30 UTC is Sunday afternoon in Los Angeles and Monday lunchtime in Auckland: "this
  // week" ends that same evening in one and a week later in the other.
  for (const [zone, weekEnd, todayEnd] of [
    ['America/Los_Angeles', '2026-12-21T07:59:00Z', '2026-12-21T07:59:00Z'],
    ['Pacific/Auckland', '2026-12-27T10:59:00Z', '2026-12-21T10:59:00Z'],
    ['UTC', '2026-12-20T23:59:00Z', '2026-12-20T23:59:00Z'],
  ]) {
    it(`${zone}: a preset, then this week and today, by keyboard`, async () => {
      const { page, finish } = await start({ now: Date.UTC(2026, 11, 20, 23, 30), timezoneId: zone });
      const button = page.locator('.sidebar button.status');
      assert.equal((await button.textContent()).trim(), 'Set a status');
      await button.focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Set status' });
      await dialog.waitFor();
      // no current status: today is preselected and there is nothing to clear
      assert.equal(await dialog.getByLabel('Clear after').inputValue(), 'today');
      assert.equal(await dialog.getByRole('button', { name: 'Clear status' }).count(), 0);
      assert.equal(await dialog.getByRole('button', { name: 'Save' }).isDisabled(), true);
      await dialog.getByRole('button', { name: 'On holiday' }).focus();
      await page.keyboard.press('Enter');
      assert.equal(await dialog.getByLabel('Status', { exact: true }).inputValue(), 'On holiday');
      assert.equal(await dialog.getByLabel('Emoji').inputValue(), '🌴');
      assert.equal(await dialog.getByLabel('Clear after').inputValue(), 'week');
      if (zone === 'UTC') await look(page, 'dialog-status-light');
      await dialog.getByLabel('Status', { exact: true }).focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'hidden' });
      await page.locator('.sidebar button.status').click();
      await dialog.waitFor();
      await dialog.getByLabel('Emoji').fill('☕');
      await dialog.getByLabel('Clear after').selectOption('today');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await args(page, 'core_set_status'), [
        { accountId: 'a1', text: 'On holiday', emoji: '🌴', until: weekEnd },
        { accountId: 'a1', text: null, emoji: '☕', until: todayEnd },
      ]);
      await finish();
    });
  }

  it('an existing status without an end opens on never; it can be cleared; a failure stays open', async () => {
    const { page, finish } = await start({ status: { text: 'Deep work', emoji: '🎧' }, theme: 'dark' });
    const button = page.locator('.sidebar button.status');
    assert.match(await button.textContent(), /Deep work/);
    await page.evaluate(() => (window.__ipc.failures.core_set_status = { code: 'UPSTREAM_UNAVAILABLE', message: 'down' }));
    await button.click();
    const dialog = page.getByRole('dialog', { name: 'Set status' });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Clear after').inputValue(), 'never');
    assert.equal(await dialog.getByLabel('Status', { exact: true }).inputValue(), 'Deep work');
    await dialog.getByLabel('Status', { exact: true }).fill('');
    // an emoji alone is enough
    assert.equal(await dialog.getByRole('button', { name: 'Save' }).isDisabled(), false);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'The status could not be saved.' }).waitFor();
    await look(page, 'dialog-status-dark');
    await page.evaluate(() => delete window.__ipc.failures.core_set_status);
    await dialog.getByRole('button', { name: 'Clear status' }).click();
    await dialog.waitFor({ state: 'hidden' });
    assert.deepEqual((await args(page, 'core_set_status')).at(-1), { accountId: 'a1', text: null, emoji: null, until: null });
    await finish();
  });

  it('the account menu opens it too, and its end shows in the sidebar', async () => {
    const { page, finish } = await start({ status: { text: 'Lunch', emoji: '🍽️', until: '2026-12-17T23:30:00Z' }, timezoneId: 'Asia/Kolkata' });
    // 23:30 UTC is 05:00 the next morning in India
    assert.match(await page.locator('.sidebar button.status').textContent(), /until 05:00/);
    await page.getByRole('button', { name: 'Acme Freight', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Set status' }).click();
    const dialog = page.getByRole('dialog', { name: 'Set status' });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Clear after').inputValue(), 'today');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await finish();
  });
});

describe('forward dialog', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: only this account's conversations, at most 8, then the quote with a note`, async () => {
      const { page, finish } = await start({ theme });
      await page.locator('.message[data-seq="2"]').hover();
      await page.locator('.message[data-seq="2"]').getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Forward' }).click();
      const dialog = page.getByRole('dialog', { name: 'Forward message' });
      await dialog.waitFor();
      const options = dialog.getByRole('list', { name: 'To' }).getByRole('button');
      await page.waitForFunction(() => document.querySelectorAll('[aria-label="To"] button').length > 0);
      const labels = await options.allTextContents();
      assert.equal(labels.length, 8);
      assert.deepEqual(labels.slice(0, 3).map((l) => l.trim()), ['shipping', 'Bo Berg', 'extra-0']);
      assert.ok(!labels.some((l) => l.includes('beta') || l.includes('Dee')));
      assert.equal(await dialog.getByRole('button', { name: 'Forward' }).isDisabled(), true);
      await dialog.getByRole('textbox', { name: 'To' }).fill('ship');
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_quick_switch' && c.payload.args.query === 'ship'));
      await options.first().click();
      await dialog.getByText('shipping', { exact: true }).waitFor();
      await dialog.getByLabel(/Add a note/).fill('  For the morning shift  ');
      await look(page, `dialog-forward-${theme}`);
      await dialog.getByRole('button', { name: 'Forward' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await page.getByText('Message forwarded').waitFor();
      const sent = (await args(page, 'core_send')).at(-1);
      assert.deepEqual(sent, {
        accountId: 'a1',
        channelId: 'c2',
        draft: {
          body: 'For the morning shift\n\n> **Forwarded from Bo Berg in #general**\n> The truck left at *nine*\n>\n> see you\n> [View message](tressavo://acme/c1/2)',
          threadRootSeq: null,
          files: [],
        },
      });
      await finish();
    });
  }

  it('by keyboard; a failure keeps the dialog open with its choice and note', async () => {
    const { page, finish } = await start();
    await page.locator('.message[data-seq="1"]').hover();
    await page.locator('.message[data-seq="1"]').getByRole('button', { name: 'More actions' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Forward' }).waitFor();
    await page.keyboard.press('f');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Forward message' });
    await dialog.waitFor();
    await dialog.getByRole('textbox', { name: 'To' }).focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'Change' }).waitFor();
    await page.evaluate(() => (window.__ipc.failures.core_send = { code: 'INTERNAL', message: 'x' }));
    await page.keyboard.type('fyi');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByText('Something went wrong. Try again.').first().waitFor();
    assert.equal(await dialog.isVisible(), true);
    await page.evaluate(() => delete window.__ipc.failures.core_send);
    await dialog.getByRole('button', { name: 'Forward' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const body = (await args(page, 'core_send')).at(-1).draft.body;
    assert.equal(body, 'fyi\n\n> **Forwarded from Bo Berg in #general**\n> The truck left at *nine*\n>\n> see you\n> [View message](tressavo://acme/c1/2)');
    assert.deepEqual((await args(page, 'core_message_link')).at(-1), { accountId: 'a1', channelId: 'c1', seq: 1 });
    await finish();
  });
});

describe('meeting planner', () => {
  // 09:55 local proposes 10:30; the day loaded runs from local midnight for 24 hours.
  for (const [zone, now, from, startsAt] of [
    ['UTC', Date.UTC(2026, 11, 17, 9, 55), '2026-12-17T00:00:00.000Z', '2026-12-17T10:30:00.000Z'],
    ['Europe/Amsterdam', Date.UTC(2026, 11, 17, 8, 55), '2026-12-16T23:00:00.000Z', '2026-12-17T09:30:00.000Z'],
    ['America/New_York', Date.UTC(2026, 11, 17, 14, 55), '2026-12-17T05:00:00.000Z', '2026-12-17T15:30:00.000Z'],
  ]) {
    it(`${zone}: proposes the next half hour, shows who is free, plans with the chosen people`, async () => {
      const { page, finish } = await start({ now, timezoneId: zone, theme: zone === 'UTC' ? 'dark' : 'light' });
      await page.getByRole('button', { name: 'Plan a meeting' }).click();
      const dialog = page.getByRole('dialog', { name: 'Plan a meeting' });
      await dialog.waitFor();
      assert.equal(await dialog.getByLabel('Date').inputValue(), '2026-12-17');
      assert.equal(await dialog.getByLabel('Start time').inputValue(), '10:30');
      await until(page, 'core_free_busy');
      const fb = (await args(page, 'core_free_busy'))[0];
      assert.equal(fb.from, from);
      assert.equal(Date.parse(fb.to) - Date.parse(fb.from), 86_400_000);
      await dialog.getByText('Cy Dahl').waitFor();
      const states = await dialog.locator('.person .state').allTextContents();
      // Bo's meeting 10:00-11:00 UTC overlaps only where the proposal falls inside it
      const boBusy = zone === 'UTC';
      assert.deepEqual(states, ['Available', boBusy ? 'Busy' : 'Available', 'Calendar unknown']);
      assert.equal(await dialog.getByRole('button', { name: 'Send invitation' }).isDisabled(), true);
      await dialog.getByLabel('Subject').fill('  Route review ');
      await dialog.getByLabel('Duration').selectOption('45');
      // the organiser's own box stays ticked
      assert.equal(await dialog.getByLabel('Ada Lovelace').isDisabled(), true);
      await dialog.getByLabel('Cy Dahl').uncheck();
      if (zone !== 'America/New_York') await look(page, `dialog-planner-${zone === 'UTC' ? 'dark' : 'light'}`);
      // another day reloads who is free and keeps the choice
      await dialog.getByLabel('Date').fill('2026-12-18');
      await until(page, 'core_free_busy', 2);
      assert.equal(await dialog.getByLabel('Cy Dahl').isChecked(), false);
      await dialog.getByLabel('Date').fill('2026-12-17');
      await until(page, 'core_free_busy', 3);
      await dialog.getByRole('button', { name: 'Send invitation' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await page.getByText('Meeting planned').waitFor();
      const sent = (await args(page, 'core_schedule_meeting'))[0];
      assert.deepEqual(sent, {
        accountId: 'a1', channelId: 'c1',
        draft: { title: 'Route review', startsAt, endsAt: new Date(Date.parse(startsAt) + 45 * 60000).toISOString(), attendees: ['u2'], withMeet: true },
      });
      await finish();
    });
  }

  it('past 23:30 proposes the next day; a failure shows the alert and keeps the form', async () => {
    const { page, finish } = await start({ now: Date.UTC(2026, 11, 31, 23, 40), timezoneId: 'UTC' });
    await page.getByRole('button', { name: 'Plan a meeting' }).click();
    const dialog = page.getByRole('dialog', { name: 'Plan a meeting' });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Date').inputValue(), '2027-01-01');
    assert.equal(await dialog.getByLabel('Start time').inputValue(), '00:30');
    await page.evaluate(() => (window.__ipc.failures.core_schedule_meeting = { code: 'UPSTREAM_UNAVAILABLE', message: 'calendar down' }));
    await dialog.getByLabel('Subject').fill('Year start');
    await dialog.getByLabel('Add a video meeting').focus();
    await page.keyboard.press('Space');
    await dialog.getByLabel('Subject').focus();
    await page.keyboard.press('Enter');
    await dialog.getByRole('alert').filter({ hasText: 'The meeting could not be planned.' }).waitFor();
    assert.equal(await dialog.getByLabel('Subject').inputValue(), 'Year start');
    assert.equal((await args(page, 'core_schedule_meeting'))[0].draft.withMeet, false);
    await finish();
  });
});

describe('drive picker', () => {
  const ROOT = { folder: null, parent: null, name: 'Drive', entries: [
    { nodeId: 'f1', name: 'Contracts', folder: true, size: 0, mime: '', modifiedAt: '2026-12-01T10:00:00Z' },
    { nodeId: 'n1', name: 'Tariffs 2027.pdf', folder: false, size: 2_345_678, mime: 'application/pdf', modifiedAt: '2026-12-02T10:00:00Z' },
  ] };
  const CONTRACTS = { folder: 'f1', parent: null, name: 'Contracts', entries: [
    { nodeId: 'n2', name: 'Acme – Beta.docx', folder: false, size: 999_950, mime: 'application/msword', modifiedAt: '2026-12-03T10:00:00Z' },
  ] };
  const REF = { drive: 'd1', nodeId: 'n1', version: 'v3', name: 'Tariffs 2027.pdf', size: 2_345_678, mime: 'application/pdf' };

  async function routes(page) {
    await page.evaluate(([root, contracts, ref]) => {
      window.__ipc.route.core_drive_folder = ['folder', { null: root, f1: contracts }];
      window.__ipc.route.core_pick_from_drive = ['nodeId', {
        n1: { nodeId: 'n1', name: 'Tariffs 2027.pdf', withoutAccess: ['Bo Berg', 'Cy Dahl'], ref },
        n2: { nodeId: 'n2', name: 'Acme – Beta.docx', withoutAccess: [], ref: { ...ref, nodeId: 'n2' } },
      }];
    }, [ROOT, CONTRACTS, REF]);
  }

  for (const theme of ['light', 'dark']) {
    it(`${theme}: asks about access, then grants and sends the file`, async () => {
      const { page, finish } = await start({ theme });
      await routes(page);
      await page.getByRole('button', { name: 'Share from Drive' }).click();
      const dialog = page.getByRole('dialog', { name: 'Share from Drive' });
      await dialog.getByText('Tariffs 2027.pdf').waitFor();
      assert.match(await dialog.getByRole('button', { name: /Tariffs/ }).textContent(), /2\.3 MB/);
      await look(page, `dialog-drive-${theme}`);
      await dialog.getByRole('button', { name: /Tariffs/ }).click();
      await dialog.getByText('2 people in this conversation cannot open this file:').waitFor();
      await dialog.getByText('Bo Berg, Cy Dahl').waitFor();
      await look(page, `dialog-drive-ask-${theme}`);
      await dialog.getByRole('button', { name: 'Share and give access' }).click();
      await dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await args(page, 'core_grant_drive_access'), [{ accountId: 'a1', channelId: 'c1', nodeId: 'n1' }]);
      assert.deepEqual((await args(page, 'core_send')).at(-1), { accountId: 'a1', channelId: 'c1', draft: { body: '', threadRootSeq: null, files: [REF] } });
      await finish();
    });
  }

  it('by keyboard: into a folder, a file everyone can open goes at once; a failure is told', async () => {
    const { page, finish } = await start();
    await routes(page);
    await page.getByRole('button', { name: 'Share from Drive' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Share from Drive' });
    await dialog.getByText('Contracts').waitFor();
    await dialog.getByRole('button', { name: 'Contracts' }).focus();
    await page.keyboard.press('Enter');
    await dialog.getByText('Acme – Beta.docx').waitFor();
    // 999,950 bytes rounds up to the next unit rather than reading "1,000 kB"
    assert.match(await dialog.getByRole('button', { name: /Beta/ }).textContent(), /1 MB/);
    await dialog.getByRole('button', { name: /Beta/ }).focus();
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal((await args(page, 'core_grant_drive_access')).length, 0);
    assert.equal((await args(page, 'core_send')).at(-1).draft.files[0].nodeId, 'n2');
    await page.evaluate(() => {
      delete window.__ipc.route.core_drive_folder;
      window.__ipc.failures.core_drive_folder = { code: 'DRIVE_NOT_READY', message: 'not available yet' };
    });
    await page.getByRole('button', { name: 'Share from Drive' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Drive could not be reached. Try again.' }).waitFor();
    await finish();
  });
});
