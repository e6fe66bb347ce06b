// The composer's sending later and attaching, in Debian's Chromium under the page's real policy,
// over the fake IPC: the recorded sends with their time or file, by keyboard, in both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, fixture, message } from './fixture.mjs';
import { commandArgs, openConversation, seriousAxeFindings, shot, usePages, waitForCommand } from './harness.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 12, 0);

function table(theme, fileSharing = { type: 'ownDrive' }) {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  f.answers.core_accounts = { accounts: [{ ...ACCOUNT, fileSharing }] };
  f.answers.core_messages.messages[0] = message(1, 'Who takes the Rotterdam run?', { thread: { replyCount: 1, lastReplyAt: '2026-12-17T09:05:00Z' } });
  Object.assign(f.answers, {
    core_send: 'k-sent',
    core_draft: '',
    core_upload_data: { drive: 'https://drive.acme.test', nodeId: 'n1', version: 1, name: 'manifest.pdf', size: 5, mime: 'application/pdf' },
    core_thread: { root: f.answers.core_messages.messages[0], replies: [message(10, 'I can', { key: 'r10', threadRootSeq: 1 })] },
  });
  return f;
}


const start = (theme, f = table(theme)) => openConversation(env, f, { theme, now: NOW });

const file = { name: 'manifest.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-') };

describe('sending later', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: in an hour and at a moment of one's own, by keyboard; a command cannot be planned`, async () => {
      const { page, finish } = await start(theme);
      const composer = page.locator('main .composer').first();
      const box = composer.getByRole('textbox', { name: 'Message to #general' });
      const later = composer.getByRole('button', { name: 'Send later' });
      assert.ok(await later.isDisabled(), 'nothing to plan yet');
      await box.focus();
      await page.keyboard.type('/remind me');
      assert.ok(await later.isDisabled(), 'a command is not planned');
      await box.fill('');
      await page.keyboard.type('Trucks leave at six');

      await later.focus();
      await page.keyboard.press('Enter');
      const menu = page.getByRole('menu', { name: 'Send later' });
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
      const items = (await menu.getByRole('menuitem').allTextContents()).map((s) => s.trim());
      assert.deepEqual(items.map((s) => s.replace(/\s+\S+\s+\d\d:\d\d$/, '')), ['In an hour', 'Tomorrow morning', 'Monday morning', 'Other moment']);
      assert.match(items[0], /13:00$/);
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`composer-plan-menu-${theme}.png`) });
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_send');
      assert.deepEqual(await commandArgs(page, 'core_send'), [{ accountId: 'a1', channelId: 'c1', draft: { body: 'Trucks leave at six', threadRootSeq: null, files: [], sendAt: '2026-12-17T13:00:00Z' } }]);
      await page.getByText(/^Scheduled for /).waitFor();
      assert.equal(await box.inputValue(), '');

      // another moment: the field, a past time refused, a later one planned
      await box.focus();
      await page.keyboard.type('Quarterly numbers');
      await later.focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      const field = composer.getByLabel('Send at');
      await field.waitFor();
      await page.waitForFunction(() => document.activeElement?.matches('input[type="datetime-local"]'));
      await field.fill('2026-12-01T09:00');
      assert.ok(await composer.getByRole('button', { name: 'Schedule' }).isDisabled());
      await page.keyboard.press('Enter');
      assert.equal((await commandArgs(page, 'core_send')).length, 1);
      await field.fill('2027-01-04T08:30');
      await page.screenshot({ path: shot(`composer-plan-custom-${theme}.png`) });
      await field.press('Enter');
      await waitForCommand(page, 'core_send', 2);
      const expected = await page.evaluate(() => new Date(2027, 0, 4, 8, 30).toISOString().replace('.000Z', 'Z'));
      assert.deepEqual((await commandArgs(page, 'core_send')).at(-1).draft, { body: 'Quarterly numbers', threadRootSeq: null, files: [], sendAt: expected });
      assert.equal(await field.count(), 0);

      // Escape closes the form and keeps the text
      await box.focus();
      await page.keyboard.type('Keep me');
      await later.click();
      await page.getByRole('menuitem', { name: /Other moment/ }).click();
      await field.waitFor();
      await page.keyboard.press('Escape');
      await field.waitFor({ state: 'detached' });
      assert.equal(await box.inputValue(), 'Keep me');
      await finish();
    });
  }

  it('a reply planned in a thread goes to its root', async () => {
    const { page, finish } = await start('light');
    await page.getByRole('button', { name: /1 reply/ }).click();
    const panel = page.getByRole('complementary', { name: 'Thread' });
    const box = panel.getByRole('textbox', { name: 'Reply' });
    await box.fill('Later in the thread');
    await panel.getByRole('button', { name: 'Send later' }).click();
    await page.getByRole('menuitem', { name: /In an hour/ }).click();
    await waitForCommand(page, 'core_send');
    assert.deepEqual((await commandArgs(page, 'core_send'))[0].draft, { body: 'Later in the thread', threadRootSeq: 1, files: [], sendAt: '2026-12-17T13:00:00Z' });
    await finish();
  });
});

