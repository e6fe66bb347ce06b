// The apps tab of the preferences in Debian's Chromium over the fake IPC, served with the real
// policy: creating, importing, editing and removing apps and webhooks with the commands they
// send, the token, signing secret and webhook addresses shown once, the failure texts, the
// view of a member without rights, keyboard use, axe and both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { ipcCalls, open, seriousAxeFindings, shot, usePages } from './harness.mjs';

const env = usePages();

const BOT = {
  id: 'app1', createdAt: '2026-12-01T10:00:00Z',
  settings: { name: 'Freight bot', channels: ['c1'], requestUrl: 'https://bot.acme.test/events', commands: [{ command: '/eta', description: 'Arrival time' }, { command: '/track' }], events: ['message'], socketMode: false },
};
const SOCKET = { id: 'app2', createdAt: '2026-12-02T10:00:00Z', settings: { name: 'Night watch', channels: [], commands: [], events: [], socketMode: true } };

function table(theme = 'light') {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  f.answers.core_apps = [BOT, SOCKET];
  f.answers.core_browse_channels = { accountId: 'a1', channels: [
    { id: 'c1', name: 'general', memberCount: 12, archived: false, private: false, joined: true },
    { id: 'c2', name: 'shipping', memberCount: 4, archived: false, private: false, joined: true },
    { id: 'c9', name: 'old-news', memberCount: 2, archived: true, private: false, joined: false },
  ] };
  f.answers.core_create_app = { app: { id: 'app3', createdAt: '2026-12-17T10:00:00Z', settings: { name: 'Dock alerts', channels: [], commands: [], events: [], socketMode: false } }, token: 'xoxb-secret-token', signingSecret: 'sign-123', apiUrl: 'https://acme.test/api/slack' };
  f.answers.core_import_app_manifest = { app: { id: 'app4', createdAt: '2026-12-17T10:00:00Z', settings: { name: 'Imported', channels: [], commands: [], events: [], socketMode: true } }, token: 'tok-imported', signingSecret: 'sig-imported', apiUrl: 'https://acme.test/api/slack' };
  f.answers.core_update_app = BOT;
  f.answers.core_webhooks = [{ id: 'w1', name: 'CI', createdAt: '2026-12-01T10:00:00Z' }];
  f.answers.core_create_webhook = { webhook: { id: 'w2', name: 'Alarms', createdAt: '2026-12-17T10:00:00Z' }, url: 'https://acme.test/hooks/w2/secret', slackUrl: 'https://acme.test/services/w2/secret' };
  return f;
}

const args = async (page, cmd) => (await ipcCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.payload.args);
const until = (page, cmd, n = 1) => page.waitForFunction(([c, k]) => window.__ipc.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]);
const flip = (sw) => sw.locator('xpath=ancestor::label[1]').click();

async function start({ theme = 'light', ipc = table(theme) } = {}) {
  const { page, finish } = await open(env, `${env.app.url}?now=${Date.UTC(2026, 11, 17, 10)}`, { ipc, colorScheme: theme, axe: true });
  await page.locator('.messages .message').first().waitFor();
  await page.keyboard.press('Control+Comma');
  const dialog = page.getByRole('dialog', { name: 'Preferences' });
  await dialog.getByRole('tab', { name: 'Apps' }).click();
  const tab = dialog.locator('section[data-account="a1"]');
  return { page, finish, dialog, tab };
}

async function look(page, name) {
  await page.evaluate(() => Promise.all([document.fonts.ready, ...document.getAnimations().map((a) => a.finished.catch(() => {}))]));
  assert.deepEqual(await seriousAxeFindings(page), [], `accessibility of ${name}`);
  await page.screenshot({ path: shot(`${name}.png`) });
}

