// What an app or webhook creation showed once, per account, until the person says "Done": the
// tab is drawn afresh each time it is shown, and a token lost by switching tabs is lost for good.
import type { Raw } from '../models/raw';
import type { UiCreatedApp } from '../models/types';

class ShownOnce {
  apps = $state.raw<Record<string, UiCreatedApp>>({});
  hooks = $state.raw<Record<string, Raw>>({});

  setApp(accountId: string, v: UiCreatedApp | null) {
    const { [accountId]: _, ...rest } = this.apps;
    this.apps = v ? { ...rest, [accountId]: v } : rest;
  }

  setHook(accountId: string, v: Raw | null) {
    const { [accountId]: _, ...rest } = this.hooks;
    this.hooks = v ? { ...rest, [accountId]: v } : rest;
  }
}

export const shownOnce = new ShownOnce();
