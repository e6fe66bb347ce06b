// The built page in Debian's Chromium, served with its real policy, over the fake IPC.
//   node tests/page/run.mjs --dist DIR --gallery DIR [--shots DIR]
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { fixture, message } from './fixture.mjs';
import { serve } from './serve.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? resolve(args[i + 1]) : fallback;
};
const here = new URL('.', import.meta.url).pathname;
const distDir = opt('--dist', resolve(here, '../../dist'));
const galleryDir = opt('--gallery', resolve(here, '../../dist-gallery'));
const shots = opt('--shots', resolve(here, '../../test-results'));
mkdirSync(shots, { recursive: true });

const fakeIpc = readFileSync(join(here, 'fake-ipc.js'), 'utf8');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser;
let app;
let gallery;

before(async () => {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  app = await serve(distDir, 'index.html');
  gallery = await serve(galleryDir, 'gallery.html');
});

after(async () => {
  await browser?.close();
  await app?.close();
  await gallery?.close();
});

// A page whose every policy violation and script error fails the test at its end.
async function open(url, { ipc = null, viewport = { width: 1200, height: 800 }, colorScheme = 'light', axe = false } = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
  // Ceilings for a loaded machine, not expectations of speed.
  context.setDefaultTimeout(20000);
  context.setDefaultNavigationTimeout(60000);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(`(${fakeIpc})(${JSON.stringify(ipc)})`);
  if (axe) await page.addInitScript(axeSource);
  await page.goto(url);
  const finish = async () => {
    await page.waitForTimeout(50);
    const violations = await page.evaluate(() => window.__violations);
    await context.close();
    assert.deepEqual([...problems, ...violations.map((v) => JSON.stringify(v))], [], 'no policy violation or page error');
  };
  return { page, finish };
}

const calls = (page) => page.evaluate(() => window.__ipc.calls);

describe('policy', () => {
  it('is one line with a hash for every script and no inline or remote sources', () => {
    const p = app.policy;
    assert.doesNotMatch(p, /\n/);
    assert.doesNotMatch(p, /unsafe-inline|unsafe-eval|https?:/);
    assert.match(p, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
    assert.match(p, /img-src 'self' data:;/);
    assert.match(p, /frame-ancestors 'none'$/);
  });
});

describe('boot', () => {
  it('outside the shell offers a retry and sends nothing', async () => {
    const { page, finish } = await open(app.url);
    const box = page.locator('.vm-boot-failure-box');
    await box.waitFor();
    assert.ok((await box.locator('p').textContent()).length > 0);
    assert.equal(await box.locator('button').count(), 1);
    assert.equal(await page.evaluate(() => window.__ipc), undefined);
    await page.screenshot({ path: join(shots, 'boot-outside.png') });
    await finish();
  });

  it('shows the first account, its sidebar and the first channel, then reports ready', async () => {
    const { page, finish } = await open(`${app.url}?now=1797498000000`, { ipc: fixture() });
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
    await page.screenshot({ path: join(shots, 'boot-light.png') });
    await finish();
  });

  it('a failed start shows the start-failure card and never reports ready', async () => {
    const f = fixture();
    f.failures = { core_preferences: { code: 'INTERNAL', message: 'the core did not start' } };
    const { page, finish } = await open(app.url, { ipc: f });
    await page.locator('.start-failure .card').waitFor();
    await page.waitForTimeout(100);
    assert.ok(!(await calls(page)).some((c) => c.cmd === 'shell_ready'));
    await page.screenshot({ path: join(shots, 'boot-failed.png') });
    await finish();
  });

  it('core events reach the screen: a new message, typing, a dark theme from preferences', async () => {
    const f = fixture();
    f.answers.core_preferences = { ...f.answers.core_preferences, theme: 'dark', density: 'compact' };
    const { page, finish } = await open(app.url, { ipc: f });
    await page.locator('.messages .message').nth(1).waitFor();
    await page.evaluate((m) => {
      window.tressavoDispatch('core://event', { type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: [m], removed: ['k1'] });
      window.tressavoDispatch('core://event', { type: 'typing', typing: { accountId: 'a1', channelId: 'c1', users: [{ name: 'Cy Dahl' }] } });
    }, message(3, 'Arrived in Rotterdam'));
    await page.locator('.message[data-seq="3"]').waitFor();
    assert.deepEqual(await page.locator('.message .body').allTextContents(), ['The truck left at nine', 'Arrived in Rotterdam']);
    assert.equal(await page.locator('.typing').textContent(), 'Cy Dahl');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    const rowHeight = await page.locator('.sidebar .row').first().evaluate((e) => e.getBoundingClientRect().height);
    assert.equal(rowHeight, 28);
    await page.screenshot({ path: join(shots, 'boot-dark-compact-event.png') });
    await finish();
  });
});

describe('component gallery', () => {
  for (const theme of ['light', 'dark']) {
    for (const density of ['comfortable', 'compact']) {
      it(`${theme}, ${density}: no policy violation and no serious accessibility fault`, async () => {
        const { page, finish } = await open(`${gallery.url}?theme=${theme}&density=${density}`, { axe: true, colorScheme: theme, viewport: { width: 1100, height: 900 } });
        await page.locator('.gallery').waitFor();
        await page.evaluate(() => document.fonts.ready);
        const result = await page.evaluate(async () => {
          const r = await window.axe.run(document, { resultTypes: ['violations'] });
          return r.violations
            .filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        });
        assert.deepEqual(result, []);
        await page.screenshot({ path: join(shots, `gallery-${theme}-${density}.png`), fullPage: true });
        await finish();
      });
    }
  }

  it('a dialog opens modally, Escape closes it, and the menu moves by keys and letters', async () => {
    const { page, finish } = await open(gallery.url);
    await page.getByRole('button', { name: 'Open dialog' }).click();
    const dialog = page.getByRole('dialog', { name: 'Channel settings' });
    await dialog.waitFor();
    await page.screenshot({ path: join(shots, 'gallery-modal.png') });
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
    const { page, finish } = await open(gallery.url);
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
    await picker.screenshot({ path: join(shots, 'gallery-emoji.png') });
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await finish();
  });

  it('a menu button near the bottom right opens upward and stays inside the window', async () => {
    const { page, finish } = await open(gallery.url, { viewport: { width: 800, height: 600 } });
    const dismiss = page.getByRole('button', { name: 'Dismiss' });
    while ((await dismiss.count()) > 0) await dismiss.first().click();
    const trigger = page.locator('.trigger');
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
    await page.screenshot({ path: join(shots, 'gallery-menu-up.png') });
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('trigger')), true);
    await finish();
  });
});
