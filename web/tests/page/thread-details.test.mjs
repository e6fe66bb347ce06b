// The thread panel and the channel details beside a conversation, in Debian's Chromium under the
// page's real policy, over the fake IPC: the commands they send, the errors they show, by keyboard,
// in both themes with axe.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fixture, message } from './fixture.mjs';
import { commandArgs, failWith, heal, openConversation, seriousAxeFindings, shot, usePages, waitForCommand } from './harness.mjs';

const env = usePages();
const NOW = Date.UTC(2026, 11, 17, 12, 0);

const reply = (seq, text, extra = {}) => message(seq, text, { key: `r${seq}`, threadRootSeq: 1, createdAt: `2026-12-17T09:0${seq - 9}:00Z`, ...extra });

function table(theme) {
  const f = fixture();
  f.answers.core_preferences = { ...f.answers.core_preferences, theme };
  f.answers.core_messages.messages[0] = message(1, 'Who takes the Rotterdam run?', { thread: { replyCount: 2, lastReplyAt: '2026-12-17T09:05:00Z', unread: true } });
  Object.assign(f.answers, {
    core_channel: { ...f.answers.core_channel, label: 'shipping', canManage: true, pinnedCount: 1, memberCount: 3 },
    core_thread: { root: f.answers.core_messages.messages[0], replies: [reply(10, 'I can, leaving at six'), reply(11, 'Thanks Bo')] },
    core_send: 'k-sent',
    core_draft: '',
    core_channel_members: { accountId: 'a1', channelId: 'c1', total: 3, members: [
      { user: { id: 'u1', name: 'Ada Lovelace', isMe: true }, role: 'manager' },
      { user: { id: 'u2', name: 'Bo Berg', isMe: false }, role: 'member', presence: { user: 'u2', state: 'active', statusText: 'On the road' } },
      { user: { id: 'u9', name: 'Gus Guest', isMe: false, guest: true }, role: 'member' },
    ] },
    core_pins: { accountId: 'a1', channelId: 'c1', messages: [message(2, 'The truck left at nine', { pinned: true })] },
    core_complete: [
      { target: { type: 'user', id: 'u2' }, insert: '<@u2>', label: 'Bo Berg' },
      { target: { type: 'user', id: 'u3' }, insert: '<@u3>', label: 'Cy Cole' },
    ],
  });
  return f;
}


const start = (theme, f = table(theme)) => openConversation(env, f, { theme, now: NOW });

