// The built page and the component gallery in Debian's Chromium under the real policy.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture, message } from './fixture.mjs';
import { dispatch, ipcCalls, open as openPage, seriousAxeFindings, shot, usePages } from './harness.mjs';

const env = usePages();
const open = (url, options) => openPage(env, url, options);
const calls = ipcCalls;

describe('policy', () => {
  it('is one line with a hash for every script and no inline or remote sources', () => {
    const p = env.app.policy;
    assert.doesNotMatch(p, /\n/);
    assert.doesNotMatch(p, /unsafe-inline|unsafe-eval|https?:/);
    assert.match(p, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
    assert.match(p, /img-src 'self' data:;/);
    // No frames: a frame of the page's own origin could call its bridge as the page does.
    assert.match(p, /frame-src 'none'; child-src 'none';/);
    assert.match(p, /frame-ancestors 'none'$/);
  });
});

describe('boot', () => {
  it('outside the shell offers a retry and sends nothing', async () => {
    const { page, finish } = await open(env.app.url);
    const box = page.locator('.vm-boot-failure-box');
    await box.waitFor();
    assert.ok((await box.locator('p').textContent()).length > 0);
    assert.equal(await box.locator('button').count(), 1);
    assert.equal(await page.evaluate(() => window.__ipc), undefined);
    await page.screenshot({ path: shot('boot-outside.png') });
    await finish();
  });

  it('shows the first account, its sidebar and the first channel, then reports ready', async () => {
    const { page, finish } = await open(`${env.app.url}?now=1797498000000`, { ipc: fixture() });
    await page.locator('.messages .message').nth(1).waitFor();
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'shell_ready'));
    const log = await calls(page);
    const cmds = log.map((c) => c.cmd);
    assert.ok(cmds.indexOf('core_channel') < cmds.indexOf('core_messages'));
    assert.ok(cmds.indexOf('core_messages') < cmds.indexOf('shell_ready'));
    assert.deepEqual(log.find((c) => c.cmd === 'core_messages').payload, { args: { accountId: 'a1', channelId: 'c1', anchor: { type: 'latest' }, limit: 80 } });
    assert.equal(typeof log.find((c) => c.cmd === 'shell_ready').payload.uiMs, 'number');
    assert.deepEqual(log.find((c) => c.cmd === 'shell_set_badge').payload, { count: 2 });
    const root = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    assert.deepEqual(root, { theme: 'light', density: 'comfortable', os: 'linux' });
    assert.equal(await page.locator('.content-head h2').textContent(), 'general');
    assert.deepEqual(await page.locator('.sidebar .row .name').allTextContents(), ['general', 'shipping', 'Bo Berg']);
    // the fonts of the file table are the ones in use
    assert.ok(await page.evaluate(() => document.fonts.check('16px "IBM Plex Sans"')));
    await page.screenshot({ path: shot('boot-light.png') });
    await finish();
  });

  it('after a restart opens the channel the core opened last, not the first one', async () => {
    const f = fixture();
    delete f.once.core_quick_switch;
    f.answers.core_quick_switch = { query: '', items: [{ accountId: 'a1', companyName: 'Acme Freight', companyColor: '#2563eb', kind: 'channel', channelId: 'c2', label: 'shipping' }] };
    f.answers.core_channel = { ...f.answers.core_channel, channelId: 'c2', label: 'shipping' };
    const { page, finish } = await open(`${env.app.url}?now=1797498000000`, { ipc: f });
    await page.locator('.messages .message').nth(1).waitFor();
    assert.equal(await page.locator('.content-head h2').textContent(), 'shipping');
    assert.deepEqual((await calls(page)).filter((c) => c.cmd === 'core_messages').map((c) => c.payload.args.channelId), ['c2']);
    assert.equal(await page.locator('.sidebar [aria-current=page] .name').textContent(), 'shipping');
    await finish();
  });

  it('a failed start shows the start-failure card and never reports ready', async () => {
    const f = fixture();
    f.failures = { core_preferences: { code: 'INTERNAL', message: 'the core did not start' } };
    const { page, finish } = await open(env.app.url, { ipc: f });
    await page.locator('.start-failure .card').waitFor();
    await page.waitForTimeout(100);
    assert.ok(!(await calls(page)).some((c) => c.cmd === 'shell_ready'));
    await page.screenshot({ path: shot('boot-failed.png') });
    await finish();
  });

  it('core events reach the screen: a new message, typing, a dark theme from preferences', async () => {
    const f = fixture();
    f.answers.core_preferences = { ...f.answers.core_preferences, theme: 'dark', density: 'compact' };
    const { page, finish } = await open(env.app.url, { ipc: f });
    await page.locator('.messages .message').nth(1).waitFor();
    await dispatch(page, 'core://event', { type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [message(3, 'Arrived in Rotterdam')], removed: ['k1'] });
    await dispatch(page, 'core://event', { type: 'typing', typing: { accountId: 'a1', channelId: 'c1', users: [{ name: 'Cy Dahl' }] } });
    await page.locator('.message[data-seq="3"]').waitFor();
    assert.deepEqual(await page.locator('.message .body').allTextContents(), ['The truck left at nine', 'Arrived in Rotterdam']);
    assert.equal(await page.locator('.typing').textContent(), 'Cy Dahl is typing');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    const rowHeight = await page.locator('.sidebar .row').first().evaluate((e) => e.getBoundingClientRect().height);
    assert.equal(rowHeight, 28);
    await page.screenshot({ path: shot('boot-dark-compact-event.png') });
    await finish();
  });
});

