// The frame, rail, switcher, sidebar and sign-in screens in Debian's Chromium, served with the
// page's real policy, over the fake IPC; every policy violation or page error fails the test.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, fixture } from './fixture.mjs';
import { answerWith as answer, open as openPage, usePages } from './harness.mjs';
import { calls, coreEvent, look } from './look.mjs';

const env = usePages();

// On top of the fake handler: answers chosen by account, and commands held until the test
// releases them, so answers can arrive late and out of order.
const steering = () => {
  const ipc = window.__ipc;
  if (!ipc) return;
  ipc.byAccount = {};
  ipc.hold = {};
  ipc.held = [];
  const handler = window.webkit.messageHandlers.tressavo;
  const plain = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const id = message.payload?.args?.accountId;
    const table = ipc.byAccount[message.cmd];
    if (table && Object.hasOwn(table, id)) {
      ipc.calls.push(JSON.parse(JSON.stringify(message)));
      return Promise.resolve(table[id]);
    }
    if (ipc.hold[message.cmd]) {
      ipc.calls.push(JSON.parse(JSON.stringify(message)));
      return new Promise((resolve) => ipc.held.push({ cmd: message.cmd, args: message.payload?.args ?? message.payload, resolve }));
    }
    return plain(message);
  };
  ipc.release = (cmd, match, value) => {
    const i = ipc.held.findIndex((h) => h.cmd === cmd && Object.entries(match).every(([k, v]) => h.args?.[k] === v));
    if (i < 0) return false;
    const [h] = ipc.held.splice(i, 1);
    h.resolve(value);
    return true;
  };
};

function open(ipc, { theme = 'light', viewport = { width: 1200, height: 800 } } = {}) {
  ipc.answers.core_preferences = { ...ipc.answers.core_preferences, theme };
  return openPage(env, `${env.app.url}?now=1797498000000`, { ipc, viewport, colorScheme: theme, axe: true, init: `(${steering})()` });
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent?.trim());

const BETA = { id: 'a2', email: 'ada@beta.test', displayName: 'Ada L.', companyName: 'Beta Logistics', companyColor: '#b45309', connection: 'offline', badge: { unread: 3, mentions: 0 } };

// Types ada@acme.test into the sign-in card and has the browser come back as `who`.
async function toConfirm(page, card, signInId, who) {
  await answer(page, 'core_begin_sign_in', { type: 'browser', signInId });
  await card.locator('input[type=email]').fill('ada@acme.test');
  await card.locator('input[type=email]').press('Enter');
  await card.getByRole('heading', { name: 'Continue in your browser' }).waitFor();
  await coreEvent(page, { type: 'signIn', step: { type: 'confirm', signInId, companyName: 'Acme Freight', ...who } });
}

function signedOut() {
  const f = fixture();
  f.answers.core_accounts = { accounts: [] };
  return f;
}

