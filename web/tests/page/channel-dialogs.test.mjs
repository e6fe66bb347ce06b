// The dialogs for a new channel, browsing channels and a new conversation, in Debian's Chromium
// under the page's real policy, over the fake IPC: each by keyboard, ending in the channel it made
// or chose, with the commands recorded and their errors shown; both themes with axe.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { answerWith, commandArgs, failWith, heal, openConversation, seriousAxeFindings, shot, usePages, waitForCommand } from './harness.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 12, 0);

const person = (id, label, guest = false) => ({ target: { type: 'user', id }, insert: `<@${id}>`, label, ...(guest ? { guest: true } : {}) });

function table(theme) {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  Object.assign(f.answers, {
    core_complete: [person('u2', 'Bo Berg'), person('u3', 'Cy Cole'), person('u9', 'Gus Guest', true)],
    core_browse_channels: { accountId: 'a1', channels: [
      { id: 'c7', name: 'sales', topic: 'Leads and offers', memberCount: 8, archived: false, private: false, joined: false },
      { id: 'c2', name: 'shipping', memberCount: 1, archived: true, private: false, joined: true },
    ] },
  });
  // recipients come from the guest operation; it fails here, so completion of the channel serves
  f.failures = { core_guest_operation: { code: 'INTERNAL', message: '' } };
  return f;
}

const opened = (page, channelId) => page.waitForFunction((id) => window.__ipc.calls.some((c) => c.cmd === 'core_messages' && c.payload.args.channelId === id), channelId);

const start = (theme, f = table(theme)) => openConversation(env, f, { theme, now: NOW });

