export type Tone = 'info' | 'success' | 'error';

export interface Toast {
  id: number;
  tone: Tone;
  text: string;
  action?: { label: string; run: () => void };
}

export interface ToastOptions {
  duration?: number;
  action?: { label: string; run: () => void };
}

export const MAX_TOASTS = 4;

export class ToastStore {
  items = $state.raw<Toast[]>([]);
  #next = 1;
  readonly #timers = new Map<number, ReturnType<typeof setTimeout>>();

  show(tone: Tone, text: string, options: ToastOptions = {}): number {
    const id = this.#next++;
    const toast: Toast = options.action ? { id, tone, text, action: options.action } : { id, tone, text };
    const kept = [...this.items, toast];
    for (const dropped of kept.slice(0, Math.max(0, kept.length - MAX_TOASTS))) this.#stop(dropped.id);
    this.items = kept.slice(-MAX_TOASTS);
    const duration = options.duration ?? (tone === 'error' ? 8000 : 4500);
    if (duration > 0) this.#timers.set(id, setTimeout(() => this.dismiss(id), duration));
    return id;
  }

  info(text: string, options?: ToastOptions): number {
    return this.show('info', text, options);
  }
  success(text: string, options?: ToastOptions): number {
    return this.show('success', text, options);
  }
  error(text: string, options?: ToastOptions): number {
    return this.show('error', text, options);
  }

  dismiss(id: number): void {
    this.#stop(id);
    this.items = this.items.filter((t) => t.id !== id);
  }

  clear(): void {
    for (const id of [...this.#timers.keys()]) this.#stop(id);
    this.items = [];
  }

  #stop(id: number): void {
    const timer = this.#timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.#timers.delete(id);
  }
}