describe('apps', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: the list, then a new app whose secrets show once`, async () => {
      const { page, finish, tab } = await start({ theme });
      await tab.getByText('Freight bot').waitFor();
      assert.equal((await tab.locator('[data-app="app1"] .vm-meta').textContent()).trim(), 'https://bot.acme.test/events · 1 channel · /eta /track');
      assert.equal((await tab.locator('[data-app="app2"] .vm-meta').textContent()).trim(), 'Own connection · 0 channels');
      assert.deepEqual(await args(page, 'core_browse_channels'), [{ accountId: 'a1', query: '' }]);
      await look(page, `apps-list-${theme}`);
      const create = tab.getByRole('button', { name: 'Create app' });
      assert.equal(await create.isDisabled(), true);
      await tab.getByRole('textbox', { name: 'Name' }).fill('  Dock alerts ');
      await tab.getByRole('textbox', { name: 'Request URL' }).fill('   ');
      await create.click();
      const once = tab.getByRole('status').filter({ hasText: 'Dock alerts has been created.' });
      await once.waitFor();
      assert.deepEqual(await args(page, 'core_create_app'), [{ accountId: 'a1', name: 'Dock alerts' }]);
      assert.equal(await once.getByRole('textbox', { name: 'Token' }).inputValue(), 'xoxb-secret-token');
      assert.equal(await once.getByRole('textbox', { name: 'Signing secret' }).inputValue(), 'sign-123');
      assert.equal(await once.getByRole('textbox', { name: 'Server address' }).inputValue(), 'https://acme.test/api/slack');
      assert.equal(await tab.getByRole('textbox', { name: 'Name' }).inputValue(), '');
      await until(page, 'core_apps', 2);
      assert.equal(await once.evaluate((e) => e === document.activeElement), true);
      await look(page, `apps-created-${theme}`);
      // switching tabs does not lose what is shown only once
      const dialog = page.getByRole('dialog', { name: 'Preferences' });
      await dialog.getByRole('tab', { name: 'Devices' }).click();
      await dialog.getByRole('tab', { name: 'Apps' }).click();
      await once.getByRole('textbox', { name: 'Token' }).waitFor();
      await once.getByRole('button', { name: 'Done' }).click();
      await once.waitFor({ state: 'hidden' });
      assert.equal(await page.getByText('xoxb-secret-token').count(), 0);
      assert.equal(await page.locator('input').evaluateAll((els) => els.some((e) => e.value === 'xoxb-secret-token' || e.value === 'sign-123')), false);
      await finish();
    });
  }

  it('edit: channels, events, socket mode and command lines are saved as the settings', async () => {
    const { page, finish, tab } = await start();
    const row = tab.locator('[data-app="app1"]');
    await row.getByRole('button', { name: 'Edit' }).click();
    // archived channels are not offered
    assert.deepEqual(await row.getByRole('group', { name: 'Channels' }).getByRole('checkbox').evaluateAll((els) => els.map((e) => e.closest('label').textContent.trim())), ['#general', '#shipping']);
    await row.getByRole('checkbox', { name: '#shipping' }).check();
    await row.getByRole('checkbox', { name: '#general' }).uncheck();
    await row.getByRole('checkbox', { name: 'Reactions' }).check();
    await row.getByRole('textbox', { name: 'Request URL' }).fill('');
    await row.getByRole('textbox', { name: 'Slash commands' }).fill('/ETA   arrival   time\n\n  /Track\n/dock  open  gates ');
    await row.getByRole('button', { name: 'Save' }).click();
    await page.getByText('App saved').waitFor();
    const [sent] = await args(page, 'core_update_app');
    assert.deepEqual(sent, {
      accountId: 'a1', appId: 'app1',
      settings: {
        name: 'Freight bot', channels: ['c2'],
        commands: [{ command: '/eta', description: 'arrival time' }, { command: '/track' }, { command: '/dock', description: 'open gates' }],
        events: ['message', 'reaction_added'], socketMode: false,
      },
    });
    assert.equal('requestUrl' in sent.settings, false);
    await row.getByRole('button', { name: 'Save' }).waitFor({ state: 'hidden' });

    await row.getByRole('button', { name: 'Edit' }).click();
    await flip(row.getByRole('switch', { name: /own connection/ }));
    assert.equal(await row.getByRole('textbox', { name: 'Request URL' }).count(), 0);
    await row.getByRole('button', { name: 'Save' }).click();
    await until(page, 'core_update_app', 2);
    assert.equal((await args(page, 'core_update_app'))[1].settings.socketMode, true);
    await finish();
  });

  it('import, remove and the failure texts', async () => {
    const ipc = table();
    ipc.failures = { core_create_app: { code: 'UPSTREAM', message: 'url_verification failed for https://bot' } };
    const { page, finish, tab } = await start({ ipc });
    await tab.getByRole('textbox', { name: 'Name' }).fill('Bad');
    await tab.getByRole('button', { name: 'Create app' }).click();
    await page.getByText('The request URL did not answer the verification request.').waitFor();
    await page.evaluate(() => (window.__ipc.failures.core_create_app = { code: 'VALIDATION_ERROR', message: 'name' }));
    await tab.getByRole('button', { name: 'Create app' }).click();
    await page.getByText('Check the fields and try again.').waitFor();
    // nothing was shown once for a failure, and the typed name stays
    assert.equal(await tab.getByRole('textbox', { name: 'Name' }).inputValue(), 'Bad');

    await tab.getByRole('button', { name: 'Import manifest' }).click();
    const manifest = tab.getByRole('textbox', { name: 'Manifest' });
    assert.equal(await tab.getByRole('button', { name: 'Import', exact: true }).isDisabled(), true);
    await manifest.fill('{"display_information":{"name":"Imported"}}');
    await tab.getByRole('button', { name: 'Import', exact: true }).click();
    await tab.getByRole('status').filter({ hasText: 'Imported has been created.' }).waitFor();
    assert.deepEqual(await args(page, 'core_import_app_manifest'), [{ accountId: 'a1', manifest: '{"display_information":{"name":"Imported"}}' }]);
    assert.equal(await manifest.count(), 0);

    await tab.locator('[data-app="app2"]').getByRole('button', { name: 'Remove' }).click();
    const confirm = page.getByRole('dialog', { name: 'Remove Night watch?' });
    await confirm.getByRole('button', { name: 'Remove' }).click();
    await until(page, 'core_delete_app');
    assert.deepEqual(await args(page, 'core_delete_app'), [{ accountId: 'a1', appId: 'app2' }]);
    await finish();
  });

  it('webhooks by keyboard: a channel, its list, a new one with its addresses shown once, removal', async () => {
    const { page, finish, tab } = await start({ theme: 'dark' });
    const channel = tab.getByRole('combobox', { name: 'Channel' });
    await channel.focus();
    await channel.selectOption('c2');
    await until(page, 'core_webhooks');
    assert.deepEqual(await args(page, 'core_webhooks'), [{ accountId: 'a1', channelId: 'c2' }]);
    await tab.getByText('CI', { exact: true }).waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.type('  Alarms ');
    await page.keyboard.press('Enter');
    const once = tab.getByRole('status').filter({ hasText: 'Copy the addresses now' });
    await once.waitFor();
    assert.deepEqual(await args(page, 'core_create_webhook'), [{ accountId: 'a1', channelId: 'c2', name: 'Alarms' }]);
    assert.equal(await once.getByRole('textbox', { name: 'Slack-compatible address' }).inputValue(), 'https://acme.test/services/w2/secret');
    assert.equal(await once.getByRole('textbox', { name: 'velmora Tressavo address' }).inputValue(), 'https://acme.test/hooks/w2/secret');
    await look(page, 'apps-webhook-dark');
    await once.getByRole('button', { name: 'Done' }).click();
    await once.waitFor({ state: 'hidden' });
    await tab.locator('.hook').getByRole('button', { name: 'Remove' }).click();
    await until(page, 'core_delete_webhook');
    assert.deepEqual(await args(page, 'core_delete_webhook'), [{ accountId: 'a1', webhookId: 'w1' }]);
    await finish();
  });

  it('a member without rights sees only that, and no error', async () => {
    const ipc = table();
    ipc.failures = { core_apps: { code: 'FORBIDDEN', message: 'admins only' } };
    const { page, finish, tab } = await start({ ipc });
    await tab.getByText('Only administrators of your organisation can manage apps.').waitFor();
    assert.equal(await tab.getByRole('button').count(), 0);
    assert.equal(await page.locator('.vm-toaster [role="alert"]').textContent(), '');
    await look(page, 'apps-admins-only-light');
    await finish();
  });
});