// The sidebar's "New" menu, by keyboard.
async function fromMenu(page, item) {
  await page.getByRole('button', { name: 'New', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitem');
  for (let i = 0; i < 3 && !(await page.evaluate((n) => document.activeElement?.textContent?.trim() === n, item)); i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: item });
  await dialog.waitFor();
  return dialog;
}

describe('create channel', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: the name rule, the hint, a taken name, then the channel created and opened`, async () => {
      const { page, finish } = await start(theme);
      const dialog = await fromMenu(page, 'Create channel');
      assert.ok(await dialog.getByText('A channel is for a topic, a team or a customer.').isVisible());
      const create = dialog.getByRole('button', { name: 'Create channel' });
      assert.ok(await create.isDisabled());

      await page.keyboard.type('_ops');
      await dialog.getByText('Lower-case letters, digits, - and _, no spaces, at most 80 characters.').waitFor();
      assert.ok(await create.isDisabled());
      await page.keyboard.press('Enter');
      assert.deepEqual(await commandArgs(page, 'core_create_channel'), []);
      await dialog.getByRole('textbox', { name: 'Name' }).fill('');
      await page.keyboard.type('#Team Sales');
      await dialog.getByText('Becomes #team-sales').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.type('  All leads  ');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Space');
      assert.ok(await dialog.getByRole('switch', { name: 'Private' }).isChecked());
      await page.keyboard.press('Tab');
      await page.keyboard.type('c');
      await dialog.getByRole('option', { name: 'Bo Berg' }).waitFor();
      // a guest is not invited into a new channel
      assert.equal(await dialog.getByRole('option', { name: /Gus Guest/ }).count(), 0);
      await page.keyboard.press('Enter');
      assert.deepEqual(await commandArgs(page, 'core_complete').then((c) => c.at(-1)), { accountId: 'a1', channelId: 'c1', prefix: '@c' });

      await failWith(page, 'core_create_channel', 'NAME_TAKEN');
      await dialog.getByRole('textbox', { name: 'Topic' }).press('Enter');
      await dialog.getByText('A channel with that name already exists.').waitFor();
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`dialog-new-channel-${theme}.png`) });
      assert.deepEqual(await commandArgs(page, 'core_create_channel'), [{ accountId: 'a1', input: { name: 'team-sales', private: true, members: ['u2'], topic: 'All leads' } }]);

      await heal(page, 'core_create_channel');
      await answerWith(page, 'core_create_channel', 'c8');
      await create.focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await opened(page, 'c8');
      assert.equal((await commandArgs(page, 'core_create_channel')).length, 2);
      await finish();
    });
  }
});

describe('browse channels', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: searches once after typing stops, joins what it opens, only opens what is joined`, async () => {
      const { page, finish } = await start(theme);
      const dialog = await fromMenu(page, 'Browse channels');
      await dialog.getByText('Leads and offers').waitFor();
      assert.deepEqual(await commandArgs(page, 'core_browse_channels'), [{ accountId: 'a1', query: '' }]);
      assert.ok(await dialog.getByText('1 member · archived').isVisible());
      assert.ok(await dialog.getByText('8 members · Leads and offers').isVisible());
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`dialog-browse-${theme}.png`) });

      // five keystrokes' inputs within one task: however slow the machine, they come before the
      // search's pause ends, so only the whole word may be searched
      await page.evaluate(() => {
        const field = document.activeElement;
        for (const v of ['s', 'sa', 'sal', 'sale', 'sales']) {
          field.value = v;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
      });
      await waitForCommand(page, 'core_browse_channels', 2);
      await page.waitForTimeout(400);
      assert.deepEqual((await commandArgs(page, 'core_browse_channels')).map((c) => c.query), ['', 'sales']);

      // nothing found reads as such
      await answerWith(page, 'core_browse_channels', { accountId: 'a1', channels: [] });
      await page.keyboard.type('x');
      await dialog.getByText('No channel found for “salesx”.').waitFor();
      await answerWith(page, 'core_browse_channels', table(theme).answers.core_browse_channels);
      await page.keyboard.press('Backspace');
      await dialog.getByText('Leads and offers').waitFor();

      // joining fails: the dialog stays with the error shown
      await failWith(page, 'core_join_channel', 'FORBIDDEN');
      await dialog.getByRole('button', { name: 'Join sales' }).focus();
      await page.keyboard.press('Enter');
      await page.getByText('You may not do that in this channel.').waitFor();
      assert.ok(await dialog.isVisible());
      await heal(page, 'core_join_channel');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await commandArgs(page, 'core_join_channel'), [{ accountId: 'a1', channelId: 'c7' }, { accountId: 'a1', channelId: 'c7' }]);
      await opened(page, 'c7');

      // a joined channel only opens
      const again = await fromMenu(page, 'Browse channels');
      await again.getByRole('button', { name: 'Open shipping' }).click();
      await again.waitFor({ state: 'detached' });
      await opened(page, 'c2');
      assert.equal((await commandArgs(page, 'core_join_channel')).length, 2);
      await finish();
    });
  }
});