describe('component gallery', () => {
  for (const theme of ['light', 'dark']) {
    for (const density of ['comfortable', 'compact']) {
      it(`${theme}, ${density}: no policy violation and no serious accessibility fault`, async () => {
        const { page, finish } = await open(`${env.gallery.url}?theme=${theme}&density=${density}`, { axe: true, colorScheme: theme, viewport: { width: 1100, height: 900 } });
        await page.locator('.gallery').waitFor();
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(await seriousAxeFindings(page), []);
        await page.screenshot({ path: shot(`gallery-${theme}-${density}.png`), fullPage: true });
        await finish();
      });
    }
  }

  it('a dialog opens modally, Escape closes it, and the menu moves by keys and letters', async () => {
    const { page, finish } = await open(env.gallery.url);
    await page.getByRole('button', { name: 'Open dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Channel settings' });
    await dialog.waitFor();
    await page.screenshot({ path: shot('gallery-modal.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.getByTestId('closes').textContent(), '1');
    // a press on the backdrop (the dialog element itself, outside its frame) closes too
    await page.getByRole('button', { name: 'Open dialog' }).click();
    await dialog.waitFor();
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.getByTestId('closes').textContent(), '2');

    await page.getByRole('button', { name: 'Open locked dialog' }).click();
    const locked = page.getByRole('dialog', { name: 'Signing in' });
    await locked.waitFor();
    assert.equal(await locked.getByRole('button', { name: 'Close' }).count(), 0);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await page.waitForTimeout(100);
    assert.ok(await locked.isVisible(), 'Escape and the backdrop leave a locked dialog open');
    await locked.getByRole('button', { name: 'Stop waiting' }).click();
    await locked.waitFor({ state: 'hidden' });

    const menu = page.getByRole('menu', { name: 'Message actions' }).first();
    const focused = () => page.evaluate(() => document.activeElement?.querySelector('.label')?.textContent);
    await menu.getByRole('menuitem').first().focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Copy link');
    await page.keyboard.press('ArrowDown'); // the disabled item is skipped
    assert.equal(await focused(), 'Delete');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Edit message');
    await page.keyboard.press('d');
    assert.equal(await focused(), 'Delete');
    await finish();
  });

  it('the emoji picker takes the focus, picks with Enter, searches and closes on Escape', async () => {
    const { page, finish } = await open(env.gallery.url);
    const picker = page.locator('.vm-emoji');
    const search = picker.locator('input');
    await page.waitForFunction(() => document.activeElement?.matches('.vm-emoji input'));
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('picked').textContent(), '👍');
    await search.fill('hart');
    assert.deepEqual(await picker.locator('.cell').allTextContents(), ['❤️', '💙']);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('picked').textContent(), '💙');
    await search.fill('qqq');
    assert.equal(await picker.locator('.cell').count(), 0);
    await search.fill('');
    await picker.screenshot({ path: shot('gallery-emoji.png') });
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await finish();
  });

  it('a menu button near the bottom right opens upward and stays inside the window', async () => {
    const { page, finish } = await open(env.gallery.url, { viewport: { width: 800, height: 600 } });
    const dismiss = page.getByRole('button', { name: 'Dismiss' });
    while ((await dismiss.count()) > 0) await dismiss.first().click();
    const trigger = page.locator('.vm-menu-root .trigger');
    await trigger.evaluate((e) => {
      const root = e.closest('.vm-menu-root');
      root.style.setProperty('position', 'fixed');
      root.style.setProperty('right', '4px');
      root.style.setProperty('bottom', '4px');
    });
    await trigger.click();
    const box = await page.locator('.vm-menu-root .box').boundingBox();
    const t = await trigger.boundingBox();
    assert.ok(box.y + box.height <= t.y, 'menu above its trigger');
    assert.ok(box.x + box.width <= 800 - 8 + 0.5, 'menu 8 px inside the right edge');
    await page.screenshot({ path: shot('gallery-menu-up.png') });
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.matches('.vm-menu-root .trigger')), true);
    await finish();
  });
});
