// The page's only road to the native side.
//
// Commands: `window.webkit.messageHandlers.tressavo.postMessage({cmd, payload})`, answered by
// WebKit's script-message reply. The native side resolves with the command's JSON value and
// rejects with the JSON text of its error value ({code, message, reason?}); a rejection that is
// not such JSON (an undecodable argument object, an unknown command) is the framework's plain
// text and is wrapped here.
//
// Events: the shell evaluates `window.tressavoDispatch(name, payload)`; names are
// "core://event", "shell://preferences", "shell://shown", "shell://guest-invitation",
// "shell://check-update" and "shell:update".

export const HANDLER_NAME = 'tressavo';
export const DISPATCH_NAME = 'tressavoDispatch';

export interface CommandError {
  code: string;
  message: string;
  reason?: string;
}

interface ScriptMessageHandler {
  postMessage(message: { cmd: string; payload: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    tressavoDispatch?: (name: string, payload: unknown) => void;
  }
}

export function isCommandError(value: unknown): value is CommandError {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.code === 'string' && typeof v.message === 'string';
}

export function commandError(code: string, message: string): CommandError {
  return { code, message };
}

function handler(): ScriptMessageHandler | undefined {
  return window.webkit?.messageHandlers?.[HANDLER_NAME];
}

export function hasShell(): boolean {
  return typeof handler()?.postMessage === 'function';
}

// Whatever the native side or the engine rejected with, as a command error.
export function toCommandError(reason: unknown): CommandError {
  if (isCommandError(reason)) {
    return reason.reason === undefined
      ? { code: reason.code, message: reason.message }
      : { code: reason.code, message: reason.message, reason: reason.reason };
  }
  const text = reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : '';
  if (text) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (isCommandError(parsed)) return toCommandError(parsed);
    } catch {
      // plain text from the framework
    }
    if (text.startsWith('invalid args')) return { code: 'VALIDATION_ERROR', message: text };
    return { code: 'INTERNAL', message: text };
  }
  return { code: 'INTERNAL', message: String(reason) };
}

export async function invokeCommand<T = unknown>(
  cmd: string,
  payload: Record<string, unknown> = {},
): Promise<T> {
  const h = handler();
  if (!h) throw commandError('INTERNAL', 'no native side');
  try {
    return (await h.postMessage({ cmd, payload })) as T;
  } catch (e) {
    throw toCommandError(e);
  }
}

// Core commands take their argument record under "args".
export function coreCall<T = unknown>(verb: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>('core_' + verb, { args });
}

type EventHandler = (payload: unknown) => void;
const eventHandlers = new Map<string, Set<EventHandler>>();

function dispatch(name: string, payload: unknown): void {
  const set = eventHandlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error('event handler failed', name, e);
    }
  }
}

function ensureDispatcher(): void {
  if (window.tressavoDispatch !== dispatch) {
    Object.defineProperty(window, DISPATCH_NAME, {
      value: dispatch,
      configurable: true,
      writable: false,
    });
  }
}

export function listenEvent(name: string, h: EventHandler): () => void {
  ensureDispatcher();
  let set = eventHandlers.get(name);
  if (!set) eventHandlers.set(name, (set = new Set()));
  set.add(h);
  return () => {
    set.delete(h);
  };
}
