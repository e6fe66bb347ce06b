// Page start: find the mount point, the shell's IPC object and the fixed clock, then mount.
import { mount } from 'svelte';
import { t } from './locale';
import { CoreBridge } from './bridge/core';
import { hasShell, invokeCommand, listenEvent } from './bridge/ipc';
import { ShellPlatform } from './bridge/platform';
import App from './App.svelte';

export function fixedNow(search: string): number | null {
  const raw = new URLSearchParams(search).get('now');
  if (raw === null || raw.trim() === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

function mountFailure(target: HTMLElement): void {
  const p = document.createElement('p');
  p.className = 'vm-boot-failure';
  p.textContent = t('login.network');
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'vm-btn primary md';
  button.textContent = t('message.retry');
  button.addEventListener('click', () => location.reload());
  const box = document.createElement('div');
  box.className = 'vm-boot-failure-box';
  box.append(p, button);
  target.replaceChildren(box);
}

export function boot(): void {
  const target = document.getElementById('app');
  if (!target) return;
  try {
    if (!hasShell()) throw new Error('velmora Tressavo must run inside the app.');
    const storage = (() => {
      try {
        return window.localStorage;
      } catch {
        return null;
      }
    })();
    const bridge = new CoreBridge({
      invoke: invokeCommand,
      listen: listenEvent,
      storage,
      browserLanguage: navigator.language,
    });
    const platform = new ShellPlatform({ invoke: invokeCommand, listen: listenEvent });
    mount(App, { target, props: { bridge, platform, now: fixedNow(location.search) } });
  } catch (e) {
    console.error(e);
    mountFailure(target);
  }
}