describe('sign-in by e-mail', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: the address, the browser, the code, then the account, by keyboard`, async () => {
      const { page, finish } = await open(signedOut(), { theme });
      const card = page.locator('.welcome .card');
      await card.getByRole('heading', { name: 'Welcome to velmora Tressavo' }).waitFor();
      assert.equal(await card.locator('.step').textContent(), 'Step 1 of 3');
      await page.waitForFunction(() => document.activeElement?.matches('.signin input[type=email]'));
      await look(page, `signin-email-${theme}`);

      await page.keyboard.type('ada@acme');
      await page.keyboard.press('Enter');
      await card.getByText('Enter a valid e-mail address.').waitFor();
      assert.deepEqual(await calls(page, 'core_begin_sign_in'), []);
      await look(page, `signin-invalid-${theme}`);

      await answer(page, 'core_begin_sign_in', { type: 'browser', signInId: 's1' });
      await page.keyboard.type('.test');
      await page.keyboard.press('Enter');
      await card.getByRole('heading', { name: 'Continue in your browser' }).waitFor();
      assert.deepEqual(await calls(page, 'core_begin_sign_in'), [{ email: 'ada@acme.test' }]);
      assert.equal(await card.locator('.step').textContent(), 'Step 2 of 3');
      await look(page, `signin-browser-${theme}`);

      await answer(page, 'core_device_sign_in', { type: 'deviceCode', signInId: 's1', userCode: 'WDJB-MJHT', verificationUrl: 'https://idp.acme.test/device' });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Continue in your browser');
      await page.keyboard.press('Tab');
      assert.equal(await focusedText(page), 'Sign in with a code');
      await page.keyboard.press('Enter');
      await card.getByLabel('Code').waitFor();
      assert.equal(await card.getByLabel('Code').textContent(), 'WDJB-MJHT');
      assert.deepEqual(await calls(page, 'core_device_sign_in'), [{ signInId: 's1' }]);
      await look(page, `signin-code-${theme}`);
      await card.getByRole('button', { name: 'Open sign-in page' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'shell_open_external'));
      assert.deepEqual((await calls(page, 'shell_open_external')).at(-1), { url: 'https://idp.acme.test/device' });

      // the browser signed in as the same address in another case: no warning
      await coreEvent(page, { type: 'signIn', step: { type: 'confirm', signInId: 's1', email: 'Ada@Acme.test', displayName: 'Ada Lovelace', companyName: 'Acme Freight' } });
      await card.getByRole('heading', { name: 'Is this you?' }).waitFor();
      assert.equal(await card.locator('.step').textContent(), 'Step 3 of 3');
      assert.equal(await card.locator('.vm-alert').count(), 0);
      await look(page, `signin-confirm-${theme}`);

      await answer(page, 'core_confirm_sign_in', 'a1');
      await answer(page, 'core_accounts', { accounts: [ACCOUNT] });
      await card.getByRole('button', { name: 'Add account' }).focus();
      await page.keyboard.press('Enter');
      await page.locator('.sidebar .row .name').first().waitFor();
      assert.deepEqual(await calls(page, 'core_confirm_sign_in'), [{ signInId: 's1' }]);
      assert.equal(await page.locator('.welcome').count(), 0);
      await finish();
    });
  }

  it('a new account whose first sync has not listed a channel yet opens its first channel once one is listed', async () => {
    const f = signedOut();
    const listed = f.answers.core_sidebar;
    f.answers.core_sidebar = { ...listed, sections: [{ kind: 'channels', items: [] }, { kind: 'directMessages', items: [] }] };
    const { page, finish } = await open(f);
    const card = page.locator('.welcome .card');
    await toConfirm(page, card, 's1', { email: 'ada@acme.test', displayName: 'Ada Lovelace' });
    await answer(page, 'core_confirm_sign_in', 'a1');
    await answer(page, 'core_accounts', { accounts: [ACCOUNT] });
    await card.getByRole('button', { name: 'Add account' }).click();
    await page.locator('.rail .account').first().waitFor();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_sidebar'));
    await page.getByText('No messages yet').waitFor();
    assert.deepEqual(await calls(page, 'core_channel'), [], 'nothing to open yet');

    // the account's channels arrive: its first channel opens without the person choosing it
    await answer(page, 'core_sidebar', listed);
    await coreEvent(page, { type: 'sidebarChanged', accountId: 'a1' });
    await page.locator('.messages .message').first().waitFor();
    assert.deepEqual((await calls(page, 'core_channel')).map((a) => a.channelId), ['c1']);

    // once the person has a channel open, a later sidebar change leaves it where it is
    await page.locator('.sidebar .row', { hasText: 'shipping' }).click();
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').length >= 2);
    const reads = (await calls(page, 'core_sidebar')).length;
    await coreEvent(page, { type: 'sidebarChanged', accountId: 'a1' });
    await page.waitForFunction((n) => window.__ipc.calls.filter((c) => c.cmd === 'core_sidebar').length > n, reads);
    await page.waitForTimeout(100);
    assert.deepEqual((await calls(page, 'core_channel')).map((a) => a.channelId), ['c1', 'c2']);
    await finish();
  });

  it('each failure reason brings the address step back with its text', async () => {
    const { page, finish } = await open(signedOut());
    const card = page.locator('.signin');
    const field = card.locator('input[type=email]');
    const table = [
      ['notFound', 'No organisation found for acme.test.'],
      ['dnsMissing', 'acme.test has not been set up for velmora Tressavo yet. Ask your administrator.'],
      ['notEnabled', 'velmora Tressavo is not enabled for acme.test. Ask your administrator.'],
      ['unreachable', 'No connection. Check your network and try again.'],
      ['expired', 'Something went wrong. Try again.'],
      ['alreadyAdded', 'Something went wrong. Try again.'],
      ['somethingNew', 'Something went wrong. Try again.'],
    ];
    for (const [reason, text] of table) {
      await answer(page, 'core_begin_sign_in', { type: 'failed', signInId: 's0', reason });
      await field.fill('ada@acme.test');
      await field.press('Enter');
      await card.locator('.vm-field-error, [id$="-error"]').filter({ hasText: text }).waitFor();
      assert.equal(await field.getAttribute('aria-invalid'), 'true', reason);
    }
    // a failure after the browser step, through the waiting sign-in, also comes back here
    await answer(page, 'core_begin_sign_in', { type: 'browser', signInId: 's3' });
    await field.fill('ada@acme.test');
    await field.press('Enter');
    await card.getByRole('heading', { name: 'Continue in your browser' }).waitFor();
    await coreEvent(page, { type: 'signIn', step: { type: 'failed', signInId: 's3', reason: 'unreachable' } });
    await card.getByText('No connection. Check your network and try again.').waitFor();
    await look(page, 'signin-failed');
    await finish();
  });

  it('a different address from the browser is pointed out; another account cancels it in the core', async () => {
    const { page, finish } = await open(signedOut());
    const card = page.locator('.signin');
    await toConfirm(page, card, 's4', { email: 'bo@acme.test', displayName: 'Bo Berg' });
    await card.getByText('You signed in with a different address than ada@acme.test.').waitFor();
    await look(page, 'signin-mismatch');
    await card.getByRole('button', { name: 'Use another account' }).click();
    await card.locator('input[type=email]').waitFor();
    assert.deepEqual(await calls(page, 'core_cancel_sign_in'), [{ signInId: 's4' }]);
    await page.waitForFunction(() => document.activeElement?.matches('.signin input[type=email]'));
    await finish();
  });

  it('cancelling while the core locates drops its late failure; a second address supersedes the first', async () => {
    const { page, finish } = await open(signedOut());
    const card = page.locator('.signin');
    const field = card.locator('input[type=email]');
    await page.evaluate(() => (window.__ipc.hold.core_begin_sign_in = true));
    await field.fill('ada@acme.test');
    await field.press('Enter');
    await card.getByRole('button', { name: 'Cancel' }).click();
    await page.evaluate(() => window.__ipc.release('core_begin_sign_in', { email: 'ada@acme.test' }, { type: 'failed', signInId: 's5', reason: 'notFound' }));
    await page.waitForTimeout(100);
    assert.equal(await card.getByText('No organisation found').count(), 0, 'no error from the cancelled attempt');

    // coming back to the window while the core still locates cancels the attempt
    await field.fill('ada@acme.test');
    await field.press('Enter');
    await card.getByRole('button', { name: 'Cancel' }).waitFor();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await card.getByRole('button', { name: 'Continue' }).waitFor();
    assert.equal(await card.locator('.vm-spinner').count(), 0);
    await page.evaluate(() => window.__ipc.release('core_begin_sign_in', { email: 'ada@acme.test' }, { type: 'failed', signInId: 's5b', reason: 'notFound' }));

    // submitting again while the first is still locating: the first one is cancelled when it answers
    await field.fill('ada@acme.test');
    await field.press('Enter');
    await page.waitForFunction(() => window.__ipc.held.length === 1);
    await page.evaluate(() => (window.__ipc.hold.core_begin_sign_in = true));
    await card.getByRole('button', { name: 'Cancel' }).click();
    await field.fill('bo@beta.test');
    await field.press('Enter');
    await page.evaluate(() => window.__ipc.release('core_begin_sign_in', { email: 'ada@acme.test' }, { type: 'browser', signInId: 's6' }));
    await page.evaluate(() => window.__ipc.release('core_begin_sign_in', { email: 'bo@beta.test' }, { type: 'browser', signInId: 's7' }));
    await card.getByRole('heading', { name: 'Continue in your browser' }).waitFor();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_cancel_sign_in' && c.payload.args?.signInId === 's6'));
    await finish();
  });

  it('a server outside the address domain is shown and nothing goes to it until the person trusts it', async () => {
    for (const theme of ['light', 'dark']) {
      const { page, finish } = await open(signedOut(), { theme });
      const card = page.locator('.signin');
      await answer(page, 'core_begin_sign_in', { type: 'confirmHost', signInId: 's8', host: 'login.elsewhere.example' });
      await card.locator('input[type=email]').fill('ada@acme.test');
      await card.locator('input[type=email]').press('Enter');
      await card.getByRole('heading', { name: 'Confirm the sign-in server' }).waitFor();
      assert.equal(await card.locator('.host').textContent(), 'login.elsewhere.example');
      assert.deepEqual(await calls(page, 'core_begin_sign_in'), [{ email: 'ada@acme.test' }]);
      await look(page, `signin-host-${theme}`);
      if (theme === 'light') {
        // declining returns to the address and forgets the sign-in
        await card.getByRole('button', { name: 'Cancel' }).click();
        await card.locator('input[type=email]').waitFor();
        assert.deepEqual(await calls(page, 'core_cancel_sign_in'), [{ signInId: 's8' }]);
      } else {
        await answer(page, 'core_begin_sign_in', { type: 'browser', signInId: 's9' });
        await card.getByRole('button', { name: 'Trust and continue' }).focus();
        await page.keyboard.press('Enter');
        await card.getByRole('heading', { name: 'Continue in your browser' }).waitFor();
        assert.deepEqual(await calls(page, 'core_begin_sign_in'), [{ email: 'ada@acme.test' }, { email: 'ada@acme.test', confirmedHost: 'login.elsewhere.example' }]);
        assert.deepEqual(await calls(page, 'core_cancel_sign_in'), [{ signInId: 's8' }]);
      }
      await finish();
    }
  });
});

function twoAccounts() {
  const f = fixture();
  f.answers.core_accounts = { accounts: [{ ...ACCOUNT, badge: { unread: 4, mentions: 120 } }, BETA] };
  f.answers.core_quick_switch = {
    items: [
      { accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'channel', channelId: 'c2', label: 'shipping' },
      { accountId: 'a2', companyName: 'Beta Logistics', companyColor: '#b45309', kind: 'person', userId: 'u9', label: 'Cy Dahl' },
    ],
  };
  return f;
}

describe('account rail and quick switcher', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: tiles say their state; keys switch accounts and pick through the switcher`, async () => {
      const { page, finish } = await open(twoAccounts(), { theme });
      const rail = page.getByRole('navigation', { name: 'Accounts' });
      await rail.locator('.account').nth(1).waitFor();
      assert.deepEqual(await rail.locator('.account').evaluateAll((els) => els.map((e) => e.title)), [
        'Acme Freight, 120 mentions, Ctrl+1',
        'Beta Logistics, Unread messages, Offline, Ctrl+2',
      ]);
      assert.equal(await rail.locator('.all .badge').textContent(), '99+');
      assert.equal(await rail.locator('.account').nth(0).locator('.badge').textContent(), '99+');
      assert.equal(await rail.locator('.account').nth(1).locator('.dot').count(), 1);
      assert.equal(await rail.locator('.account.dimmed').count(), 1);
      assert.equal(await rail.getByRole('button', { name: 'Acme Freight, 120 mentions, Ctrl+1' }).getAttribute('aria-current'), 'page');
      assert.equal(await rail.getByRole('button', { name: 'All, 121 mentions' }).count(), 0);
      assert.equal(await rail.getByRole('button', { name: 'All, 120 mentions' }).count(), 1);
      await page.locator('.sidebar .row .name').first().waitFor();
      await look(page, `rail-${theme}`);

      await page.keyboard.press('Control+2');
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_set_active' && c.payload.args.accountId === 'a2'));
      await rail.locator('[aria-current="page"][title^="Beta Logistics"]').waitFor();
      // the offline account's window says so
      await page.getByRole('status').filter({ hasText: 'You are offline.' }).waitFor();
      await page.keyboard.press('Control+3'); // no third account
      await page.keyboard.press('Control+1');
      await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_set_active').at(-1).payload.args.accountId === 'a1');

      await page.keyboard.press('Control+k');
      const dialog = page.getByRole('dialog', { name: 'Go to' });
      await dialog.waitFor();
      const field = dialog.getByRole('combobox', { name: 'Go to' });
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'combobox');
      await dialog.getByRole('option').nth(1).waitFor();
      assert.equal(await dialog.getByRole('option', { selected: true }).locator('.label').textContent(), 'shipping');
      assert.deepEqual(await dialog.locator('.kind').allTextContents(), ['Channel', 'Person']);
      await look(page, `switcher-${theme}`);
      await page.keyboard.press('ArrowDown');
      assert.equal(await dialog.getByRole('option', { selected: true }).locator('.label').textContent(), 'Cy Dahl');
      const active = await field.getAttribute('aria-activedescendant');
      assert.equal(await dialog.locator(`#${active} .label`).textContent(), 'Cy Dahl');
      await page.keyboard.press('ArrowDown'); // wraps
      assert.equal(await dialog.getByRole('option', { selected: true }).locator('.label').textContent(), 'shipping');
      await page.keyboard.press('ArrowUp');
      // a person without a conversation only closes the switcher
      const before = (await calls(page, 'core_channel')).length;
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'hidden' });
      assert.equal((await calls(page, 'core_channel')).length, before);

      await page.keyboard.press('Control+k');
      await dialog.waitFor();
      await page.keyboard.type('ship');
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_quick_switch' && c.payload.args.query === 'ship'));
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'hidden' });
      await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').at(-1)?.payload.args.channelId === 'c2');

      // mod+K swaps the preferences for the switcher, and again closes it
      await page.keyboard.press('Control+,');
      await page.getByRole('dialog', { name: 'Preferences' }).waitFor();
      await page.keyboard.press('Control+k');
      await dialog.waitFor();
      assert.equal(await page.getByRole('dialog', { name: 'Preferences' }).count(), 0);
      await page.keyboard.press('Control+k');
      await dialog.waitFor({ state: 'hidden' });
      await page.keyboard.press('Control+k');
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      await finish();
    });
  }

  it('only the answer to the latest query is shown, even when an older one arrives later', async () => {
    const f = twoAccounts();
    const { page, finish } = await open(f);
    await page.locator('.sidebar .row .name').first().waitFor();
    await page.evaluate(() => (window.__ipc.hold.core_quick_switch = true));
    await page.keyboard.press('Control+k');
    const dialog = page.getByRole('dialog', { name: 'Go to' });
    await dialog.waitFor();
    await page.keyboard.type('c');
    await page.waitForFunction(() => window.__ipc.held.length === 2);
    const item = (label) => ({ accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'channel', channelId: label, label });
    await page.evaluate((v) => window.__ipc.release('core_quick_switch', { query: 'c' }, v), { items: [item('customs')] });
    await dialog.getByRole('option', { name: /customs/ }).waitFor();
    await page.evaluate((v) => window.__ipc.release('core_quick_switch', { query: '' }, v), { items: [item('general'), item('shipping')] });
    await page.waitForTimeout(100);
    assert.deepEqual(await dialog.locator('.label').allTextContents(), ['customs']);
    await page.keyboard.type('q');
    await page.evaluate(() => window.__ipc.release('core_quick_switch', { query: 'cq' }, { items: [] }));
    await dialog.getByText('Nothing found').waitFor();
    await finish();
  });
});

