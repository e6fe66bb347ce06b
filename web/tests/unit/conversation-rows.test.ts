import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import Attachment from '../../src/conversation/Attachment.svelte';
import CodeBlock from '../../src/conversation/CodeBlock.svelte';
import MessageRow from '../../src/conversation/MessageRow.svelte';
import { setLocale } from '../../src/locale';
import type { UiAttachment, UiMessage } from '../../src/models/types';

beforeAll(() => setLocale('en'));
afterEach(() => cleanup());

const NOW = Date.UTC(2026, 11, 17, 12, 0);
const rowMessage = (extra: Partial<UiMessage> = {}): UiMessage => ({
  id: 'k1', seq: 1, clientMsgId: null, channelId: 'c1', author: { id: 'u2', guest: false, name: 'Bo Berg', avatar: null, presence: 'active' },
  at: NOW - 60_000, editedAt: null, deleted: false, state: 'sent',
  blocks: [{ kind: 'paragraph', data: { inlines: [{ kind: 'text', data: { text: 'The truck left' } }] } }],
  attachments: [], reactions: [], thread: null, threadRoot: null, mentionsMe: false, canEdit: true, canDelete: true,
  pinned: false, own: true, saved: false, showHeader: true, ...extra,
});
const all = { onaddreaction: () => {}, onreply: () => {}, onsave: () => {}, onedit: () => {}, ondelete: () => {}, onretry: () => {}, oncopylink: () => {} };
const labels = (c: HTMLElement) => [...c.querySelectorAll('[role="toolbar"] button')].map((b) => b.getAttribute('aria-label'));

describe('message row', () => {
  it.each<[string, Partial<UiMessage>, Record<string, unknown>, string[]]>([
    ['a sent message of mine', {}, {}, ['Add reaction', 'Reply in thread', 'Save', 'Edit', 'Delete', 'More actions']],
    ['without edit or delete rights', { canEdit: false, canDelete: false }, {}, ['Add reaction', 'Reply in thread', 'Save', 'More actions']],
    ['a saved one offers to remove it', { saved: true }, { oncopylink: undefined }, ['Add reaction', 'Reply in thread', 'Remove from saved', 'Edit', 'Delete']],
    ['inside a thread: no reply', {}, { inThread: true, oncopylink: undefined }, ['Add reaction', 'Save', 'Edit', 'Delete']],
    ['a pending one: no toolbar', { state: 'sending', seq: null }, {}, []],
    ['a failed one: no toolbar', { state: 'failed', seq: null }, {}, []],
    ['a deleted one: no toolbar', { deleted: true }, {}, []],
    ['while edited: no toolbar', {}, { editing: 'The truck left' }, []],
    ['while the first screen is drawn: not yet', {}, { tools: false }, []],
  ])('toolbar of %s', (_n, extra, props, want) => {
    const { container } = render(MessageRow, { props: { message: rowMessage(extra), now: NOW, ...all, ...props } as never });
    expect(labels(container)).toEqual(want);
  });

  it('a failed send offers Try again and Delete, each reaching its callback', async () => {
    const onretry = vi.fn();
    const ondelete = vi.fn();
    const { getByRole, getByText } = render(MessageRow, { props: { message: rowMessage({ state: 'failed', seq: null }), now: NOW, onretry, ondelete } });
    getByText('Not sent.');
    await fireEvent.click(getByRole('button', { name: 'Try again' }));
    await fireEvent.click(getByRole('button', { name: 'Delete' }));
    expect([onretry.mock.calls.length, ondelete.mock.calls.length]).toEqual([1, 1]);
  });

  it('a pending message is busy and titled as sending', () => {
    const { container } = render(MessageRow, { props: { message: rowMessage({ state: 'sending', seq: null }), now: NOW } });
    const article = container.querySelector('article')!;
    expect([article.getAttribute('aria-busy'), article.title, article.classList.contains('pending')]).toEqual(['true', 'Sending', true]);
  });

  it.each([
    ['saves the trimmed text on Enter', '  new text  ', 'Enter', false, ['new text'], 0],
    ['does not save only spaces', '    ', 'Enter', false, [], 0],
    ['Shift+Enter is a new line, not a save', 'x', 'Enter', true, [], 0],
    ['Escape cancels', 'x', 'Escape', false, [], 1],
  ])('the editor %s', async (_n, text, key, shift, saves, cancels) => {
    const onsaveedit = vi.fn();
    const oncanceledit = vi.fn();
    const outside = vi.fn();
    const { getByRole } = render(MessageRow, { props: { message: rowMessage(), now: NOW, editing: 'old', onsaveedit, oncanceledit } });
    document.addEventListener('keydown', outside);
    const box = getByRole('textbox', { name: 'Edit' }) as HTMLTextAreaElement;
    await tick();
    expect(box.value).toBe('old');
    await fireEvent.input(box, { target: { value: text } });
    await fireEvent.keyDown(box, { key, shiftKey: shift });
    expect(onsaveedit.mock.calls.map((c) => c[0])).toEqual(saves);
    expect(oncanceledit).toHaveBeenCalledTimes(cancels);
    // Escape stays in the editor: the thread panel around it does not close
    if (key === 'Escape') expect(outside).not.toHaveBeenCalled();
    document.removeEventListener('keydown', outside);
  });

  it('a thread summary counts replies and marks unread ones', () => {
    const thread = { replies: 3, lastReplyAt: NOW - 5 * 60_000, participants: [], unread: true };
    const { getByRole } = render(MessageRow, { props: { message: rowMessage({ thread }), now: NOW, onreply: () => {} } });
    const button = getByRole('button', { name: /3 replies/ });
    expect(button.textContent).toContain('5 minutes ago');
    expect(button.querySelector('[aria-label="Unread replies"]')).not.toBeNull();
  });
});

