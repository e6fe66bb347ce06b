// Saving a message with or without a reminder, and a slash command's private answer, in Debian's
// Chromium over the fake IPC: the recorded saves and their instants, keyboard use, both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture, message } from './fixture.mjs';
import { commandArgs, openConversation, seriousAxeFindings, shot, usePages, waitForCommand } from './harness.mjs';

const env = usePages();
// a Thursday, 12:00 in UTC (the browser's zone here)
const NOW = Date.UTC(2026, 11, 17, 12, 0);

function table(theme) {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  f.answers.core_messages.messages[1] = message(2, 'The truck left at nine', { grouped: true, saved: true });
  Object.assign(f.answers, {
    core_draft: '',
    core_commands: [{ command: '/weather', description: 'Weather' }],
    core_run_command: {
      inChannel: false,
      blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: 'Rotterdam: 4 °C, rain' }] }],
      cards: [{ type: 'rich', stripe: 'good', blocks: [], fallback: 'Wind 5 Bft' }],
    },
  });
  return f;
}

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent?.trim());

describe('saving a message', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: the menu of reminders by keyboard and pointer; a saved message is unsaved at once`, async () => {
      const { page, finish } = await openConversation(env, table(theme), { theme, now: NOW });
      const first = page.locator('.messages .message').first();
      await first.hover();
      await first.getByRole('button', { name: 'Save' }).click();
      const menu = page.getByRole('menu', { name: 'Save' });
      await menu.waitFor();
      assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((s) => s.trim()), [
        'Save without reminder', 'Remind me in an hour (13:00)', 'Remind me tomorrow', 'Remind me next week',
      ]);
      assert.equal(await focusedText(page), 'Save without reminder', 'the first item takes the focus');
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`save-menu-${theme}.png`) });
      await page.keyboard.press('ArrowUp');
      assert.equal(await focusedText(page), 'Remind me next week', 'Up wraps to the last');
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_save');
      assert.deepEqual(await commandArgs(page, 'core_save'), [{ accountId: 'a1', channelId: 'c1', seq: 1, remindAt: '2026-12-21T09:00:00Z' }]);
      await menu.waitFor({ state: 'detached' });

      // Escape closes it without saving
      await first.hover();
      await first.getByRole('button', { name: 'Save' }).click();
      await menu.waitFor();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      assert.equal((await commandArgs(page, 'core_save')).length, 1);

      const second = page.locator('.messages .message').nth(1);
      await second.hover();
      await second.getByRole('button', { name: 'Remove from saved' }).click();
      await waitForCommand(page, 'core_unsave');
      assert.deepEqual(await commandArgs(page, 'core_unsave'), [{ accountId: 'a1', channelId: 'c1', seq: 2 }]);
      assert.equal(await menu.count(), 0, 'no menu for unsaving');
      await finish();
    });
  }
});

describe('a command answered to the user alone', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: shown above the composer with its rich card, dismissed by keyboard`, async () => {
      const { page, finish } = await openConversation(env, table(theme), { theme, now: NOW });
      const box = page.getByRole('textbox', { name: 'Message to #general' });
      await box.fill('/weather rotterdam');
      await box.press('Enter');
      const answer = page.getByRole('region', { name: 'Only visible to you' });
      await answer.getByText('Rotterdam: 4 °C, rain').waitFor();
      assert.ok(await answer.getByText('/weather').isVisible());
      assert.ok(await answer.getByText('Wind 5 Bft').isVisible());
      assert.deepEqual((await commandArgs(page, 'core_run_command'))[0], { accountId: 'a1', channelId: 'c1', command: '/weather', text: 'rotterdam' });
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`command-answer-${theme}.png`) });
      await answer.getByRole('button', { name: 'Dismiss' }).focus();
      await page.keyboard.press('Enter');
      await answer.waitFor({ state: 'detached' });
      await finish();
    });
  }
});

describe('quoting a message', () => {
  it('puts the quote above what was written, with the caret at the end', async () => {
    const f = table('light');
    f.answers.core_message_source = 'Morning all\n\nsee you';
    const { page, finish } = await openConversation(env, f, { now: NOW });
    const box = page.getByRole('textbox', { name: 'Message to #general' });
    await box.fill('  agreed');
    const first = page.locator('.messages .message').first();
    await first.hover();
    await first.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Quote' }).click();
    await page.waitForFunction(() => document.querySelector('main textarea')?.value.startsWith('>'));
    assert.equal(await box.inputValue(), '> Morning all\n>\n> see you\n\nagreed');
    assert.deepEqual(await box.evaluate((el) => [el.selectionStart, document.activeElement === el]), ['> Morning all\n>\n> see you\n\nagreed'.length, true]);
    await finish();
  });
});

