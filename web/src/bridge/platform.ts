// The shell's own commands and events.
import { osOf, type Os } from '../theme/appearance';
import type { Invoke, Listen } from './core';

export interface ShellHandlers {
  preferences?: () => void;
  shown?: () => void;
  guestInvitation?: () => void;
}

export interface PlatformOptions {
  invoke: Invoke;
  listen: Listen;
  userAgent?: string;
  win?: Pick<Window, 'addEventListener'> | null;
  now?: () => number;
  offsetMinutes?: () => number;
}

export class ShellPlatform {
  readonly os: Os;
  readonly #invoke: Invoke;
  readonly #listen: Listen;
  readonly #win: PlatformOptions['win'];
  readonly #now: () => number;
  readonly #offset: () => number;

  constructor(o: PlatformOptions) {
    this.#invoke = o.invoke;
    this.#listen = o.listen;
    this.os = osOf(o.userAgent ?? navigator.userAgent);
    this.#win = o.win === undefined ? window : o.win;
    this.#now = o.now ?? (() => performance.now());
    this.#offset = o.offsetMinutes ?? (() => new Date().getTimezoneOffset());
  }

  listenEvent(name: string, handler: (payload: unknown) => void): () => void {
    return this.#listen(name, handler);
  }

  invoke(cmd: string, payload: Record<string, unknown> = {}): Promise<unknown> {
    return this.#invoke(cmd, payload);
  }

  async openExternal(url: string): Promise<void> {
    await this.#invoke('shell_open_external', { url }).catch(() => {});
  }

  async setBadge(count: number): Promise<void> {
    await this.#invoke('shell_set_badge', { count });
  }

  async setLaunchAtLogin(enabled: boolean): Promise<void> {
    await this.#invoke('shell_set_launch_at_login', { enabled });
  }

  async testNotification(label: string, body: string): Promise<void> {
    await this.#invoke('shell_test_notification', { label, body });
  }

  async setLocale(locale: string): Promise<void> {
    await this.#invoke('shell_set_locale', { locale });
  }

  // Shell listeners, the network's return, and the page's UTC offset (east positive).
  async listen(h: ShellHandlers): Promise<void> {
    if (h.preferences) this.#listen('shell://preferences', h.preferences);
    if (h.shown) this.#listen('shell://shown', h.shown);
    if (h.guestInvitation) this.#listen('shell://guest-invitation', h.guestInvitation);
    this.#win?.addEventListener('online', () => {
      this.#invoke('core_network_changed', { args: {} }).catch(() => {});
    });
    await this.#invoke('core_set_utc_offset', { args: { minutes: -this.#offset() } });
  }

  async markReady(): Promise<void> {
    await this.#invoke('shell_ready', { uiMs: this.#now() });
  }

  async markFrame(): Promise<void> {
    await this.#invoke('shell_frame', {});
  }
}
