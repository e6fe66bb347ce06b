import { afterEach, describe, expect, it, vi } from 'vitest';
import { coreCall, hasShell, invokeCommand, listenEvent } from '../../src/bridge/ipc';

afterEach(() => {
  delete window.webkit;
});

function shell(answer: (m: { cmd: string; payload: Record<string, unknown> }) => Promise<unknown>) {
  const seen: unknown[] = [];
  window.webkit = { messageHandlers: { tressavo: { postMessage: (m) => (seen.push(m), answer(m)) } } };
  return seen;
}

describe('commands over the script-message handler', () => {
  it('posts the command with its payload and wraps core arguments', async () => {
    const seen = shell(async () => 42);
    expect(await invokeCommand('shell_set_badge', { count: 3 })).toBe(42);
    await coreCall('sidebar', { accountId: 'a1' });
    expect(seen).toEqual([
      { cmd: 'shell_set_badge', payload: { count: 3 } },
      { cmd: 'core_sidebar', payload: { args: { accountId: 'a1' } } },
    ]);
  });

  it.each([
    ['the error value as JSON text', '{"code":"NOT_FOUND","message":"no such channel"}', { code: 'NOT_FOUND', message: 'no such channel' }],
    ['an Error carrying it', new Error('{"code":"X","message":"y","reason":"z"}'), { code: 'X', message: 'y', reason: 'z' }],
    ['the framework\'s plain text', 'unknown command', { code: 'INTERNAL', message: 'unknown command' }],
  ])('a rejection with %s is a command error', async (_n, reason, want) => {
    shell(() => Promise.reject(reason));
    await expect(invokeCommand('core_x')).rejects.toEqual(want);
  });

  it('outside the shell there is no handler and a call fails without posting', async () => {
    expect(hasShell()).toBe(false);
    await expect(invokeCommand('core_accounts')).rejects.toMatchObject({ code: 'INTERNAL' });
  });
});

describe('events through the page dispatcher', () => {
  it('reaches every listener of that name, survives a failing one, and stops after unlisten', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: unknown[] = [];
    const offBad = listenEvent('core://event', () => {
      throw new Error('boom');
    });
    const off = listenEvent('core://event', (p) => got.push(p));
    listenEvent('shell://shown', () => got.push('shown'));
    window.tressavoDispatch!('core://event', { type: 'allChanged' });
    window.tressavoDispatch!('shell:update', { state: 'idle' });
    off();
    offBad();
    window.tressavoDispatch!('core://event', { type: 'late' });
    expect(got).toEqual([{ type: 'allChanged' }]);
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });

  it('a plain assignment does not replace the dispatcher', () => {
    listenEvent('x', () => {});
    const before = window.tressavoDispatch;
    expect(() => {
      (window as { tressavoDispatch?: unknown }).tressavoDispatch = () => {};
    }).toThrow();
    expect(window.tressavoDispatch).toBe(before);
  });
});
