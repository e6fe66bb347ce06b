import type { UiAccount, UiMessage } from '../models/types';

// What the screens hear, derived from the core's events.
export type PageEvent =
  | { kind: 'accounts'; accounts: UiAccount[] }
  | { kind: 'sidebar'; accountId: string }
  | { kind: 'channel'; accountId: string; channelId: string }
  | { kind: 'message.new'; accountId: string; message: UiMessage }
  | { kind: 'message.delete'; accountId: string; channelId: string; id: string }
  | { kind: 'timeline'; accountId: string; channelId: string; removed: boolean }
  | { kind: 'thread'; accountId: string; channelId: string; rootSeq: number }
  | { kind: 'typing'; accountId: string; channelId: string; names: string[] }
  | { kind: 'all' }
  | { kind: 'scheduled'; accountId: string }
  | { kind: 'saved'; accountId: string }
  | { kind: 'images'; accountId: string }
  | {
      kind: 'call.incoming';
      accountId: string;
      channelId: string;
      callId: string;
      url: string;
      company: string;
      from: string;
    }
  | {
      kind: 'call.ended';
      accountId: string;
      channelId: string;
      callId: string;
      end: string;
      by: string | null;
      reply: string | null;
    };

export type PageListener = (event: PageEvent) => void;

export const CORE_EVENT = 'core://event';
