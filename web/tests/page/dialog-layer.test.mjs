// The dialog layer in Debian's Chromium over the fake IPC: while a dialog is open the window
// behind it cannot be used, but a ringing call can be answered and a toast dismissed; closing
// the dialog gives the window back. Keyboard and pointer, both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { failWith, usePages } from './harness.mjs';
import { calls, coreEvent, look, openScreen, waitCall } from './look.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 9, 0);

const ring = (page, callId, name) => coreEvent(page, {
  type: 'incomingCall', accountId: 'a1', channelId: 'd1', callId, url: `https://meet.acme.test/${callId}`, companyName: 'Acme Freight', from: { id: 'u2', name },
});
const box = (page, name) => page.getByRole('alertdialog', { name: `${name} is calling` });
const inert = (page, selector) => page.locator(selector).evaluate((el) => el.closest('[inert]') !== null);

describe('calls and toasts over a dialog', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: a call is answered and a toast dismissed while the preferences are open; the window behind stays out of reach until they close`, async () => {
      const { page, finish } = await openScreen(env, fixture(), { now: NOW, theme });
      await page.locator('.messages .message').first().waitFor();
      await page.keyboard.press('Control+Comma');
      const dialog = page.getByRole('dialog', { name: 'Preferences' });
      await dialog.waitFor();
      assert.ok(await inert(page, '.shell'), 'the window behind the dialog is inert');
      assert.equal(await inert(page, '.vm-toaster'), false);

      await ring(page, 'call-1', 'Bo Berg');
      await ring(page, 'call-2', 'Cy Dam');
      await box(page, 'Cy Dam').waitFor();
      assert.equal(await inert(page, '.calls'), false, 'a call that rings over a dialog can be used');
      await look(page, `dialog-layer-call-${theme}`);

      // by pointer: the answer goes out and the browser opens the meeting
      await box(page, 'Bo Berg').getByRole('button', { name: 'Answer' }).click();
      await waitCall(page, 'core_answer_call');
      assert.equal((await calls(page, 'core_answer_call'))[0].callId, 'call-1');
      assert.ok(await dialog.isVisible(), 'answering leaves the dialog open');

      // by keyboard, failing: the error toast shows above the dialog and can be dismissed
      await failWith(page, 'core_answer_call', 'NETWORK');
      await box(page, 'Cy Dam').getByRole('button', { name: 'Answer' }).focus();
      await page.keyboard.press('Enter');
      const toast = page.locator('.vm-toaster .toast').filter({ hasText: /./ }).first();
      await toast.waitFor();
      await look(page, `dialog-layer-toast-${theme}`);
      await toast.getByRole('button', { name: 'Cancel' }).click();
      await toast.waitFor({ state: 'detached' });
      assert.ok(await dialog.isVisible());
      assert.ok(await inert(page, '.shell'), 'still out of reach while the dialog is open');

      // Escape inside the dialog closes it and the window is usable again
      await dialog.focus();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
      assert.equal(await inert(page, '.shell'), false);
      await page.locator('.sidebar').getByText('shipping').click();
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_channel' && c.payload?.args?.channelId === 'c2'));
      await finish();
    });
  }

  it('the quick switcher: the window behind is out of reach, a call over it can be declined by keyboard, Escape closes it', async () => {
    const { page, finish } = await openScreen(env, fixture(), { now: NOW });
    await page.locator('.messages .message').first().waitFor();
    await page.keyboard.press('Control+k');
    const switcher = page.getByRole('dialog', { name: 'Go to' });
    await switcher.waitFor();
    assert.ok(await inert(page, '.sidebar'));
    await ring(page, 'call-3', 'Bo Berg');
    await box(page, 'Bo Berg').getByRole('button', { name: 'Decline' }).focus();
    await page.keyboard.press('Enter');
    await waitCall(page, 'core_decline_call');
    assert.deepEqual(await calls(page, 'core_decline_call'), [{ accountId: 'a1', channelId: 'd1', callId: 'call-3', reply: null }]);
    assert.ok(await switcher.isVisible());
    await page.getByRole('combobox', { name: 'Go to' }).focus();
    await page.keyboard.press('Escape');
    await switcher.waitFor({ state: 'hidden' });
    assert.equal(await inert(page, '.sidebar'), false);
    await finish();
  });
});