function richSidebar() {
  const f = fixture();
  f.answers.core_sidebar = {
    accountId: 'a1', companyName: 'Acme Freight', savedCount: 3,
    nextEvent: { title: 'Planning', startsAt: '2026-12-17T10:30:00Z', meetUrl: 'https://meet.acme.test/p' },
    sections: [
      { kind: 'unread', items: [{ channelId: 'c2', kind: 'public', label: 'shipping', badge: { unread: 1, mentions: 2 }, muted: false }] },
      { kind: 'channels', items: [
        { channelId: 'c1', kind: 'public', label: 'general', badge: { unread: 0, mentions: 0 }, muted: false },
        { channelId: 'c2', kind: 'public', label: 'shipping', badge: { unread: 1, mentions: 2 }, muted: false },
        { channelId: 'c3', kind: 'private', label: 'board', badge: { unread: 5, mentions: 0 }, muted: true },
        { channelId: 'c4', kind: 'public', label: 'random', badge: { unread: 2, mentions: 0 }, muted: false, draft: true },
      ] },
      { kind: 'directMessages', items: [
        { channelId: 'd1', kind: 'dm', label: 'Bo Berg', badge: { unread: 0, mentions: 0 }, muted: false, person: { state: 'active' } },
      ] },
      { kind: 'custom', title: 'Suppliers', items: [{ channelId: 'g1', kind: 'group', label: 'Bo, Cy', badge: { unread: 0, mentions: 0 }, muted: false }] },
    ],
  };
  return f;
}