describe('attaching', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: a chosen file is placed and sent; a failure says so`, async () => {
      const { page, finish } = await start(theme);
      const composer = page.locator('main .composer').first();
      const attach = composer.getByRole('button', { name: 'Attach file' });
      assert.equal(await attach.getAttribute('title'), 'Share a file through Drive');
      // the button opens the system's chooser
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), attach.focus().then(() => page.keyboard.press('Enter'))]);
      await page.evaluate(() => {
        // the upload is held so the note shows while it runs
        const handler = window.webkit.messageHandlers.tressavo;
        const plain = handler.postMessage.bind(handler);
        window.__holdUpload = true;
        handler.postMessage = (m) => (m.cmd === 'core_upload_data' && window.__holdUpload ? new Promise((done) => (window.__finishUpload = () => done(plain(m)))) : plain(m));
      });
      await chooser.setFiles(file);
      await page.getByText('Placing manifest.pdf in Drive').waitFor();
      await page.screenshot({ path: shot(`composer-uploading-${theme}.png`) });
      await page.waitForFunction(() => typeof window.__finishUpload === 'function');
      await page.evaluate(() => {
        window.__holdUpload = false;
        window.__finishUpload();
      });
      await waitForCommand(page, 'core_send');
      const [upload] = await commandArgs(page, 'core_upload_data');
      assert.deepEqual({ ...upload, data: upload.data.length }, { accountId: 'a1', channelId: 'c1', name: 'manifest.pdf', mime: 'application/pdf', data: 5 });
      assert.deepEqual(upload.data, [...Buffer.from('%PDF-')]);
      assert.deepEqual(await commandArgs(page, 'core_send'), [{ accountId: 'a1', channelId: 'c1', draft: { body: '', threadRootSeq: null, files: [table(theme).answers.core_upload_data] } }]);
      await page.getByText('Placing manifest.pdf in Drive').waitFor({ state: 'detached' });

      await page.evaluate(() => (window.__ipc.failures.core_upload_data = { code: 'UPSTREAM_UNAVAILABLE', message: '' }));
      await composer.locator('input[type=file]').setInputFiles(file);
      await page.getByText('Could not place manifest.pdf in Drive.').waitFor();
      assert.equal((await commandArgs(page, 'core_send')).length, 1);
      await finish();
    });
  }

  it('without file sharing the clip explains why, and an administrator is sent to the portal', async () => {
    const f = table('light', { type: 'unavailable', canEnable: true });
    const { page, finish } = await start('light', f);
    const composer = page.locator('main .composer').first();
    const clip = composer.getByRole('button', { name: 'File sharing is not ready' });
    await clip.focus();
    await page.keyboard.press('Enter');
    const panel = composer.getByRole('dialog', { name: 'File sharing is not ready' });
    await panel.getByText('You can switch it on in the portal.', { exact: false }).waitFor();
    assert.deepEqual(await seriousAxeFindings(page), []);
    await page.screenshot({ path: shot('composer-files-unavailable-light.png') });
    await panel.getByRole('button', { name: 'Check in portal' }).click();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'shell_open_external' && c.payload.url === 'https://account.velmora.net/'));
    assert.equal(await panel.count(), 0);
    // a pasted file opens the same panel instead of uploading
    await composer.getByRole('textbox').focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'shot.png', { type: 'image/png' }));
      document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await panel.waitFor();
    assert.deepEqual(await commandArgs(page, 'core_upload_data'), []);
    // Escape closes it and hands the focus back to the text
    await panel.getByRole('button', { name: 'Close' }).focus();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert.ok(await page.evaluate(() => document.activeElement?.tagName === 'TEXTAREA'));
    await finish();
  });
});
