// Shared by the page tests: the built folders served with their real policy, Debian's
// Chromium, and pages that fail their test on any policy violation or script error.
// Folders come from TRESSAVO_WEB_DIST, TRESSAVO_WEB_GALLERY and TRESSAVO_WEB_SHOTS (ctest sets
// them), else from the web folder's own dist/, dist-gallery/ and test-results/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

const here = new URL('.', import.meta.url).pathname;
export const distDir = resolve(process.env.TRESSAVO_WEB_DIST ?? join(here, '../../dist'));
export const galleryDir = resolve(process.env.TRESSAVO_WEB_GALLERY ?? join(here, '../../dist-gallery'));
export const shots = resolve(process.env.TRESSAVO_WEB_SHOTS ?? join(here, '../../test-results'));
mkdirSync(shots, { recursive: true });

const fakeIpc = readFileSync(join(here, 'fake-ipc.js'), 'utf8');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Call once at the top of a test file: starts the browser and both servers for that file.
// Pages are kept between the file's tests (see `open`).
export function usePages() {
  const env = { idle: [] };
  before(async () => {
    env.browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    env.app = await serve(distDir, 'index.html');
    env.gallery = await serve(galleryDir, 'gallery.html');
  });
  after(async () => {
    await env.browser?.close();
    await env.app?.close();
    await env.gallery?.close();
  });
  return env;
}

// A fresh page costs Chromium a new renderer process, more CPU than the page's own start, so a
// page a test has finished with cleanly is navigated again by the next one. The time zone
// belongs to the context, so it chooses among the kept pages; everything else a test may have
// changed is set afresh (viewport, colour scheme, language, init scripts) or undone when it
// finishes.
async function takePage(env, { timezoneId }) {
  const key = timezoneId ?? '';
  const kept = env.idle.findIndex((p) => p.key === key);
  if (kept >= 0) return env.idle.splice(kept, 1)[0];
  const context = await env.browser.newContext({ timezoneId });
  // Ceilings for a loaded machine, not expectations of speed.
  context.setDefaultTimeout(20000);
  context.setDefaultNavigationTimeout(60000);
  const page = await context.newPage();
  const [userAgent, languages] = await page.evaluate(() => [navigator.userAgent, navigator.languages.join(',')]);
  return { key, page, cdp: await context.newCDPSession(page), userAgent, languages, locale: undefined };
}

// The browser's language, set on the page the way a context's `locale` sets it: the default for
// Intl and navigator.language(s), and the Accept-Language header.
async function setLocale(slot, locale) {
  if (slot.locale === locale) return;
  await slot.cdp.send('Emulation.setLocaleOverride', locale ? { locale } : {});
  await slot.cdp.send('Network.setUserAgentOverride', { userAgent: slot.userAgent, acceptLanguage: locale ?? slot.languages });
  slot.locale = locale;
}

async function keepPage(env, slot, scripts) {
  const { page } = slot;
  for (const script of scripts) await script.dispose();
  // Storage outlives a navigation; a page that left the servers' origins is not kept, since its
  // storage there cannot be reached from where it is.
  const cleared = await page.evaluate(() => {
    try {
      localStorage.clear();
      sessionStorage.clear();
      return true;
    } catch {
      return false;
    }
  });
  if (!cleared) {
    await page.context().close();
    return;
  }
  // The mouse would hover whatever lies under it in the next page.
  await page.mouse.move(-1, -1);
  await page.goto('about:blank');
  env.idle.push(slot);
}

// Opens a page; with `ipc` a fixture {answers, failures?} the fake script-message handler
// answers from. `finish()` fails on any violation or page error, and keeps a clean page for the
// next test. `locale` is the browser's language (a BCP 47 tag), which the page starts in.
// `timezoneId` is the zone the page's clock reads local times in; `init` one more script run
// after the fake handler is installed.
export async function open(env, url, { ipc = null, viewport = { width: 1200, height: 800 }, colorScheme = 'light', axe = false, locale = undefined, timezoneId = undefined, init = null } = {}) {
  const slot = await takePage(env, { timezoneId });
  const { page } = slot;
  await setLocale(slot, locale);
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  const problems = [];
  const onError = (e) => problems.push(`page error: ${e.message}`);
  const onConsole = (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`);
  };
  page.on('pageerror', onError);
  page.on('console', onConsole);
  const scripts = [await page.addInitScript(`(${fakeIpc})(${JSON.stringify(ipc)})`)];
  if (init) scripts.push(await page.addInitScript(init));
  if (axe) scripts.push(await page.addInitScript(axeSource));
  await page.goto(url);
  const finish = async () => {
    await page.waitForTimeout(50);
    const violations = await page.evaluate(() => window.__violations);
    page.off('pageerror', onError);
    page.off('console', onConsole);
    assert.deepEqual([...problems, ...violations.map((v) => JSON.stringify(v))], [], 'no policy violation or page error');
    await keepPage(env, slot, scripts);
  };
  return { page, finish };
}

// The serious and critical axe findings of the page as it is now (open it with axe: true).
export function seriousAxeFindings(page) {
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

export const ipcCalls = (page) => page.evaluate(() => window.__ipc.calls);

// Hands the page one native event, as the shell does.
export const dispatch = (page, name, payload) => page.evaluate(([n, p]) => window.tressavoDispatch(n, p), [name, payload]);

export const shot = (name) => join(shots, name);

// The argument objects of every recorded call of one command, in order.
export const commandArgs = (page, cmd) => page.evaluate((c) => window.__ipc.calls.filter((x) => x.cmd === c).map((x) => x.payload?.args ?? x.payload), cmd);

// Waits until the command has been called at least n times.
export const waitForCommand = (page, cmd, n = 1) => page.waitForFunction(([c, k]) => window.__ipc.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);

// From now on the command answers the value, or fails with the error code until healed.
export const answerWith = (page, cmd, value) => page.evaluate(([c, v]) => (window.__ipc.answers[c] = v), [cmd, value]);
export const failWith = (page, cmd, code) => page.evaluate(([c, k]) => (window.__ipc.failures[c] = { code: k, message: '' }), [cmd, code]);
export const heal = (page, cmd) => page.evaluate((c) => delete window.__ipc.failures[c], cmd);

// The signed-in window at a fixed clock, once the open channel shows its messages.
export async function openConversation(env, ipc, { theme = 'light', now, axe = true } = {}) {
  const o = await open(env, `${env.app.url}?now=${now}`, { ipc, axe, colorScheme: theme });
  await o.page.locator('.messages .message').first().waitFor();
  return o;
}
