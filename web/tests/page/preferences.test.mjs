// The preferences dialog, its apps tab and the updates panel in Debian's Chromium over the fake
// IPC, served with the real policy: each tab's settings as the commands they send, kept after
// a reload where they live (the core's record or web storage), do-not-disturb times in zones on
// both sides of UTC, keyboard use, axe, and pictures in both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { ACCOUNT, fixture } from './fixture.mjs';
import { ipcCalls, open, seriousAxeFindings, shot, usePages } from './harness.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 9, 55);

// The core's side of the preferences: what the page saved is what it reads after a reload.
const keeper = () => {
  const ipc = window.__ipc;
  if (!ipc) return;
  const handler = window.webkit.messageHandlers.tressavo;
  const plain = handler.postMessage.bind(handler);
  const saved = sessionStorage.getItem('fake.preferences');
  if (saved) ipc.answers.core_preferences = JSON.parse(saved);
  const keep = () => sessionStorage.setItem('fake.preferences', JSON.stringify(ipc.answers.core_preferences));
  handler.postMessage = (m) => {
    const a = m.payload?.args;
    const answer = plain(m);
    if (Object.hasOwn(ipc.failures, m.cmd)) return answer;
    if (m.cmd === 'core_set_preferences') {
      ipc.answers.core_preferences = { ...a.preferences };
      keep();
    } else if (m.cmd === 'core_set_server_prefs') {
      const p = ipc.answers.core_preferences;
      p.server = p.server.map((s) => (s.accountId === a.prefs.accountId ? a.prefs : s));
      keep();
    } else if (m.cmd === 'core_set_dnd') {
      const p = ipc.answers.core_preferences;
      p.server = p.server.map((s) => (s.accountId === a.accountId ? { ...s, dndUntil: a.until ?? undefined } : s));
      keep();
    }
    return answer;
  };
};

const BETA = { id: 'a2', email: 'ada@beta.test', displayName: 'Ada L.', companyName: 'Beta Logistics', companyColor: '#b45309', connection: 'online', badge: { unread: 0, mentions: 0 } };

function table(theme = 'light') {
  const f = fixture();
  f.answers.core_accounts = { accounts: [ACCOUNT, BETA] };
  f.answers.core_preferences = {
    theme, density: 'comfortable', startAtLogin: false,
    notifications: [
      { accountId: 'a1', enabled: true, sound: true, level: 'all', calendarStatus: false, dndSchedule: false, mutedUntil: '2026-01-01T00:00:00Z' },
      { accountId: 'a2', enabled: false, sound: false, level: 'mentions', calendarStatus: false, dndSchedule: false },
    ],
    server: [{ accountId: 'a1', mailDigest: false, keywords: ['deploy'], dndUntil: '2026-12-17T08:00:00Z', timezone: 'Europe/Amsterdam' }],
  };
  f.answers.core_devices = { devices: [
    { id: 'dv1', name: 'Work laptop', platform: 'Linux', lastSeenAt: '2026-12-17T09:55:00Z', current: true },
    { id: 'dv2', name: 'Old phone', platform: 'Android', lastSeenAt: '2026-12-17T09:40:00Z', current: false },
  ] };
  f.answers.core_apps = [];
  f.answers.core_browse_channels = { accountId: 'a1', channels: [] };
  f.answers.shell_update_status = { state: 'idle', currentVersion: '1.4.0' };
  return f;
}

const args = async (page, cmd) => (await ipcCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.payload.args ?? c.payload);
const until = (page, cmd, n = 1) => page.waitForFunction(([c, k]) => window.__ipc.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
const lastRecord = async (page) => (await args(page, 'core_set_preferences')).at(-1).preferences;
// A person flips a switch by its drawn track, which lies over the input.
const flip = (sw) => sw.locator('xpath=ancestor::label[1]').click();
const settle = (page) => page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations().map((a) => a.finished.catch(() => {}))]));

async function look(page, name) {
  await settle(page);
  assert.deepEqual(await seriousAxeFindings(page), [], `accessibility of ${name}`);
  await page.screenshot({ path: shot(`${name}.png`) });
}