describe('code block', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');
  it.each([
    ['15 lines show fully with no button', 15, null],
    ['16 lines fold with the count', 16, 'Show all (16 lines)'],
  ])('%s', (_n, n, button) => {
    const { container } = render(CodeBlock, { props: { code: { text: lines(n), lang: null, label: null, tokens: [] } } });
    expect(container.querySelector('.fold')?.textContent?.replace('▾', '').trim() ?? null).toBe(button);
    expect(container.querySelector('pre')!.classList.contains('folded')).toBe(button !== null);
  });

  it('draws plain tokens as plain text and others in spans', () => {
    const { container } = render(CodeBlock, { props: { code: { text: 'let x', lang: 'js', label: 'js', tokens: [{ kind: 'keyword', text: 'let' }, { kind: 'plain', text: ' x' }] } } });
    const pre = container.querySelector('pre')!;
    expect([...pre.querySelectorAll('span')].map((s) => s.className.split(' ')[0])).toEqual(['tok-keyword']);
    expect(pre.textContent).toBe('let x');
  });
});

describe('cards', () => {
  const rich = (stripe: string): UiAttachment => ({ kind: 'rich', data: { stripe, blocks: [{ kind: 'header', text: 'Build' }] } });
  it.each([
    ['a lower-case colour becomes the stripe', '#12ab9f', '#12ab9f'],
    ['an upper-case colour is refused', '#12AB9F', 'var(--color-rule-strong)'],
    ['good', 'good', 'var(--color-verified)'],
    ['anything else', 'red', 'var(--color-rule-strong)'],
  ])('rich stripe: %s', (_n, stripe, want) => {
    const { container } = render(Attachment, { props: { card: rich(stripe) } });
    const el = container.querySelector('.rich') as HTMLElement;
    const value = el.style.getPropertyValue('border-left-color');
    expect(value === want || (want === '#12ab9f' && value === 'rgb(18, 171, 159)')).toBe(true);
  });

  it.each([
    ['report.pdf', 'PDF'],
    ['README', 'Drive'],
    ['archive.tar.gz', 'GZ'],
  ])('file %s is labelled %s', (name, label) => {
    const card: UiAttachment = { kind: 'file', data: { name, size: 2048, mime: 'application/pdf', url: 'https://drive.test/f', source: { drive: 'd', nodeId: 'n', version: 1 }, thumb: null, received: false, deleteAfter: null } };
    const { container } = render(Attachment, { props: { card } });
    expect(container.querySelector('.vm-label')!.textContent).toBe(label);
  });

  const PIC = 'data:image/png;base64,iVBORw0KGgo=';
  const go = { text: 'Go', style: null, url: 'https://x.test', actionId: null, value: null, blockId: null };
  it.each([
    ['a picture wins over the button', { src: PIC, alt: 'Truck' }, go, 'img', null],
    ['without a picture source the button', { src: null, alt: 'Truck' }, go, null, 'Go'],
    ['neither', null, null, null, null],
  ])('rich text block beside its text: %s', (_n, image, button, img, label) => {
    const card: UiAttachment = { kind: 'rich', data: { stripe: null, blocks: [{ kind: 'text', blocks: [{ kind: 'paragraph', data: { inlines: [{ kind: 'text', data: { text: 'Loaded' } }] } }], image, button }] } };
    const { container } = render(Attachment, { props: { card } });
    expect([container.querySelector('.thumb')?.tagName.toLowerCase() ?? null, container.querySelector('button')?.textContent?.trim() ?? null]).toEqual([img, label]);
  });

  it('a rich context line shows its time relative to now', () => {
    const card: UiAttachment = { kind: 'rich', data: { stripe: null, blocks: [{ kind: 'context', blocks: [], time: NOW - 5 * 60_000 }] } };
    const { container } = render(Attachment, { props: { card, now: NOW } });
    expect(container.querySelector('.context time')!.textContent).toBe('5 minutes ago');
  });

  it('an app button with only an action id is disabled without actions', async () => {
    const onaction = vi.fn();
    const card: UiAttachment = { kind: 'rich', data: { stripe: null, blocks: [{ kind: 'actions', buttons: [{ text: 'Approve', style: 'primary', url: null, actionId: 'ok', value: null, blockId: null }, { text: 'Open', style: null, url: 'https://x.test', actionId: 'open', value: null, blockId: null }] }] } };
    const off = render(Attachment, { props: { card } });
    const [approve, open] = [...off.container.querySelectorAll('button')] as HTMLButtonElement[];
    expect([approve!.disabled, approve!.parentElement!.title, open!.disabled]).toEqual([true, 'Only the app that posted this can handle this button', false]);
    off.unmount();
    const onopen = vi.fn();
    const on = render(Attachment, { props: { card, onaction, onopen } });
    const buttons = [...on.container.querySelectorAll('button')] as HTMLButtonElement[];
    await fireEvent.click(buttons[1]!);
    // with actions possible, a button with both calls only the action
    expect([onaction.mock.calls.length, onopen.mock.calls.length]).toEqual([1, 0]);
  });
});
