// Incoming calls in Debian's Chromium over the fake IPC: answer, decline, decline with a fixed
// or an own reply, the reply limits, a call ended by the caller; keyboard use; both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { usePages } from './harness.mjs';
import { calls, coreEvent, look, openScreen, waitCall } from './look.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 9, 0);

const ring = (page, callId, name, company = 'Acme Freight') => coreEvent(page, {
  type: 'incomingCall', accountId: 'a1', channelId: 'd1', callId, url: `https://meet.acme.test/${callId}`, companyName: company, from: { id: 'u2', name },
});

const box = (page, name) => page.getByRole('alertdialog', { name: `${name} is calling` });

async function ready(theme = 'light') {
  const opened = await openScreen(env, fixture(), { now: NOW, theme });
  await opened.page.locator('.messages .message').first().waitFor();
  return opened;
}

describe('incoming calls', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: two calls; quick reply on one closes the other's; a fixed reply and a plain decline, by keyboard`, async () => {
      const { page, finish } = await ready(theme);
      await ring(page, 'call-1', 'Bo Berg');
      await ring(page, 'call-2', 'Cy Dam', 'Beta Logistics');
      // the same call twice is one box
      await ring(page, 'call-2', 'Cy Dam', 'Beta Logistics');
      const region = page.getByRole('region', { name: 'Incoming calls' });
      await region.waitFor();
      assert.equal(await region.getByRole('alertdialog').count(), 2);
      assert.equal(await box(page, 'Cy Dam').getByText('Beta Logistics').count(), 1);

      await box(page, 'Bo Berg').getByRole('button', { name: 'Quick reply' }).focus();
      await page.keyboard.press('Enter');
      await box(page, 'Bo Berg').getByRole('button', { name: 'I am in a meeting' }).waitFor();
      await box(page, 'Cy Dam').getByRole('button', { name: 'Quick reply' }).focus();
      await page.keyboard.press('Enter');
      assert.equal(await box(page, 'Bo Berg').getByRole('button', { name: 'I am in a meeting' }).count(), 0, 'one call shows its choices at a time');
      assert.equal(await box(page, 'Bo Berg').getByRole('button', { name: 'Quick reply' }).getAttribute('aria-expanded'), 'false');
      assert.equal(await box(page, 'Cy Dam').getByRole('button', { name: 'Quick reply' }).getAttribute('aria-expanded'), 'true');
      await look(page, `calls-${theme}`);

      // Tab on to the second fixed reply and take it
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'I am in a meeting');
      await page.keyboard.press('Enter');
      await waitCall(page, 'core_decline_call');
      assert.deepEqual(await calls(page, 'core_decline_call'), [{ accountId: 'a1', channelId: 'd1', callId: 'call-2', reply: 'I am in a meeting' }]);
      await box(page, 'Cy Dam').waitFor({ state: 'detached' });

      await box(page, 'Bo Berg').getByRole('button', { name: 'Decline' }).focus();
      await page.keyboard.press('Enter');
      await waitCall(page, 'core_decline_call', 2);
      assert.deepEqual((await calls(page, 'core_decline_call'))[1], { accountId: 'a1', channelId: 'd1', callId: 'call-1', reply: null });
      await region.waitFor({ state: 'detached' });
      await finish();
    });
  }

  it('answering opens the call in the browser', async () => {
    const { page, finish } = await ready();
    await ring(page, 'call-3', 'Bo Berg');
    await box(page, 'Bo Berg').getByRole('button', { name: 'Answer' }).click();
    await waitCall(page, 'shell_open_external');
    assert.deepEqual(await calls(page, 'core_answer_call'), [{ accountId: 'a1', channelId: 'd1', callId: 'call-3' }]);
    assert.deepEqual(await calls(page, 'shell_open_external'), [{ url: 'https://meet.acme.test/call-3' }]);
    assert.equal(await box(page, 'Bo Berg').count(), 0);
    await finish();
  });

  it('an own reply: spaces cannot be sent, typing stops at 200 characters, the text is trimmed', async () => {
    const { page, finish } = await ready();
    await ring(page, 'call-4', 'Bo Berg');
    await box(page, 'Bo Berg').getByRole('button', { name: 'Quick reply' }).click();
    const field = box(page, 'Bo Berg').getByRole('textbox', { name: 'Own reply' });
    const send = box(page, 'Bo Berg').getByRole('button', { name: 'Send' });
    await field.pressSequentially('   ');
    assert.equal(await send.isDisabled(), true);
    await page.keyboard.press('Enter');
    assert.deepEqual(await calls(page, 'core_decline_call'), []);
    await field.fill('');
    await field.pressSequentially(' ' + 'x'.repeat(249));
    assert.equal((await field.inputValue()).length, 200);
    await page.keyboard.press('Enter');
    await waitCall(page, 'core_decline_call');
    assert.deepEqual(await calls(page, 'core_decline_call'), [{ accountId: 'a1', channelId: 'd1', callId: 'call-4', reply: 'x'.repeat(199) }]);
    await finish();
  });

  it('a call the caller ends disappears by itself, with the missed-call note', async () => {
    const { page, finish } = await ready();
    await ring(page, 'call-5', 'Bo Berg');
    await box(page, 'Bo Berg').waitFor();
    await coreEvent(page, { type: 'callEnded', accountId: 'a1', channelId: 'd1', callId: 'call-5', end: 'missed' });
    await box(page, 'Bo Berg').waitFor({ state: 'detached' });
    await page.getByText('Missed call from Bo Berg').waitFor();
    assert.deepEqual(await calls(page, 'core_decline_call'), []);
    await finish();
  });
});