async function start({ theme = 'light', now = NOW, timezoneId = 'UTC', ipc = table(theme) } = {}) {
  const { page, finish } = await open(env, `${env.app.url}?now=${now}`, { ipc, colorScheme: theme, axe: true, timezoneId, init: `(${keeper})()` });
  await page.locator('.messages .message').first().waitFor();
  return { page, finish };
}

async function openPrefs(page, tab) {
  await page.keyboard.press('Control+Comma');
  const dialog = page.getByRole('dialog', { name: /Preferences|Voorkeuren/ });
  await dialog.getByRole('tablist').waitFor();
  if (tab) await dialog.getByRole('tab', { name: tab }).click();
  return dialog;
}

describe('appearance tab', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: theme, density, language and launch at login are saved and kept after a reload`, async () => {
      const { page, finish } = await start({ theme });
      const dialog = await openPrefs(page);
      await dialog.getByRole('heading', { name: 'Updates' }).waitFor();
      assert.match(await dialog.locator('.updates').textContent(), /1\.4\.0/);
      await look(page, `prefs-appearance-${theme}`);
      const other = theme === 'light' ? 'Dark' : 'Light';
      await dialog.getByRole('radio', { name: other }).check();
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, other.toLowerCase());
      await dialog.getByRole('radio', { name: 'Compact' }).check();
      await flip(dialog.getByRole('switch', { name: /Start velmora Tressavo/ }));
      await until(page, 'shell_set_launch_at_login');
      await dialog.getByRole('combobox', { name: 'Language' }).selectOption('nl');
      await dialog.getByRole('tab', { name: 'Weergave' }).waitFor();
      const record = await lastRecord(page);
      assert.deepEqual(
        { theme: record.theme, density: record.density, startAtLogin: record.startAtLogin },
        { theme: other.toLowerCase(), density: 'compact', startAtLogin: true },
      );
      // the rest of the record goes back as it came
      assert.equal(record.notifications[0].mutedUntil, '2026-01-01T00:00:00Z');
      assert.deepEqual(record.server, table().answers.core_preferences.server);
      assert.deepEqual(await args(page, 'shell_set_launch_at_login'), [{ enabled: true }]);
      assert.deepEqual((await args(page, 'shell_set_locale')).at(-1), { locale: 'nl' });
      assert.equal(await page.evaluate(() => localStorage.getItem('tressavo.locale')), 'nl');

      await page.reload();
      await page.locator('.messages .message').first().waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), other.toLowerCase());
      assert.equal(await page.evaluate(() => document.documentElement.dataset.density), 'compact');
      const again = await openPrefs(page);
      assert.equal(await again.getByRole('radio', { name: other === 'Dark' ? 'Donker' : 'Licht' }).isChecked(), true);
      assert.equal(await again.getByRole('switch', { name: /velmora Tressavo/ }).isChecked(), true);
      assert.equal(await again.getByRole('combobox', { name: 'Taal' }).inputValue(), 'nl');
      // a reload that changes nothing sends nothing
      assert.equal((await args(page, 'shell_set_launch_at_login')).length, 0);
      await finish();
    });
  }

  it('by keyboard: tabs with the arrow keys, Escape closes', async () => {
    const { page, finish } = await start();
    const dialog = await openPrefs(page);
    await dialog.getByRole('tab', { name: 'Appearance' }).focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await dialog.getByRole('tab', { name: 'Notifications' }).getAttribute('aria-selected'), 'true');
    await page.keyboard.press('End');
    assert.equal(await dialog.getByRole('tab', { name: 'Apps' }).getAttribute('aria-selected'), 'true');
    assert.equal(await dialog.getByRole('tab').count(), 5);
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    // the theme's radio group: arrows choose
    await page.keyboard.press('ArrowRight');
    await until(page, 'core_set_preferences');
    assert.equal((await lastRecord(page)).theme, 'dark');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await finish();
  });
});

describe('notifications tab', () => {
  for (const [zone, now, tomorrow, state] of [
    ['UTC', Date.UTC(2026, 11, 17, 23, 30), '2026-12-18T09:00:00Z', 'On until tomorrow 09:00'],
    // 23:30 UTC is already Friday morning in Tokyo: tomorrow morning is Saturday
    ['Asia/Tokyo', Date.UTC(2026, 11, 17, 23, 30), '2026-12-19T00:00:00Z', 'On until tomorrow 09:00'],
    // and still Thursday afternoon in Honolulu
    ['Pacific/Honolulu', Date.UTC(2026, 11, 17, 23, 30), '2026-12-18T19:00:00Z', 'On until tomorrow 09:00'],
  ]) {
    it(`${zone}: do not disturb for an hour, until tomorrow, until Monday, and off`, async () => {
      const { page, finish } = await start({ now, timezoneId: zone });
      const dialog = await openPrefs(page, 'Notifications');
      const acme = dialog.locator('section[data-account="a1"]');
      // an end in the past reads as off
      await acme.getByText('Off', { exact: true }).waitFor();
      const dnd = acme.getByRole('combobox', { name: 'Do not disturb' });
      await dnd.selectOption('hour');
      await until(page, 'core_set_dnd');
      await acme.getByText(/^On until/).waitFor();
      assert.equal(await dnd.inputValue(), '');
      await dnd.selectOption('tomorrow');
      await until(page, 'core_set_dnd', 2);
      await acme.getByText(state).waitFor();
      await dnd.selectOption('monday');
      await until(page, 'core_set_dnd', 3);
      await acme.getByText(/^On until Monday/).waitFor();
      await dnd.selectOption('off');
      await until(page, 'core_set_dnd', 4);
      await acme.getByText('Off', { exact: true }).waitFor();
      const sent = await args(page, 'core_set_dnd');
      assert.deepEqual(sent.map((s) => s.accountId), ['a1', 'a1', 'a1', 'a1']);
      assert.equal(sent[0].until, new Date(now + 3_600_000).toISOString().replace('.000Z', 'Z'));
      assert.equal(sent[1].until, tomorrow);
      assert.equal(sent[3].until, null);
      const monday = new Date(Date.parse(sent[2].until));
      assert.equal(new Intl.DateTimeFormat('en-GB', { timeZone: zone, weekday: 'long', hour: '2-digit', minute: '2-digit' }).format(monday), 'Monday 09:00');
      await finish();
    });
  }

  for (const theme of ['light', 'dark']) {
    it(`${theme}: switches, working hours, keywords and digest are saved and kept after a reload`, async () => {
      const { page, finish } = await start({ theme });
      let dialog = await openPrefs(page, 'Notifications');
      let acme = dialog.locator('section[data-account="a1"]');
      // a switched-off account shows only its switch
      const beta = dialog.locator('section[data-account="a2"]');
      assert.equal(await beta.getByRole('switch').count(), 1);
      await flip(acme.getByRole('switch', { name: 'Play a sound' }));
      await acme.getByRole('combobox', { name: 'Notify me about' }).selectOption('mentions');
      await flip(acme.getByRole('switch', { name: 'Working hours', exact: true }));
      await acme.getByRole('checkbox', { name: 'Sat' }).waitFor();
      let record = await lastRecord(page);
      assert.deepEqual(record.notifications[0].workHours, { days: [1, 2, 3, 4, 5], startMinute: 540, endMinute: 1050 });
      assert.equal(record.notifications[0].sound, false);
      assert.equal(record.notifications[0].level, 'mentions');
      await acme.getByRole('checkbox', { name: 'Sat' }).check();
      await acme.getByRole('checkbox', { name: 'Mon' }).uncheck();
      const saves = (await args(page, 'core_set_preferences')).length;
      for (const bad of ['24:00', '9:5', 'nine']) {
        await acme.getByRole('textbox', { name: 'From' }).fill(bad);
        await acme.getByRole('textbox', { name: 'From' }).press('Tab');
      }
      assert.equal((await args(page, 'core_set_preferences')).length, saves);
      await acme.getByRole('textbox', { name: 'From' }).fill('8:30');
      await acme.getByRole('textbox', { name: 'From' }).press('Tab');
      await flip(acme.getByRole('switch', { name: /outside working hours/ }));
      record = await lastRecord(page);
      assert.deepEqual(record.notifications[0].workHours, { days: [2, 3, 4, 5, 6], startMinute: 510, endMinute: 1050 });
      assert.equal(record.notifications[0].dndSchedule, true);
      await acme.getByRole('textbox', { name: 'Keywords' }).fill('deploy, ,release,deploy,  outage');
      await acme.getByRole('textbox', { name: 'Keywords' }).press('Tab');
      await until(page, 'core_set_server_prefs');
      await flip(acme.getByRole('switch', { name: 'E-mail summary' }));
      await until(page, 'core_set_server_prefs', 2);
      const server = await args(page, 'core_set_server_prefs');
      assert.deepEqual(server[0].prefs.keywords, ['deploy', 'release', 'outage']);
      assert.deepEqual(server[1].prefs, { accountId: 'a1', mailDigest: true, keywords: ['deploy', 'release', 'outage'], dndUntil: '2026-12-17T08:00:00Z', timezone: 'Europe/Amsterdam' });
      await look(page, `prefs-notifications-${theme}`);

      await page.reload();
      await page.locator('.messages .message').first().waitFor();
      dialog = await openPrefs(page, 'Notifications');
      acme = dialog.locator('section[data-account="a1"]');
      assert.equal(await acme.getByRole('textbox', { name: 'From' }).inputValue(), '08:30');
      assert.equal(await acme.getByRole('checkbox', { name: 'Mon' }).isChecked(), false);
      assert.equal(await acme.getByRole('checkbox', { name: 'Sat' }).isChecked(), true);
      assert.equal(await acme.getByRole('textbox', { name: 'Keywords' }).inputValue(), 'deploy, release, outage');
      assert.equal(await acme.getByRole('switch', { name: 'E-mail summary' }).isChecked(), true);
      // off and on again starts from Monday to Friday, 09:00 to 17:30
      await flip(acme.getByRole('switch', { name: 'Working hours', exact: true }));
      assert.equal((await lastRecord(page)).notifications[0].workHours, undefined);
      await flip(acme.getByRole('switch', { name: 'Working hours', exact: true }));
      assert.deepEqual((await lastRecord(page)).notifications[0].workHours, { days: [1, 2, 3, 4, 5], startMinute: 540, endMinute: 1050 });
      await finish();
    });
  }

  it('a test notification, then a failed one', async () => {
    const { page, finish } = await start();
    const dialog = await openPrefs(page, 'Notifications');
    await dialog.getByRole('button', { name: 'Send a test notification' }).click();
    await dialog.getByText('Test notification sent.').waitFor();
    assert.deepEqual(await args(page, 'shell_test_notification'), [{ label: 'Send a test notification', body: 'Notifications from velmora Tressavo work.' }]);
    await page.evaluate(() => (window.__ipc.failures.shell_test_notification = 'no notification server'));
    await dialog.getByRole('button', { name: 'Send a test notification' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Something went wrong. Try again.' }).waitFor();
    await finish();
  });
});

describe('devices and accounts tabs', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: another device is signed out after a confirmation; the tile's look is kept in web storage`, async () => {
      const { page, finish } = await start({ theme });
      let dialog = await openPrefs(page, 'Devices');
      const acme = dialog.locator('section[data-account="a1"]');
      await acme.getByText('Old phone').waitFor();
      assert.match(await acme.locator('.device').first().textContent(), /Linux · This device/);
      assert.match(await acme.locator('.device').nth(1).textContent(), /Android · Last active 15 minutes ago/);
      assert.equal(await acme.getByRole('button', { name: 'Sign out' }).count(), 1);
      assert.deepEqual((await args(page, 'core_devices')).map((a) => a.accountId).sort(), ['a1', 'a2']);
      await look(page, `prefs-devices-${theme}`);
      await acme.getByRole('button', { name: 'Sign out' }).click();
      const confirm = page.getByRole('dialog', { name: 'Sign out Old phone?' });
      await confirm.getByRole('button', { name: 'Sign out' }).click();
      await until(page, 'core_devices', 3);
      assert.deepEqual(await args(page, 'core_revoke_device'), [{ accountId: 'a1', deviceId: 'dv2' }]);

      await dialog.getByRole('tab', { name: 'Accounts' }).click();
      const editor = dialog.locator('[data-account-appearance="a1"]');
      assert.equal(await editor.getByLabel('Letters').getAttribute('placeholder'), 'AF');
      assert.equal(await editor.getByRole('button', { name: 'Reset' }).isDisabled(), true);
      await editor.getByLabel('Letters').fill('é.');
      await editor.getByLabel('Letters').fill('z9');
      await editor.getByLabel('Colour').fill('#ffff00');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tressavo.accountAppearance.v1')));
      assert.deepEqual(stored, { a1: { color: '#ffff00', letters: 'Z9' } });
      // the account bar shows the new tile at once
      assert.match(await page.locator('button.slot.account').first().textContent(), /Z9/);
      // yellow takes black letters
      assert.equal(await editor.locator('.vm-logo, [class*="logo"]').first().evaluate((e) => getComputedStyle(e).color), 'rgb(0, 0, 0)');
      await look(page, `prefs-accounts-${theme}`);

      await page.reload();
      await page.locator('.messages .message').first().waitFor();
      dialog = await openPrefs(page, 'Accounts');
      const again = dialog.locator('[data-account-appearance="a1"]');
      assert.equal(await again.getByLabel('Letters').inputValue(), 'Z9');
      await again.getByRole('button', { name: 'Reset' }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem('tressavo.accountAppearance.v1')), '{}');
      await dialog.locator('section[data-account="a2"]').getByRole('button', { name: 'Sign out' }).click();
      await page.getByRole('dialog', { name: 'Sign out of Beta Logistics?' }).getByRole('button', { name: 'Sign out' }).click();
      await until(page, 'core_sign_out');
      assert.deepEqual(await args(page, 'core_sign_out'), [{ accountId: 'a2' }]);
      await finish();
    });
  }
});

