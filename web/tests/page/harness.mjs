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
export function usePages() {
  const env = {};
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

// Opens a page; with `ipc` a fixture {answers, failures?} the fake script-message handler
// answers from. `finish()` closes it and fails on any violation or page error.
// `locale` is the browser's language (a BCP 47 tag), which the page starts in; `timezoneId` the
// zone its local times are in; `init` one more script run before the page's own.
export async function open(env, url, { ipc = null, viewport = { width: 1200, height: 800 }, colorScheme = 'light', axe = false, locale = undefined, timezoneId = undefined, init = null } = {}) {
  const context = await env.browser.newContext({ viewport, colorScheme, locale, timezoneId });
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
  if (init) await page.addInitScript(init);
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
