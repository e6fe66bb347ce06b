// The sidebar entry's conversation menu in Debian's Chromium over the fake IPC: opened by the
// pointer and by the keyboard, the recorded read marks, settings, search, export and leave, the
// general channel's limits, a failed load, the details dialog; both themes with axe.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { seriousAxeFindings, shot, usePages } from './harness.mjs';
import { calls, look, openScreen, waitCall } from './look.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 9, 0);

const CHANNELS = {
  c1: { accountId: 'a1', channelId: 'c1', kind: 'public', label: 'general', lastSeq: 2, lastReadSeq: 2, canManage: true, memberCount: 12 },
  c2: { accountId: 'a1', channelId: 'c2', kind: 'public', label: 'algemeen', lastSeq: 0, lastReadSeq: 0, canManage: true, memberCount: 40 },
  d1: { accountId: 'a1', channelId: 'd1', kind: 'dm', label: 'Bo "the boss" Berg', lastSeq: 7, lastReadSeq: 7, memberCount: 2 },
};

function ipc() {
  const f = fixture();
  f.answers.core_sidebar.sections[0].items[1] = { channelId: 'c2', kind: 'public', label: 'algemeen', badge: { unread: 0, mentions: 0 }, muted: false };
  f.answers.core_sidebar.sections[1].items[0].label = 'Bo "the boss" Berg';
  return f;
}

async function ready(theme = 'light') {
  const opened = await openScreen(env, ipc(), { now: NOW, theme });
  await opened.page.evaluate((channels) => {
    window.__ipc.by.core_channel_info = ({ channelId }) => channels[channelId];
    window.__ipc.by.core_channel_header = ({ channelId }) => ({ channelId, notify: channelId === 'c1' ? 'mentions' : 'all', muted: false });
  }, CHANNELS);
  await opened.page.locator('.messages .message').first().waitFor();
  return opened;
}

const entry = (page, name) => page.locator('.sidebar [data-channel]').filter({ hasText: name }).first();
const menuItems = async (menu) => (await menu.getByRole('menuitem').allTextContents()).map((s) => s.trim());