describe('updates', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: an offered version is installed; while it installs both buttons wait`, async () => {
      const ipc = table(theme);
      ipc.answers.shell_update_status = { state: 'available', currentVersion: '1.4.0', version: '1.5.0', notes: 'Faster start.\nFewer surprises.' };
      const { page, finish } = await start({ theme, ipc });
      const dialog = await openPrefs(page);
      const panel = dialog.locator('.updates');
      await panel.getByText('Version 1.5.0 is available.').waitFor();
      assert.equal(await panel.locator('.notes').evaluate((e) => e.innerText), 'Faster start.\nFewer surprises.');
      await look(page, `prefs-updates-${theme}`);
      await page.evaluate(() => {
        const h = window.webkit.messageHandlers.tressavo;
        const plain = h.postMessage.bind(h);
        h.postMessage = (m) => (m.cmd === 'shell_install_update' ? new Promise((_, reject) => (window.__failInstall = () => reject('"Install failed"'))) : plain(m));
      });
      await panel.getByRole('button', { name: 'Install and restart' }).click();
      assert.equal(await panel.getByRole('button', { name: 'Install and restart' }).isDisabled(), true);
      assert.equal(await panel.getByRole('button', { name: 'Install and restart' }).getAttribute('aria-busy'), 'true');
      assert.equal(await panel.getByRole('button', { name: 'Check for updates' }).isDisabled(), true);
      await page.evaluate(() => window.__failInstall());
      await panel.getByRole('status').filter({ hasText: 'Something went wrong. Try again.' }).waitFor();
      assert.equal(await panel.getByRole('button', { name: 'Check for updates' }).isDisabled(), false);
      await finish();
    });
  }

  it('check: a failure leaves the button usable, then the latest version; the tray opens its own dialog', async () => {
    const ipc = table();
    ipc.failures = { shell_check_update: 'Update check failed' };
    const { page, finish } = await start({ ipc });
    await page.evaluate(() => window.tressavoDispatch('shell://check-update', null));
    const dialog = page.getByRole('dialog', { name: 'Updates' });
    await dialog.getByText('Something went wrong. Try again.').waitFor();
    const check = dialog.getByRole('button', { name: 'Check for updates' });
    assert.equal(await check.isDisabled(), false);
    await page.evaluate(() => {
      delete window.__ipc.failures.shell_check_update;
      window.__ipc.answers.shell_check_update = { state: 'current', currentVersion: '1.4.0' };
    });
    await check.focus();
    await page.keyboard.press('Enter');
    await dialog.getByText('You have the latest version.').waitFor();
    assert.equal((await args(page, 'shell_check_update')).length, 2);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    await finish();
  });
});
