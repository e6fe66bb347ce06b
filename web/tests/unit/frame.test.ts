import { describe, expect, it } from 'vitest';
import { isMac, keyAction, type KeyContext, type KeyLike } from '../../src/frame/keys';
import { bannerFor, screenFor } from '../../src/frame/routes';
import type { Route } from '../../src/state/app.svelte';
import type { UiAccount } from '../../src/models/types';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({ mac: false, overlay: 'none', channels: true, threadOpen: false, fromEditable: false, ...over });
const ctrl = { ctrlKey: true };

describe('global keys', () => {
  it.each<[string, KeyLike, Partial<KeyContext>, ReturnType<typeof keyAction>]>([
    ['Ctrl+K opens the switcher', key('k', ctrl), {}, { kind: 'switcher' }],
    ['Ctrl+K acts while preferences are open', key('K', ctrl), { overlay: 'preferences' }, { kind: 'switcher' }],
    ['Ctrl+Shift+K is not the switcher', key('K', { ...ctrl, shiftKey: true }), {}, null],
    ['Ctrl+Alt+K is not the switcher', key('k', { ...ctrl, altKey: true }), {}, null],
    ['Meta+K on a Mac', key('k', { metaKey: true }), { mac: true }, { kind: 'switcher' }],
    ['Meta+K elsewhere does nothing', key('k', { metaKey: true }), {}, null],
    ['Ctrl+K on a Mac does nothing', key('k', ctrl), { mac: true }, null],
    ['Ctrl+1 opens the first account', key('1', ctrl), {}, { kind: 'account', index: 0 }],
    ['Ctrl+9 the ninth', key('9', ctrl), {}, { kind: 'account', index: 8 }],
    ['Ctrl+0 nothing', key('0', ctrl), {}, null],
    ['Ctrl+Shift+1 nothing', key('!', { ...ctrl, shiftKey: true }), {}, null],
    ['Ctrl+1 under an overlay nothing', key('1', ctrl), { overlay: 'switcher' }, null],
    ['Ctrl+Shift+M starts a meeting', key('M', { ...ctrl, shiftKey: true }), {}, { kind: 'meet' }],
    ['Ctrl+M without Shift nothing', key('m', ctrl), {}, null],
    ['Ctrl+F searches', key('f', ctrl), {}, { kind: 'search' }],
    ['Ctrl+Shift+F nothing', key('F', { ...ctrl, shiftKey: true }), {}, null],
    ['Ctrl+N new conversation', key('n', ctrl), {}, { kind: 'new-conversation' }],
    ['Ctrl+N without the channels feature', key('n', ctrl), { channels: false }, null],
    ['Ctrl+comma preferences', key(',', ctrl), {}, { kind: 'preferences' }],
    ['Ctrl+comma under the switcher nothing', key(',', ctrl), { overlay: 'switcher' }, null],
    ['Alt+Down next channel', key('ArrowDown', { altKey: true }), {}, { kind: 'step', direction: 1, unreadOnly: false }],
    ['Alt+Up previous channel', key('ArrowUp', { altKey: true }), {}, { kind: 'step', direction: -1, unreadOnly: false }],
    ['Alt+Shift+Down next unread', key('ArrowDown', { altKey: true, shiftKey: true }), {}, { kind: 'step', direction: 1, unreadOnly: true }],
    ['Ctrl+Alt+Down nothing', key('ArrowDown', { altKey: true, ...ctrl }), {}, null],
    ['Down alone nothing', key('ArrowDown'), {}, null],
    ['Escape marks read', key('Escape'), {}, { kind: 'mark-read' }],
    ['Escape closes an open thread', key('Escape'), { threadOpen: true }, { kind: 'close-thread' }],
    ['Escape in the composer with a thread marks read', key('Escape'), { threadOpen: true, fromEditable: true }, { kind: 'mark-read' }],
    ['Escape already handled inside', key('Escape', { defaultPrevented: true }), { threadOpen: true }, null],
    ['Escape under an overlay', key('Escape'), { overlay: 'add-account' }, null],
    ['a letter alone', key('k'), {}, null],
  ])('%s', (_name, e, c, want) => {
    expect(keyAction(e, ctx(c))).toEqual(want);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false],
  ])('%s is a Mac: %s', (ua, want) => {
    expect(isMac(ua)).toBe(want);
  });
});

const account = (connection: UiAccount['connection']) => ({ connection }) as UiAccount;

describe('routes', () => {
  it.each<[Route, string, boolean]>([
    [{ kind: 'channel', accountId: 'a', channelId: 'c' }, 'conversation', true],
    [{ kind: 'all' }, 'all', false],
    [{ kind: 'search', accountId: null, query: 'x' }, 'search', true],
    [{ kind: 'saved', accountId: 'a' }, 'saved', true],
    [{ kind: 'scheduled', accountId: 'a' }, 'scheduled', true],
    [{ kind: 'empty' }, 'empty', true],
  ])('%j shows %s, sidebar %s', (route, screen, sidebar) => {
    expect(screenFor(route)).toEqual({ screen, sidebar });
  });

  const channel: Route = { kind: 'channel', accountId: 'a', channelId: 'c' };
  it.each<[string, Route, UiAccount | null, string | null]>([
    ['a signed-out account asks to sign in again', channel, account('signed_out'), 'expired'],
    ['on the saved screen too', { kind: 'saved', accountId: 'a' }, account('signed_out'), 'expired'],
    ['offline is a quiet note', channel, account('offline'), 'offline'],
    ['connected shows nothing', channel, account('connected'), null],
    ['connecting shows nothing', channel, account('connecting'), null],
    ['the all screen never shows one', { kind: 'all' }, account('signed_out'), null],
    ['no account, no banner', channel, null, null],
  ])('%s', (_n, route, acc, want) => {
    expect(bannerFor(route, acc)).toBe(want);
  });
});
