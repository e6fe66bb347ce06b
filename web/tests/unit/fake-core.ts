// A stand-in for the native side: answers by command name and records every call.
export type Answer = unknown | ((payload: Record<string, unknown>) => unknown);

export class FakeCore {
  calls: { cmd: string; payload: Record<string, unknown> }[] = [];
  answers = new Map<string, Answer>();
  handlers = new Map<string, (payload: unknown) => void>();
  subscriptions: string[] = [];

  invoke = async (cmd: string, payload: Record<string, unknown>): Promise<unknown> => {
    this.calls.push({ cmd, payload: structuredClone(payload) });
    if (!this.answers.has(cmd)) return null;
    const a = this.answers.get(cmd);
    return typeof a === 'function' ? (a as (p: Record<string, unknown>) => unknown)(payload) : a;
  };

  listen = (event: string, h: (payload: unknown) => void): (() => void) => {
    this.subscriptions.push(event);
    this.handlers.set(event, h);
    return () => this.handlers.delete(event);
  };

  emit(payload: unknown): void {
    this.handlers.get('core://event')?.(payload);
  }

  args(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.payload.args as Record<string, unknown>);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const tick = () => new Promise((r) => setTimeout(r, 0));