describe('sidebar', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: sections, marks and the open channel`, async () => {
      const { page, finish } = await open(richSidebar(), { theme });
      const side = page.getByRole('complementary', { name: 'Conversations' });
      await side.locator('.row').nth(7).waitFor();
      assert.deepEqual((await side.locator('.heading').allTextContents()).map((x) => x.trim()), ['Unread', 'Channels', 'Direct messages', 'Suppliers']);
      assert.deepEqual(await side.locator('.row').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label') ?? e.textContent.trim())), [
        'shipping, 2 mentions', 'Saved 3', 'general', 'shipping, 2 mentions', 'board, Unread messages, muted', 'random, Unread messages', 'Bo Berg', 'Bo, Cy',
      ]);
      const open1 = side.locator('[data-channel="c1"]');
      assert.equal(await open1.getAttribute('aria-current'), 'page');
      assert.ok(await open1.evaluate((e) => e.classList.contains('current')));
      // muted and unread: not bold, no badge, the crossed bell
      const board = side.locator('[data-channel="c3"]');
      assert.equal(await board.locator('.count').count(), 0);
      assert.equal(await board.locator('.mute').count(), 1);
      assert.ok(Number(await board.evaluate((e) => getComputedStyle(e).fontWeight)) < 600);
      assert.ok(Number(await side.locator('[data-channel="c4"]').evaluate((e) => getComputedStyle(e).fontWeight)) >= 600);
      assert.equal(await side.locator('[data-channel="c4"] .draft').count(), 1);
      await look(page, `sidebar-${theme}`);
      await finish();
    });
  }

  it('keyboard: arrows move along the rows, Enter opens, a heading folds its section, Alt+arrows step channels', async () => {
    const { page, finish } = await open(richSidebar());
    const side = page.getByRole('complementary', { name: 'Conversations' });
    await side.locator('.row').nth(7).waitFor();
    await side.locator('.heading').first().focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'shipping, 2 mentions');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedText(page), 'Channels');
    await page.keyboard.press('Enter'); // folds the channels
    assert.equal(await side.locator('.heading').nth(1).getAttribute('aria-expanded'), 'false');
    assert.equal(await side.locator('[data-channel="c3"]').count(), 0);
    await page.keyboard.press('Enter');
    assert.equal(await side.locator('.heading').nth(1).getAttribute('aria-expanded'), 'true');
    await page.keyboard.press('End');
    assert.equal(await focusedText(page), 'Bo, Cy');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedText(page), 'Suppliers');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedText(page), 'Bo Berg');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').at(-1)?.payload.args.channelId === 'd1');
    await page.keyboard.press('Home');
    assert.equal(await focusedText(page), 'Unread');

    // Alt+Down from d1 goes on to the group, then wraps to general; with Shift it skips to the next unread channel
    await page.keyboard.press('Alt+ArrowDown');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').at(-1)?.payload.args.channelId === 'g1');
    await page.keyboard.press('Alt+ArrowDown');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').at(-1)?.payload.args.channelId === 'c1');
    await page.keyboard.press('Alt+Shift+ArrowDown');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').at(-1)?.payload.args.channelId === 'c2');
    await page.keyboard.press('Alt+ArrowUp');
    await page.waitForFunction(() => window.__ipc.calls.filter((c) => c.cmd === 'core_channel').at(-1)?.payload.args.channelId === 'c1');

    // the resize handle: arrows save the width in 16 px steps within its bounds
    const handle = side.getByRole('separator', { name: 'Resize sidebar' });
    await handle.focus();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_set_preferences'));
    // the width lives in web storage beside the core's record
    assert.equal(await page.evaluate(() => localStorage.getItem('tressavo.sidebarWidth')), '280');
    assert.equal(await handle.getAttribute('aria-valuenow'), '280');
    assert.equal(await side.evaluate((e) => e.getBoundingClientRect().width), 280);
    await finish();
  });

  it('a long channel list draws only the rows near the viewport', async () => {
    const f = fixture();
    f.answers.core_sidebar = {
      accountId: 'a1', companyName: 'Acme Freight', savedCount: 0,
      sections: [{ kind: 'channels', items: Array.from({ length: 600 }, (_, i) => ({ channelId: `c${i + 1}`, kind: 'public', label: `channel ${i + 1}`, badge: { unread: 0, mentions: 0 }, muted: false })) }],
    };
    const { page, finish } = await open(f);
    const side = page.getByRole('complementary', { name: 'Conversations' });
    await side.locator('.row').first().waitFor();
    const drawn = await side.locator('.row').count();
    assert.ok(drawn < 60, `${drawn} rows drawn of 601`);
    await side.locator('.list').evaluate((e) => (e.scrollTop = 10000));
    await side.locator('[data-channel="c320"]').waitFor();
    assert.equal(await side.locator('[data-channel="c2"]').count(), 0);
    await finish();
  });
});

describe('window', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: an ended session shows its banner and asks again; add account and sign-out dialogs`, async () => {
      const f = fixture();
      f.answers.core_accounts = { accounts: [{ ...ACCOUNT, connection: 'signInRequired' }] };
      const { page, finish } = await open(f, { theme });
      const banner = page.getByRole('alert').filter({ hasText: 'Your session with Acme Freight has ended.' });
      await banner.waitFor();
      await page.locator('.messages .message').first().waitFor();
      await look(page, `window-expired-${theme}`);
      await answer(page, 'core_begin_sign_in', { type: 'browser', signInId: 's10' });
      await banner.getByRole('button', { name: 'Sign in again' }).click();
      const again = page.getByRole('dialog', { name: 'Sign in again' });
      await again.getByRole('heading', { name: 'Continue in your browser' }).waitFor();
      assert.deepEqual(await calls(page, 'core_begin_sign_in'), [{ email: 'ada@acme.test' }]);
      await look(page, `window-again-${theme}`);
      await page.keyboard.press('Escape');
      await again.waitFor({ state: 'hidden' });

      // the all screen hides the sidebar and the banner
      await page.getByRole('button', { name: /^All/ }).click();
      await page.locator('[data-screen="all"]').waitFor();
      assert.equal(await page.locator('.sidebar').count(), 0);
      assert.equal(await page.getByRole('alert').filter({ hasText: 'Your session' }).count(), 0);
      await page.getByRole('button', { name: /^Acme Freight/ }).click();
      await page.locator('.sidebar').waitFor();

      await page.getByRole('button', { name: 'Add account' }).click();
      const add = page.getByRole('dialog', { name: 'Add an account' });
      await add.getByText('Sign in with the e-mail address of another organisation.').waitFor();
      await page.waitForFunction(() => document.activeElement?.matches('dialog .signin input[type=email]'));
      await look(page, `window-add-${theme}`);
      await add.locator('.signin').getByRole('button', { name: 'Cancel' }).click();
      await add.waitFor({ state: 'hidden' });

      await page.locator('.sidebar .menu-trigger').focus();
      await page.keyboard.press('Enter');
      assert.equal(await page.getByRole('menu', { name: 'Account menu' }).count(), 1);
      await page.getByRole('menuitem', { name: 'Sign out' }).click();
      const confirm = page.getByRole('dialog', { name: 'Sign out of Acme Freight?' });
      await confirm.waitFor();
      await look(page, `window-signout-${theme}`);
      await confirm.getByRole('button', { name: 'Sign out' }).click();
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_sign_out'));
      assert.deepEqual(await calls(page, 'core_sign_out'), [{ accountId: 'a1' }]);
      // the last account gone, the welcome card returns
      await coreEvent(page, { type: 'accountsChanged', accounts: [] });
      await finish();
    });
  }
});
