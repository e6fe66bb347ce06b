// The full-window picture view in Debian's Chromium over the fake IPC, opened from an app card's
// picture, from a link preview's picture and from a card in a slash command's answer: the focus
// goes into it and back to the picture, Escape and the backdrop close it, "Open in the browser"
// hands the link on; both themes with axe.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture, message } from './fixture.mjs';
import { commandArgs, openConversation, usePages, waitForCommand } from './harness.mjs';
import { look } from './look.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 12, 0);

// A wide picture, so the view has to fit it to the window.
const PICTURE = `data:image/svg+xml;base64,${Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="900"><rect width="1600" height="900" fill="#2563eb"/><circle cx="800" cy="450" r="260" fill="#daa038"/></svg>',
).toString('base64')}`;
const LINK = 'https://harbour.example.test/dawn';

function table(theme = 'light') {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  f.answers.core_messages.messages = [
    message(1, 'Build 311 is out', {
      cards: [{ type: 'rich', stripe: 'good', blocks: [
        { type: 'header', text: 'Build 311' },
        { type: 'image', title: 'Harbour camera', image: { src: PICTURE, alt: 'Harbour at dawn' } },
      ] }],
    }),
    message(2, `Seen this? ${LINK}`, {
      grouped: true,
      cards: [{ type: 'linkPreview', url: LINK, title: 'Dawn over the harbour', description: 'The first ships of the day', siteName: 'Harbour news', image: PICTURE }],
    }),
  ];
  Object.assign(f.answers, {
    core_draft: '',
    core_commands: [{ command: '/camera', description: 'Camera' }],
    core_run_command: {
      inChannel: false,
      blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: 'Quay 4' }] }],
      cards: [{ type: 'rich', blocks: [{ type: 'image', image: { src: PICTURE, alt: 'Quay 4 at noon' } }] }],
    },
  });
  return f;
}

const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? (a.getAttribute('aria-label') ?? a.textContent?.trim() ?? a.tagName) : null;
});
// Inside the view, or past its last control on the way to the browser's own (never on the page under it).
const focusInside = (page, name) => page.evaluate((n) => {
  const a = document.activeElement;
  return !a || a === document.body || !!a.closest(`dialog[aria-label="${n}"]`);
}, name);

describe('the picture view', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: an app card's picture opens it by pointer; the focus goes in and back; Escape closes it`, async () => {
      const { page, finish } = await openConversation(env, table(theme), { theme, now: NOW });
      const picture = page.getByRole('button', { name: 'View large: Harbour at dawn' });
      await look(page, `lightbox-cards-${theme}`);
      await picture.click();
      const view = page.getByRole('dialog', { name: 'Harbour at dawn' });
      await view.waitFor();
      assert.equal(await focused(page), 'Close', 'the close button takes the focus');
      assert.equal(await view.getByRole('button', { name: 'Open in the browser' }).count(), 0, 'a card picture has no address to open');
      // the picture is fitted inside the window, under the bar
      const box = await view.locator('img').boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 1200 && box.height <= 800 - 8 * 16 + 1, JSON.stringify(box));
      // the rest of the page cannot be reached meanwhile
      assert.ok(await page.evaluate(() => document.querySelector('.messages')?.closest('[inert]') !== null));
      await look(page, `lightbox-card-${theme}`);

      await page.keyboard.press('Escape');
      await view.waitFor({ state: 'detached' });
      assert.equal(await focused(page), 'View large: Harbour at dawn', 'the focus goes back to the picture');
      assert.equal(await page.evaluate(() => document.querySelector('[inert]')), null, 'nothing stays inert');
      await finish();
    });
  }

  it('a link preview\'s picture by keyboard: the focus stays inside, "Open in the browser" hands the link on, the backdrop closes it', async () => {
    const { page, finish } = await openConversation(env, table('dark'), { theme: 'dark', now: NOW });
    const picture = page.getByRole('button', { name: 'View large: Dawn over the harbour' });
    await picture.focus();
    await page.keyboard.press('Enter');
    const view = page.getByRole('dialog', { name: 'Dawn over the harbour' });
    await view.waitFor();
    const reached = new Set();
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await focusInside(page, 'Dawn over the harbour'), `Tab ${i + 1} stays in the view`);
      reached.add(await focused(page));
    }
    assert.ok(reached.has('Open in the browser') && reached.has('Close'), [...reached].join(', '));
    await look(page, 'lightbox-link-dark');

    await view.getByRole('button', { name: 'Open in the browser' }).click();
    await waitForCommand(page, 'shell_open_external');
    assert.deepEqual(await commandArgs(page, 'shell_open_external'), [{ url: LINK }]);

    // a press beside the picture is one on the backdrop; one on the picture is not
    await view.locator('img').click();
    assert.ok(await view.isVisible());
    await page.mouse.click(20, 780);
    await view.waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'View large: Dawn over the harbour');
    await finish();
  });

  it('stays open while new messages push its row out of the drawn list, and closes cleanly after', async () => {
    const { page, finish } = await openConversation(env, table(), { now: NOW });
    await page.getByRole('button', { name: 'View large: Harbour at dawn' }).click();
    const view = page.getByRole('dialog', { name: 'Harbour at dawn' });
    await view.waitFor();
    const arrived = Array.from({ length: 40 }, (_, i) => ({ ...message(3 + i, `Arrived ${i}\nsecond line\nthird line`), createdAt: new Date(NOW - 60_000 + i).toISOString() }));
    await page.evaluate((ms) => window.tressavoDispatch('core://event', { type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: ms, removed: [] }), arrived);
    // to the bottom, as a list following it goes (set here, so the test waits on no timing of its own)
    await page.waitForFunction(() => document.querySelectorAll('.messages .message').length > 2);
    await page.waitForFunction(() => {
      const list = document.querySelector('.messages');
      list.scrollTop = list.scrollHeight;
      return document.querySelector('.messages [data-seq="42"]') && !document.querySelector('.messages [data-seq="1"]');
    }, null, { polling: 100, timeout: 5000 }).catch(() => {});
    assert.equal(await page.locator('.messages [data-seq="1"]').count(), 0, 'the card\'s row has left the drawn list');
    assert.ok(await view.isVisible(), 'the picture stays');
    await page.keyboard.press('Escape');
    await view.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.querySelector('[inert]')), null, 'nothing stays inert');
    await finish();
  });

  it('a card in a slash command\'s answer opens it too, and Escape there closes only the view', async () => {
    const { page, finish } = await openConversation(env, table(), { now: NOW });
    const box = page.getByRole('textbox', { name: 'Message to #general' });
    await box.fill('/camera quay 4');
    await box.press('Enter');
    const answer = page.getByRole('region', { name: 'Only visible to you' });
    await answer.getByText('Quay 4', { exact: true }).waitFor();
    await answer.getByRole('button', { name: 'View large: Quay 4 at noon' }).click();
    const view = page.getByRole('dialog', { name: 'Quay 4 at noon' });
    await view.waitFor();
    await page.keyboard.press('Escape');
    await view.waitFor({ state: 'detached' });
    assert.ok(await answer.isVisible(), 'the answer stays');
    await finish();
  });
});