describe('the thread panel', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: opens from the replies, lists them, marks them read, answers by keyboard and follows new replies`, async () => {
      const { page, finish } = await start(theme);
      await page.getByRole('button', { name: /2 replies/ }).focus();
      await page.keyboard.press('Enter');
      const panel = page.getByRole('complementary', { name: 'Thread' });
      await panel.getByText('in #shipping').waitFor();
      assert.deepEqual(await commandArgs(page, 'core_thread'), [{ accountId: 'a1', channelId: 'c1', rootSeq: 1 }]);
      assert.deepEqual(await panel.locator('.message').evaluateAll((rows) => rows.map((r) => r.dataset.seq)), ['1', '10', '11']);
      assert.ok(await panel.getByRole('separator', { name: '2 replies' }).isVisible());
      await waitForCommand(page, 'core_mark_thread_read');
      assert.deepEqual(await commandArgs(page, 'core_mark_thread_read'), [{ accountId: 'a1', channelId: 'c1', rootSeq: 1, seq: 11 }]);
      // the thread's draft is its own
      await waitForCommand(page, 'core_draft', 2);
      assert.deepEqual((await commandArgs(page, 'core_draft')).at(-1), { accountId: 'a1', channelId: 'c1', threadRoot: 1 });
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`thread-panel-${theme}.png`) });

      const box = panel.getByRole('textbox', { name: 'Reply' });
      await box.focus();
      await page.keyboard.type('On my way');
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_send');
      assert.deepEqual(await commandArgs(page, 'core_send'), [{ accountId: 'a1', channelId: 'c1', draft: { body: 'On my way', threadRootSeq: 1, files: [] } }]);
      assert.equal(await box.inputValue(), '');

      // a reply from someone else arrives: listed, scrolled to, read
      const many = Array.from({ length: 12 }, (_, i) => reply(12 + i, `Update ${i}\nline two\nline three`, { createdAt: `2026-12-17T10:${String(10 + i)}:00Z`, key: `r${12 + i}` }));
      await page.evaluate((ms) => window.tressavoDispatch('core://event', { type: 'messagesChanged', accountId: 'a1', channelId: 'c1', upserted: ms, removed: [] }), many);
      await panel.locator('.message[data-seq="23"]').waitFor();
      await page.waitForFunction(() => {
        const s = document.querySelector('aside .scroll');
        return s && s.scrollHeight - s.scrollTop - s.clientHeight < 4;
      });
      assert.ok(await panel.getByRole('separator', { name: '14 replies' }).isVisible());
      await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_mark_thread_read' && c.payload.args.seq === 23));
      // replies are not drawn in the channel's list
      assert.equal(await page.locator('main .messages .message[data-seq="23"]').count(), 0);
      await page.screenshot({ path: shot(`thread-panel-new-replies-${theme}.png`) });

      // Escape outside a text box closes it
      await panel.getByRole('button', { name: 'Close thread' }).focus();
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      await finish();
    });
  }
});

describe('channel details', () => {
  for (const theme of ['light', 'dark']) {
    it(`${theme}: about, members and pinned tabs with every change recorded and its errors shown`, async () => {
      const { page, finish } = await start(theme);
      await page.getByRole('button', { name: 'Details' }).focus();
      await page.keyboard.press('Enter');
      const panel = page.getByRole('complementary', { name: 'Channel details' });
      await panel.getByRole('heading', { name: '#shipping' }).waitFor();
      assert.ok(await panel.getByText('3 members').isVisible());
      assert.equal(await page.getByRole('button', { name: 'Details' }).getAttribute('aria-pressed'), 'true');

      // rename: hidden while the field holds the name, spaces around it or not
      const name = panel.getByRole('textbox', { name: 'Name' });
      await name.focus();
      await page.keyboard.press('End');
      await page.keyboard.type('  ');
      assert.equal(await panel.getByRole('button', { name: 'Rename' }).count(), 0);
      await name.fill('');
      await page.keyboard.type('dispatch');
      await failWith(page, 'core_update_channel', 'NAME_TAKEN');
      await page.keyboard.press('Enter');
      await panel.getByRole('alert').filter({ hasText: 'A channel with that name already exists.' }).waitFor();
      await page.locator('.vm-toast, [role=status], [role=alert]').filter({ hasText: 'A channel with that name already exists.' }).nth(1).waitFor();
      assert.deepEqual(await commandArgs(page, 'core_update_channel'), [{ accountId: 'a1', channelId: 'c1', name: 'dispatch' }]);
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`details-about-error-${theme}.png`) });
      await heal(page, 'core_update_channel');
      const reads = (await commandArgs(page, 'core_channel')).length;
      await name.focus();
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_channel', reads + 1);
      assert.deepEqual((await commandArgs(page, 'core_update_channel')).at(-1), { accountId: 'a1', channelId: 'c1', name: 'dispatch' });

      // topic: an empty one clears it
      const topic = panel.getByRole('textbox', { name: 'Topic' });
      await topic.fill('');
      await topic.press('Enter');
      await waitForCommand(page, 'core_update_channel', 3);
      assert.deepEqual((await commandArgs(page, 'core_update_channel')).at(-1), { accountId: 'a1', channelId: 'c1', topic: '' });

      // make private, archive: each after its confirmation, by keyboard
      const confirmBy = async (button, dialogTitle, confirmText) => {
        const target = panel.getByRole('button', { name: button });
        await target.focus();
        await page.waitForFunction((name) => document.activeElement?.textContent?.trim() === name, button);
        await page.keyboard.press('Enter');
        const dialog = page.getByRole('dialog', { name: dialogTitle });
        await dialog.waitFor();
        await dialog.getByRole('button', { name: confirmText }).focus();
        await page.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
      };
      const readsBefore = (await commandArgs(page, 'core_channel')).length;
      await confirmBy('Make private', 'Make #shipping private?', 'Make private');
      assert.deepEqual((await commandArgs(page, 'core_update_channel')).at(-1), { accountId: 'a1', channelId: 'c1', private: true });
      // the change's read of the channel has landed before the next key
      await waitForCommand(page, 'core_channel', readsBefore + 1);
      await failWith(page, 'core_archive_channel', 'FORBIDDEN');
      await confirmBy('Archive channel', 'Archive this channel?', 'Archive channel');
      await panel.getByRole('alert').filter({ hasText: 'You may not do that in this channel.' }).waitFor();
      assert.deepEqual(await commandArgs(page, 'core_archive_channel'), [{ accountId: 'a1', channelId: 'c1', archived: true }]);

      // members: the list, adding by keyboard, removing after a confirmation
      await panel.getByRole('tab', { name: 'About' }).focus();
      await page.keyboard.press('ArrowRight');
      await panel.getByRole('button', { name: /^Bo Berg/ }).waitFor();
      assert.deepEqual(await commandArgs(page, 'core_channel_members'), [{ accountId: 'a1', channelId: 'c1' }]);
      assert.ok(await panel.getByRole('button', { name: /Ada Lovelace \(you\)/ }).isDisabled());
      assert.ok(await panel.getByText('On the road').isVisible());
      assert.deepEqual(await panel.getByRole('button', { name: /^Remove / }).evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))), ['Remove Bo Berg']);
      const picker = panel.getByRole('combobox', { name: 'Add people' });
      await picker.focus();
      await page.keyboard.type('c');
      // current members are left out of the suggestions
      await panel.getByRole('option', { name: 'Cy Cole' }).waitFor();
      assert.equal(await panel.getByRole('option', { name: 'Bo Berg' }).count(), 0);
      await page.keyboard.press('Enter');
      await panel.getByRole('button', { name: 'Add (1)' }).focus();
      await page.keyboard.press('Enter');
      await waitForCommand(page, 'core_add_members');
      assert.deepEqual(await commandArgs(page, 'core_add_members'), [{ accountId: 'a1', channelId: 'c1', users: ['u3'] }]);
      await waitForCommand(page, 'core_channel_members', 2);
      assert.deepEqual(await seriousAxeFindings(page), []);
      await page.screenshot({ path: shot(`details-members-${theme}.png`) });
      await panel.getByRole('button', { name: 'Remove Bo Berg' }).focus();
      await page.keyboard.press('Enter');
      const remove = page.getByRole('dialog', { name: 'Remove Bo Berg from the channel?' });
      await remove.getByRole('button', { name: 'Remove' }).click();
      await waitForCommand(page, 'core_remove_member');
      assert.deepEqual(await commandArgs(page, 'core_remove_member'), [{ accountId: 'a1', channelId: 'c1', userId: 'u2' }]);
      await waitForCommand(page, 'core_channel_members', 3);

      // messaging a member opens the conversation with them
      await page.evaluate(() => (window.__ipc.answers.core_open_conversation = 'd1'));
      await panel.getByRole('button', { name: /^Bo Berg/ }).click();
      await waitForCommand(page, 'core_open_conversation');
      assert.deepEqual(await commandArgs(page, 'core_open_conversation'), [{ accountId: 'a1', people: ['u2'] }]);
      await finish();
    });
  }

  it('pins jump to their message; leaving asks first and opens the next channel', async () => {
    const { page, finish } = await start('light');
    await page.getByRole('button', { name: '1 pinned message' }).click();
    const panel = page.getByRole('complementary', { name: 'Channel details' });
    await panel.getByRole('tab', { name: 'Pinned', selected: true }).waitFor();
    await panel.getByRole('button', { name: /^Bo Berg/ }).waitFor();
    assert.deepEqual(await commandArgs(page, 'core_pins'), [{ accountId: 'a1', channelId: 'c1' }]);
    await page.screenshot({ path: shot('details-pins-light.png') });
    await panel.getByRole('button', { name: /^Bo Berg/ }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_messages' && c.payload.args.anchor.type === 'around'));
    assert.deepEqual((await commandArgs(page, 'core_messages')).at(-1).anchor, { type: 'around', seq: 2 });

    // the pins button again closes the panel; the details button opens the about tab
    await page.getByRole('button', { name: 'Details' }).click();
    await panel.getByRole('tab', { name: 'About', selected: true }).waitFor();
    await panel.getByRole('button', { name: 'Leave' }).click();
    const dialog = page.getByRole('dialog', { name: 'Leave #shipping?' });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.deepEqual(await commandArgs(page, 'core_leave_channel'), []);
    await panel.getByRole('button', { name: 'Leave' }).click();
    await dialog.getByRole('button', { name: 'Leave' }).click();
    await waitForCommand(page, 'core_leave_channel');
    assert.deepEqual(await commandArgs(page, 'core_leave_channel'), [{ accountId: 'a1', channelId: 'c1' }]);
    await page.waitForFunction(() => window.__ipc.calls.some((c) => c.cmd === 'core_channel' && c.payload.args.channelId === 'c2'));
    await panel.waitFor({ state: 'detached' });
    await finish();
  });

  it('the general channel and a direct message offer no leaving, archiving or removing', async () => {
    const cases = [
      { label: 'algemeen', kind: 'public', canManage: true, gone: ['Leave', 'Archive channel', 'Make private'], note: '#algemeen is the channel of the whole organisation; it cannot be archived or left.' },
      { label: 'Bo Berg', kind: 'dm', canManage: false, gone: ['Leave', 'Archive channel', 'Make private'], noTopic: true },
    ];
    for (const c of cases) {
      const f = table('light');
      f.answers.core_channel = { ...f.answers.core_channel, label: c.label, kind: c.kind, canManage: c.canManage };
      const { page, finish } = await start('light', f);
      await page.getByRole('button', { name: 'Details' }).click();
      const panel = page.getByRole('complementary', { name: 'Channel details' });
      await panel.getByRole('tab', { name: 'About' }).waitFor();
      for (const b of c.gone) assert.equal(await panel.getByRole('button', { name: b }).count(), 0, `${c.label}: no ${b}`);
      if (c.note) assert.ok(await panel.getByText(c.note).isVisible());
      if (c.noTopic) assert.equal(await panel.getByRole('textbox', { name: 'Topic' }).count(), 0);
      await panel.getByRole('tab', { name: 'Members' }).click();
      await panel.getByRole('button', { name: /^Bo Berg/ }).waitFor();
      assert.equal(await panel.getByRole('button', { name: /^Remove / }).count(), 0, `${c.label}: nobody can be removed`);
      await finish();
    }
  });
});
