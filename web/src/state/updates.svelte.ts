import { t } from '../locale';
import type { ShellPlatform } from '../bridge/platform';
import type { ToastStore } from './toasts.svelte';
import { obj, str, strOrNull } from '../models/raw';

export interface UpdateStatus {
  state: string;
  currentVersion: string;
  version: string | null;
  notes: string | null;
}

function statusOf(raw: unknown): UpdateStatus {
  const s = obj(raw);
  return {
    state: str(s.state, 'error'),
    currentVersion: str(s.currentVersion),
    version: strOrNull(s.version),
    notes: strOrNull(s.notes),
  };
}

export class UpdatesStore {
  status = $state.raw<UpdateStatus>({ state: 'disabled', currentVersion: '', version: null, notes: null });
  open = $state.raw(false);
  get busy(): boolean {
    return this.status.state === 'checking' || this.status.state === 'installing';
  }

  #events = 0;
  #offered: string | null = null;
  #connected = false;

  constructor(
    private readonly platform: ShellPlatform | null,
    private readonly toasts: ToastStore,
  ) {}

  connect(): () => void {
    const platform = this.platform;
    if (!platform) return () => {};
    this.#connected = true;
    const offs: (() => void)[] = [];
    try {
      offs.push(
        platform.listenEvent('shell:update', (payload) => {
          if (!this.#connected) return;
          this.#events++;
          this.apply(payload);
        }),
      );
      offs.push(
        platform.listenEvent('shell://check-update', () => {
          if (!this.#connected) return;
          this.open = true;
          void this.check();
        }),
      );
    } catch {
      this.status = { ...this.status, state: 'error' };
      return () => offs.forEach((off) => off());
    }
    const seen = this.#events;
    platform
      .invoke('shell_update_status')
      .then((raw) => {
        if (this.#connected && this.#events === seen) this.apply(raw);
      })
      .catch(() => {
        if (this.#connected) this.status = { ...this.status, state: 'error' };
      });
    return () => {
      this.#connected = false;
      offs.forEach((off) => off());
    };
  }

  apply(raw: unknown): void {
    const s = statusOf(raw);
    this.status = s;
    if (s.state === 'available' && s.version !== null && s.version !== this.#offered) {
      this.#offered = s.version;
      this.toasts.info(t('updates.available', { version: s.version }), {
        duration: 15000,
        action: { label: t('updates.title'), run: () => (this.open = true) },
      });
    }
  }

  async check(): Promise<void> {
    if (!this.platform || this.busy) return;
    this.status = { ...this.status, state: 'checking' };
    try {
      this.apply(await this.platform.invoke('shell_check_update'));
    } catch {
      this.status = { ...this.status, state: 'error' };
    }
  }

  async install(): Promise<void> {
    if (!this.platform || this.busy || this.status.state !== 'available') return;
    this.status = { ...this.status, state: 'installing' };
    try {
      await this.platform.invoke('shell_install_update');
    } catch {
      this.status = { ...this.status, state: 'error' };
    }
  }
}
