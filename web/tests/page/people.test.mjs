// The people picker and the context menu in the gallery.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { open, shot, usePages } from './harness.mjs';

const env = usePages();

describe('people picker', () => {
  it('drops an answer for an older text and stops at its maximum', async () => {
    const { page, finish } = await open(env, `${env.gallery.url}?hold=1`);
    const input = page.getByRole('combobox', { name: 'People to add' });
    await input.click();
    await input.pressSequentially('ad');
    // answers for "", "a" and "ad" wait; the newest comes first, then the older ones
    await page.waitForFunction(() => window.__peopleFind.length === 3);
    await page.evaluate(() => window.__peopleFind[2].release());
    await page.locator('.vm-people [role="option"]').first().waitFor();
    await page.evaluate(() => { window.__peopleFind[1].release(); window.__peopleFind[0].release(); });
    await page.waitForTimeout(50);
    const names = await page.locator('.vm-people [role="option"] .name').allTextContents();
    assert.equal(names.length, 2, `only the answer for "ad": ${names}`);
    assert.equal(names[0], 'Ada Lovelace');
    assert.match(names[1], /^Ada Byron · \S/);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('people').textContent(), 'u2');
    assert.ok(await page.evaluate(() => document.activeElement?.getAttribute('role') === 'combobox'));
    await page.screenshot({ path: shot('people-picker.png'), clip: { x: 0, y: 0, width: 1200, height: 800 } });

    await page.evaluate(() => window.__peopleFind.splice(0));
    await input.pressSequentially('b');
    await page.waitForFunction(() => window.__peopleFind.length > 0);
    await page.evaluate(() => window.__peopleFind.forEach((h) => h.release()));
    await page.locator('.vm-people [role="option"]').first().waitFor();
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('people').textContent(), 'u2,u3');

    // at the maximum of two a further choice is ignored
    await page.evaluate(() => window.__peopleFind.splice(0));
    await input.pressSequentially('ada l');
    await page.waitForFunction(() => window.__peopleFind.length > 0);
    await page.evaluate(() => window.__peopleFind.forEach((h) => h.release()));
    await page.locator('.vm-people [role="option"]').first().waitFor();
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('people').textContent(), 'u2,u3');

    // Backspace in an empty field removes the last chip
    await input.fill('');
    await page.keyboard.press('Backspace');
    assert.equal(await page.getByTestId('people').textContent(), 'u2');
    await finish();
  });
});

describe('context menu', () => {
  it('opens at the pointer, stays inside the window and closes on Escape', async () => {
    const { page, finish } = await open(env, env.gallery.url, { viewport: { width: 900, height: 700 } });
    const target = page.getByRole('button', { name: 'Right-click here' });
    await target.scrollIntoViewIfNeeded();
    const b = await target.boundingBox();
    await page.mouse.click(b.x + 5, b.y + 5, { button: 'right' });
    const menu = page.getByRole('menu', { name: 'Context actions' });
    await menu.waitFor();
    const box = await page.locator('.vm-context').boundingBox();
    assert.ok(Math.abs(box.x - (b.x + 5)) < 1 || box.x + box.width <= 900 - 8 + 0.5);
    assert.ok(box.y + box.height <= 700 - 8 + 0.5);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await finish();
  });
});

describe('copy field', () => {
  it('copies its value and says so on the button and to assistive technology', async () => {
    const { page, finish } = await open(env, env.gallery.url);
    const field = page.locator('.vm-copy');
    await field.getByRole('button', { name: 'Copy' }).click();
    assert.equal(await page.getByTestId('copied').textContent(), 'whsec_3f9a0c');
    assert.equal((await field.getByRole('button').textContent()).trim(), 'Copied');
    assert.equal(await field.getByRole('status').textContent(), 'Copied');
    await finish();
  });
});