describe('the channel header\'s notification menu and meeting button', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: the level shown, a level, mute and a section recorded in turn by keyboard; a meeting that cannot start says so`, async () => {
      const f = table(theme);
      f.answers.core_channel_header = { channelId: 'c1', notify: 'mentions', muted: false };
      const { page, finish } = await openConversation(env, f, { theme, now: NOW });
      const head = page.locator('.content-head');
      const trigger = head.getByRole('button', { name: 'Notifications for this conversation: Mentions and direct messages' });
      await trigger.waitFor();
      await page.screenshot({ path: shot(`channel-menu-head-${theme}.png`) });
      await trigger.focus();
      await page.keyboard.press('Enter');
      const menu = page.getByRole('menu', { name: 'Notifications for this conversation' });
      await menu.waitFor();
      assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((s) => s.trim()), [
        'All messages', 'Mentions and direct messages', 'Nothing', 'Mute', 'Move to section', 'Hide from sidebar',
      ]);
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`channel-menu-${theme}.png`) });
      await menu.getByRole('menuitem', { name: 'Mute' }).focus();
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_set_membership');
      await head.getByRole('button', { name: /Notifications for this conversation/ }).focus();
      await page.keyboard.press('Enter');
      await menu.getByRole('menuitem', { name: 'Unmute' }).waitFor();
      await menu.getByRole('menuitem', { name: 'Move to section' }).focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Move to section' });
      await dialog.getByRole('textbox', { name: 'Section name' }).fill('  Ops  ');
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_set_membership', 2);
      assert.deepEqual((await commandArgs(page, 'core_set_membership')).map((a) => a.settings), [
        { notify: 'mentions', muted: true, hidden: false },
        { notify: 'mentions', muted: true, hidden: false, sidebarSection: 'Ops' },
      ]);

      await page.evaluate(() => (window.__ipc.failures.core_start_call = { code: 'UPSTREAM_UNAVAILABLE', message: '' }));
      await head.getByRole('button', { name: 'Start a meeting (Ctrl+⇧M)' }).click();
      await page.getByText('The meeting could not be started.').waitFor();
      await finish();
    });
  }
});

describe('cards under a message', () => {
  it('an app button sends its action, a failure says the app did not answer; a file downloads once with its toast; a removed file and an ended call', async () => {
    const f = table('light');
    f.answers.core_messages.messages[0] = message(1, 'Approve the run?', {
      cards: [
        { type: 'rich', blocks: [{ type: 'actions', buttons: [{ text: 'Approve', style: 'primary', actionId: 'approve', value: 'run-7' }] }] },
        { type: 'file', name: 'manifest.pdf', size: 2048, mime: 'application/pdf', drive: 'https://drive.acme.test', nodeId: 'n1', version: 2 },
        { type: 'file', name: 'old-scan.png', size: 4096, mime: 'image/png', drive: 'https://drive.acme.test', nodeId: 'n2', version: 1, received: true, deleteAfter: '2026-12-16T00:00:00Z' },
        { type: 'call', url: 'https://meet.acme.test/r1', startedAt: '2026-12-17T09:00:00Z', endedAt: '2026-12-17T09:40:00Z' },
      ],
    });
    const { page, finish } = await openConversation(env, f, { now: NOW });
    await page.evaluate(() => {
      // answered once the test says so
      window.__ipc.answers.core_download_file = new Promise((r) => (window.__downloaded = r));
    });
    const first = page.locator('.messages .message').first();
    // a received file Drive has removed offers nothing; an ended call says who and until when
    const gone = first.locator('.frame').filter({ hasText: 'old-scan.png' });
    await gone.getByText('Removed by Drive on').waitFor();
    assert.equal(await gone.getByRole('button').count(), 0);
    assert.ok(await first.getByText('Started by Bo Berg at 09:00 · ended at 09:40').isVisible());
    await first.getByRole('button', { name: 'Approve' }).click();
    await waitForCommand(page, 'core_card_action');
    assert.deepEqual(await commandArgs(page, 'core_card_action'), [{ accountId: 'a1', channelId: 'c1', seq: 1, actionId: 'approve', value: 'run-7' }]);
    await page.evaluate(() => (window.__ipc.failures.core_card_action = { code: 'UPSTREAM_UNAVAILABLE', message: '' }));
    await first.getByRole('button', { name: 'Approve' }).click();
    await page.getByText('The app did not answer. Try again in a moment.').waitFor();

    await first.getByRole('button', { name: 'Download' }).click();
    await waitForCommand(page, 'core_download_file');
    const busy = first.getByRole('button', { name: 'Downloading' });
    await busy.waitFor();
    await busy.click({ force: true });
    await page.evaluate(() => window.__downloaded(true));
    await page.getByText('manifest.pdf saved').waitFor();
    assert.equal((await commandArgs(page, 'core_download_file')).length, 1, 'a second press while busy is ignored');
    await finish();
  });
});

describe('the channel header\'s title', () => {
  it('a private channel with guests: the lock is spoken, the guests are named', async () => {
    const f = table('dark');
    Object.assign(f.answers.core_channel, { kind: 'private', hasGuests: true });
    const { page, finish } = await openConversation(env, f, { theme: 'dark', now: NOW });
    const head = page.locator('.content-head');
    await head.getByRole('img', { name: 'Private channel' }).waitFor();
    assert.ok(await head.getByText('Guests', { exact: true }).isVisible());
    assert.deepEqual(await seriousAxeFindings(page), []);
    await page.screenshot({ path: shot('channel-head-private-dark.png') });
    await finish();
  });
});

describe('a channel mentioned in a message', () => {
  it('reads as the channel, not as everyone in it, and opens that channel of the account', async () => {
    const f = table('light');
    f.answers.core_messages.messages[0] = message(1, 'See ', {
      blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: 'See ' }, { type: 'mention', label: 'shipping', target: { type: 'channel', id: 'c2' } }, { type: 'text', text: ' ' }, { type: 'mention', label: 'channel', target: { type: 'everyone' } }] }],
    });
    const { page, finish } = await openConversation(env, f, { now: NOW });
    const first = page.locator('.messages .message').first();
    assert.deepEqual(await first.locator('.mention').allTextContents(), ['#shipping', '@channel']);
    await first.getByRole('button', { name: '#shipping' }).click();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_channel' && c.payload?.args?.channelId === 'c2'));
    await finish();
  });
});