describe('conversation menu', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: by pointer on a channel: every item in order, mark unread and the level change recorded`, async () => {
      const { page, finish } = await ready(theme);
      await entry(page, 'general').click({ button: 'right' });
      const menu = page.getByRole('menu', { name: 'general' });
      await menu.getByRole('menuitem', { name: 'Open' }).waitFor();
      assert.deepEqual(await menuItems(menu), [
        'Open', 'Mark as read', 'Mark unread', 'Mute', 'All messages', 'Mentions and direct messages', 'Nothing',
        'Move to section', 'Hide conversation', 'Search in conversation', 'Export conversation', 'Start a meeting',
        'Channel details', 'Members', 'Pinned', 'Archive channel', 'Leave',
      ]);
      assert.deepEqual(await calls(page, 'core_channel_info'), [{ accountId: 'a1', channelId: 'c1' }]);
      await look(page, `conversation-menu-${theme}`);

      await menu.getByRole('menuitem', { name: 'Mark unread' }).click();
      await waitCall(page, 'core_mark_unread');
      assert.deepEqual(await calls(page, 'core_mark_unread'), [{ accountId: 'a1', channelId: 'c1', seq: 2 }]);
      // the open channel shows the divider above its last message and holds its reads
      await page.getByRole('separator', { name: 'New' }).waitFor();

      await entry(page, 'general').click({ button: 'right' });
      await menu.getByRole('menuitem', { name: 'Nothing' }).click();
      await waitCall(page, 'core_set_membership');
      assert.deepEqual((await calls(page, 'core_set_membership'))[0], { accountId: 'a1', channelId: 'c1', settings: { notify: 'none', muted: false, hidden: false } });
      await finish();
    });
  }

  it('by keyboard on the general channel and on a person: no leave or archive, mark unread off without messages; search drops double quotes; Escape gives the focus back', async () => {
    const { page, finish } = await ready();
    await entry(page, 'algemeen').focus();
    await page.keyboard.press('Shift+F10');
    const general = page.getByRole('menu', { name: 'algemeen' });
    await general.getByRole('menuitem', { name: 'Open' }).waitFor();
    const items = await menuItems(general);
    assert.ok(!items.includes('Leave') && !items.includes('Archive channel'), 'the general channel is never left or archived');
    assert.ok(await general.getByRole('menuitem', { name: 'Mark unread' }).isDisabled());
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Open', 'the first item takes the focus');
    await page.keyboard.press('Escape');
    await general.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.channel), 'c2');

    await entry(page, 'Bo').focus();
    await page.keyboard.press('ContextMenu');
    const person = page.getByRole('menu', { name: 'Bo "the boss" Berg' });
    await person.getByRole('menuitem', { name: 'Open' }).waitFor();
    assert.ok(!(await menuItems(person)).includes('Leave'), 'a direct message is not left');
    await person.getByRole('menuitem', { name: 'Search in conversation' }).click();
    await page.getByRole('searchbox', { name: 'Search messages' }).waitFor();
    assert.equal(await page.getByRole('searchbox', { name: 'Search messages' }).inputValue(), 'in:"Bo the boss Berg" ');
    await finish();
  });

  it('export once at a time with its toasts; leave after confirming; a failed load closes the menu with an error', async () => {
    const { page, finish } = await ready();
    await page.evaluate(() => {
      window.__exportDone = null;
      window.__ipc.by.core_export_channel = () => new Promise((r) => (window.__exportDone = r));
    });
    await entry(page, 'general').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'general' });
    await menu.getByRole('menuitem', { name: 'Export conversation' }).click();
    await page.getByText('Exporting conversation…').waitFor();
    await entry(page, 'general').click({ button: 'right' });
    assert.ok(await menu.getByRole('menuitem', { name: 'Export conversation' }).isDisabled(), 'one export at a time');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__exportDone(true));
    await page.getByText('Conversation exported').waitFor();
    assert.equal(await page.getByText('Exporting conversation…').count(), 0);

    await entry(page, 'general').click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Leave' }).click();
    const confirm = page.getByRole('dialog', { name: 'general' });
    await confirm.getByRole('button', { name: 'Leave' }).click();
    await waitCall(page, 'core_leave_channel');
    assert.deepEqual(await calls(page, 'core_leave_channel'), [{ accountId: 'a1', channelId: 'c1' }]);
    await confirm.waitFor({ state: 'hidden' });

    await page.evaluate(() => {
      window.__ipc.by.core_channel_info = () => Promise.reject(JSON.stringify({ code: 'NOT_FOUND', message: '' }));
    });
    await entry(page, 'algemeen').click({ button: 'right' });
    await page.getByText('Something went wrong. Try again.').waitFor();
    assert.equal(await page.getByRole('menu').count(), 0);
    await finish();
  });

  // The change is held until the test answers it: meanwhile the confirmation can be neither
  // cancelled nor dismissed, then it closes; a failure says so and gives the entry the focus.
  for (const [theme, kind, command, outcome] of [
    ['light', 'Leave', 'core_leave_channel', 'answer'],
    ['dark', 'Archive channel', 'core_archive_channel', 'fail'],
  ]) {
    it(`${theme}: ${kind} while the change runs: the confirmation holds, then ${outcome === 'answer' ? 'closes' : 'shows the error'}`, async () => {
      const { page, finish } = await ready(theme);
      await page.evaluate((cmd) => {
        window.__ipc.by[cmd] = () => new Promise((resolve, reject) => (window.__settle = { resolve, reject }));
      }, command);
      await entry(page, 'general').click({ button: 'right' });
      await page.getByRole('menu', { name: 'general' }).getByRole('menuitem', { name: kind }).click();
      const confirm = page.getByRole('dialog', { name: 'general' });
      await confirm.getByRole('button', { name: kind === 'Leave' ? 'Leave' : 'Archive' }).click();
      await waitCall(page, command);
      await confirm.locator('[aria-busy="true"]').first().waitFor();
      assert.ok(await confirm.getByRole('button', { name: 'Cancel' }).isDisabled(), 'Cancel is off while the change runs');
      assert.ok(await confirm.getByRole('button', { name: 'Close' }).isDisabled());
      assert.ok(await page.evaluate(() => !!document.activeElement?.closest('dialog')), 'the focus stays in the dialog');
      await page.keyboard.press('Escape');
      await page.mouse.click(5, 795);
      await confirm.getByRole('button', { name: 'Cancel' }).click({ force: true });
      assert.ok(await confirm.isVisible(), 'Escape, the backdrop and Cancel leave it open');
      // the spinner turns for ever, so no waiting for animations to end here
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`conversation-menu-busy-${theme}.png`) });

      await page.evaluate((ok) => (ok ? window.__settle.resolve(null) : window.__settle.reject(JSON.stringify({ code: 'UPSTREAM_UNAVAILABLE', message: '' }))), outcome === 'answer');
      await confirm.waitFor({ state: 'hidden' });
      assert.equal((await calls(page, command)).length, 1);
      if (outcome === 'fail') {
        await page.getByText('Something went wrong. Try again.').waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.channel), 'c1', 'the entry has the focus again');
      }
      await finish();
    });
  }

  it('the details dialog on the members tab', async () => {
    const { page, finish } = await ready('dark');
    await page.evaluate(() => {
      window.__ipc.by.core_channel_members = () => ({ members: [{ user: { id: 'u2', name: 'Bo Berg' }, role: 'member' }] });
    });
    await entry(page, 'general').click({ button: 'right' });
    await page.getByRole('menu', { name: 'general' }).getByRole('menuitem', { name: 'Members' }).click();
    const dialog = page.getByRole('dialog', { name: 'Channel details' });
    await dialog.waitFor();
    await dialog.getByText('Bo Berg').first().waitFor();
    await look(page, 'conversation-menu-details-dark');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await finish();
  });
});
