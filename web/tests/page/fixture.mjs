// A signed-in member account with three channels and two messages in the first.
export const ACCOUNT = {
  id: 'a1', email: 'ada@acme.test', displayName: 'Ada Lovelace', companyName: 'Acme Freight',
  companyColor: '#2563eb', connection: 'online', badge: { unread: 1, mentions: 2 },
};

export function message(seq, text, extra = {}) {
  return {
    key: `k${seq}`, seq, channelId: 'c1', author: { id: 'u2', name: 'Bo Berg', isMe: false },
    createdAt: '2026-12-17T09:00:00Z', delivery: 'sent', grouped: false,
    blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text }] }], cards: [], reactions: [], ...extra,
  };
}

export function fixture() {
  return {
    answers: {
      core_accounts: { accounts: [ACCOUNT] },
      core_preferences: { theme: 'light', density: 'comfortable', startAtLogin: false, notifications: [], server: [] },
      core_sidebar: {
        accountId: 'a1', companyName: 'Acme Freight', savedCount: 0,
        sections: [
          { kind: 'channels', items: [
            { channelId: 'c1', kind: 'public', label: 'general', badge: { unread: 0, mentions: 0 }, muted: false },
            { channelId: 'c2', kind: 'public', label: 'shipping', badge: { unread: 1, mentions: 2 }, muted: false },
          ] },
          { kind: 'directMessages', items: [
            { channelId: 'd1', kind: 'dm', label: 'Bo Berg', badge: { unread: 0, mentions: 0 }, muted: false, person: { state: 'active' } },
          ] },
        ],
      },
      core_channel: { accountId: 'a1', channelId: 'c1', kind: 'public', label: 'general', topic: 'Company-wide news', memberCount: 12, lastSeq: 2, lastReadSeq: 2 },
      core_messages: { messages: [message(1, 'Morning all'), message(2, 'The truck left at nine', { grouped: true })], hasMoreBefore: false, hasMoreAfter: false, lastReadSeq: 2 },
      core_scheduled: { items: [] },
      core_guest_ui_context: '{"accounts":[],"invitation":null}',
    },
    // At start the core has opened no channel yet: the quick switch of recent ones is empty, so
    // the first channel opens whatever a test's switcher lists.
    once: { core_quick_switch: { items: [] } },
  };
}
