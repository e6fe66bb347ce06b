// Shared by the screen tests: a page opened at a fixed instant and time zone in a theme, with
// the test-set answers of answer-by.js, and a look at it (axe clean, and a picture to see).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { open as openPage, seriousAxeFindings, shot } from './harness.mjs';

const here = new URL('.', import.meta.url).pathname;
const answerBy = readFileSync(join(here, 'answer-by.js'), 'utf8');

export async function openScreen(env, ipc, { now, theme = 'light', timezoneId = 'Europe/Amsterdam', locale, viewport } = {}) {
  ipc.answers.core_preferences = { ...ipc.answers.core_preferences, theme };
  const opened = await openPage(env, `${env.app.url}?now=${now}`, { ipc, colorScheme: theme, axe: true, locale, timezoneId, viewport, init: `(${answerBy})()` });
  await opened.page.locator('.shell').waitFor();
  return opened;
}

export async function look(page, name) {
  await page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations().map((a) => a.finished.catch(() => {}))]));
  assert.deepEqual(await seriousAxeFindings(page), [], `accessibility of ${name}`);
  await page.screenshot({ path: shot(`${name}.png`) });
}

export const calls = (page, cmd) => page.evaluate((c) => window.__ipc.calls.filter((x) => x.cmd === c).map((x) => x.payload?.args ?? x.payload), cmd);
export const coreEvent = (page, e) => page.evaluate((ev) => window.tressavoDispatch('core://event', ev), e);
export const waitCall = (page, cmd, n = 1) => page.waitForFunction(([c, k]) => window.__ipc.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
