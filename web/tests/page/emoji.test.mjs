// Emoji in Debian's Chromium under the page's real policy, over the fake IPC: the composer's
// picker puts the chosen emoji in place of the selection, and the message's picker reacts;
// keyboard and pointer use, focus afterwards, both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { commandArgs, openConversation, seriousAxeFindings, shot, usePages, waitForCommand } from './harness.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 12, 0);

function table(theme) {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  Object.assign(f.answers, { core_draft: '', core_send: 'k-sent' });
  return f;
}

const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));

describe('the composer\'s emoji', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: a searched emoji by keyboard replaces the selection; Escape and a press outside close; the first pick of an empty search is the thumb`, async () => {
      const { page, finish } = await openConversation(env, table(theme), { theme, now: NOW });
      const composer = page.locator('main .composer').first();
      const box = composer.getByRole('textbox', { name: 'Message to #general' });
      const button = composer.getByRole('button', { name: 'Emoji' });
      const picker = page.getByRole('dialog', { name: 'Choose an emoji' });

      await box.fill('Hello world!');
      await box.evaluate((el) => el.setSelectionRange(6, 11));
      await button.focus();
      await page.keyboard.press('Enter');
      await picker.waitFor();
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      assert.equal(await focusedLabel(page), 'Search emoji', 'the search takes the focus');
      await page.keyboard.type('HART ');
      assert.deepEqual(await picker.getByRole('option').allTextContents(), ['❤️', '💙']);
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`composer-emoji-${theme}.png`) });
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Enter');
      await picker.waitFor({ state: 'detached' });
      assert.equal(await box.inputValue(), 'Hello 💙!');
      assert.equal(await focusedLabel(page), 'Message to #general', 'the focus is back in the box');
      assert.deepEqual(await box.evaluate((el) => [el.selectionStart, el.selectionEnd]), [8, 8], 'the caret follows the emoji');

      // Escape closes the picker only: the text stays, the focus comes back
      await button.click();
      await picker.waitFor();
      await page.keyboard.press('Escape');
      await picker.waitFor({ state: 'detached' });
      assert.equal(await focusedLabel(page), 'Message to #general');
      assert.equal(await box.inputValue(), 'Hello 💙!');

      // a press elsewhere closes it; the button toggles it
      await button.click();
      await picker.waitFor();
      await page.locator('.content-head h2').click();
      await picker.waitFor({ state: 'detached' });
      await button.click();
      await picker.waitFor();
      await button.click();
      await picker.waitFor({ state: 'detached' });

      // without a search Enter takes the first frequent emoji, at the caret
      await box.fill('');
      await button.click();
      await picker.waitFor();
      await page.keyboard.press('Enter');
      assert.equal(await box.inputValue(), '👍');
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_send');
      assert.equal((await commandArgs(page, 'core_send'))[0].draft.body, '👍');
      await finish();
    });
  }
});

describe('reacting with the picker', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: opened at the message, a click reacts; Escape closes it and gives the focus back`, async () => {
      const { page, finish } = await openConversation(env, table(theme), { theme, now: NOW });
      const row = page.locator('.messages .message').first();
      const picker = page.getByRole('dialog', { name: 'Choose an emoji' });
      await row.hover();
      const react = row.getByRole('button', { name: 'Add reaction' });
      await react.click();
      await picker.waitFor();
      const at = await picker.boundingBox();
      const view = page.viewportSize();
      assert.ok(at.x >= 8 && at.x + at.width <= view.width - 8, 'inside the window sideways');
      assert.ok(at.y >= 8 && at.y + at.height <= view.height, 'inside the window');
      assert.equal(await focusedLabel(page), 'Search emoji');
      await page.screenshot({ path: shot(`reaction-picker-${theme}.png`) });
      await picker.getByRole('option', { name: '🎉' }).first().click();
      await waitForCommand(page, 'core_react');
      assert.deepEqual(await commandArgs(page, 'core_react'), [{ accountId: 'a1', channelId: 'c1', seq: 1, emoji: '🎉', add: true }]);
      await picker.waitFor({ state: 'detached' });

      await row.hover();
      await react.focus();
      await page.keyboard.press('Enter');
      await picker.waitFor();
      await page.keyboard.press('Escape');
      await picker.waitFor({ state: 'detached' });
      assert.equal(await focusedLabel(page), 'Add reaction', 'back on the button it came from');
      assert.equal((await commandArgs(page, 'core_react')).length, 1, 'closing reacts with nothing');
      await finish();
    });
  }
});