describe('new conversation', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: the suggestions show the presence the open channel holds, nothing for people it does not know`, async () => {
      const f = table(theme);
      f.answers.core_channel = { ...f.answers.core_channel, presence: [{ user: 'u2', state: 'active' }, { user: 'u3', state: 'away', dnd: true }] };
      f.answers.core_complete = [person('u2', 'Bo Berg'), person('u3', 'Cy Cole'), person('u4', 'Di Dekker')];
      const { page, finish } = await start(theme, f);
      await page.locator('main').focus();
      await page.keyboard.press('Control+n');
      const dialog = page.getByRole('dialog', { name: 'New conversation' });
      await dialog.getByRole('combobox', { name: 'With' }).focus();
      await page.keyboard.type('o');
      const options = dialog.getByRole('option');
      await options.nth(2).waitFor();
      const spoken = await options.evaluateAll((els) => els.map((el) => [el.querySelector('[role="img"]')?.getAttribute('aria-label') ?? null, el.textContent.trim()]));
      assert.deepEqual(spoken, [['Active', 'Bo Berg'], ['Do not disturb', 'Cy Cole'], [null, 'Di Dekker']]);
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`dialog-conversation-presence-${theme}.png`) });
      await finish();
    });


    it(`${theme}: a group of people by keyboard, at most eight, opened when started`, async () => {
      const f = table(theme);
      f.answers.core_complete = Array.from({ length: 10 }, (_, i) => person(`p${i}`, `Person ${i}`));
      const { page, finish } = await start(theme, f);
      // the page's shortcut opens it
      await page.locator('main').focus();
      await page.keyboard.press('Control+n');
      const dialog = page.getByRole('dialog', { name: 'New conversation' });
      await dialog.waitFor();
      const start_ = dialog.getByRole('button', { name: 'Send message' });
      assert.ok(await start_.isDisabled());
      const picker = dialog.getByRole('combobox', { name: 'With' });
      await picker.focus();
      for (let i = 0; i < 9; i++) {
        await page.keyboard.type('p');
        // this keystroke's suggestions (a choice clears the list), however long the answer takes
        await dialog.getByRole('option').first().waitFor();
        await page.keyboard.press('Enter');
      }
      assert.equal(await dialog.getByRole('button', { name: /^Remove Person/ }).count(), 8, 'a ninth person cannot be added');
      const group = dialog.getByRole('button', { name: 'Start group conversation' });
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`dialog-conversation-${theme}.png`) });
      await answerWith(page, 'core_open_conversation', 'g1');
      await group.focus();
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await commandArgs(page, 'core_open_conversation'), [{ accountId: 'a1', people: ['p0', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6', 'p7'] }]);
      await opened(page, 'g1');
      await finish();
    });
  }

  it('with a guest: one person only, the project chosen when there are two, started in it', async () => {
    const f = table('light');
    delete f.failures;
    f.answers.core_guest_operation = '[]';
    f.answers.core_complete = [person('u2', 'Bo Berg'), person('u9', 'Gus Guest', true)];
    const { page, finish } = await start('light', f);
    // recipients come from the guest operation when it answers
    await page.evaluate(() => {
      const handler = window.webkit.messageHandlers.tressavo;
      const plain = handler.postMessage.bind(handler);
      handler.postMessage = (message) => {
        if (message.cmd !== 'core_guest_operation') return plain(message);
        window.__ipc.calls.push(JSON.parse(JSON.stringify(message)));
        const { action } = message.payload.args;
        const replies = {
          recipientPeople: [{ target: { type: 'user', id: 'u9' }, insert: '<@u9>', label: 'Gus Guest', guest: true }, { target: { type: 'user', id: 'u2' }, insert: '<@u2>', label: 'Bo Berg' }],
          guestDmProjects: { projects: [{ id: 'pa', name: 'Harbour move' }, { id: 'pb', name: 'Warehouse audit' }] },
          startGuestDm: { channel_id: 'gd1' },
        };
        return Promise.resolve(JSON.stringify(replies[action] ?? null));
      };
    });
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: 'New conversation' }).click();
    const dialog = page.getByRole('dialog', { name: 'New conversation' });
    const picker = dialog.getByRole('combobox', { name: 'With' });
    await picker.focus();
    await page.keyboard.type('g');
    await dialog.getByRole('option', { name: /Gus Guest/ }).waitFor();
    await page.keyboard.press('Enter');
    // one guest fills the conversation
    await page.keyboard.type('b');
    await page.waitForTimeout(200);
    await page.keyboard.press('Enter');
    assert.equal(await dialog.getByRole('button', { name: /^Remove / }).count(), 1);
    await dialog.getByRole('button', { name: 'Send message' }).click();
    const projects = dialog.getByRole('combobox', { name: 'Projects' });
    await projects.waitFor();
    assert.ok(await dialog.getByRole('button', { name: 'Send message' }).isDisabled());
    await projects.selectOption('pb');
    await page.screenshot({ path: shot('dialog-conversation-guest-light.png') });
    await dialog.getByRole('button', { name: 'Send message' }).click();
    await dialog.waitFor({ state: 'detached' });
    const guestCalls = (await commandArgs(page, 'core_guest_operation')).map((a) => [a.action, JSON.parse(a.request)]);
    assert.deepEqual(guestCalls.filter(([a]) => a !== 'recipientPeople'), [
      ['guestDmProjects', { user_id: 'u9' }],
      ['startGuestDm', { user_id: 'u9', project_id: 'pb' }],
    ]);
    await opened(page, 'gd1');
    await finish();
  });
});
