import { describe, expect, it } from 'vitest';
import * as m from '../../src/models/convert';
import { isoText, timeFromText, timestampText } from '../../src/models/raw';

const author = { id: 'u1', name: 'Ada Lovelace', avatarUrl: 'https://x.test/a.png', guest: false, isMe: false };

function view(extra: Record<string, unknown> = {}) {
  return {
    key: 'k1', seq: 5, channelId: 'c1', author, createdAt: '2026-01-02T03:04:05Z', deleted: false,
    delivery: 'sent', blocks: [], cards: [], reactions: [], threadRootSeq: null, mentionsMe: false,
    canEdit: true, canDelete: true, saved: false, pinned: false, grouped: false, ...extra,
  };
}

describe('times and pictures', () => {
  it.each([
    ['2026-01-02T03:04:05Z', Date.UTC(2026, 0, 2, 3, 4, 5)],
    ['', 0],
    [undefined, 0],
    ['yesterday-ish', 0],
    [42, 0],
  ])('time of %j is %d', (text, ms) => {
    expect(timeFromText(text)).toBe(ms);
  });

  it('cuts texts sent back to whole seconds, or keeps milliseconds where asked', () => {
    const ms = Date.UTC(2026, 11, 17, 9, 30, 45, 678);
    expect(timestampText(ms)).toBe('2026-12-17T09:30:45Z');
    expect(isoText(ms)).toBe('2026-12-17T09:30:45.678Z');
  });

  it.each([
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['https://cdn.test/a.png', null],
    ['data:text/html,<script>', null],
    [null, null],
  ])('avatar %j becomes %j', (url, want) => {
    expect(m.person({ ...author, avatarUrl: url }).avatar).toBe(want);
  });
});

describe('accounts', () => {
  it.each([
    ['idle', 'connecting'], ['connecting', 'connecting'], ['syncing', 'connected'], ['online', 'connected'],
    ['offline', 'offline'], ['signInRequired', 'signed_out'], ['updateRequired', 'signed_out'],
    ['sleeping', 'offline'], ['toString', 'offline'], [undefined, 'offline'],
  ])('connection %j shows as %s', (c, want) => {
    expect(m.account({ id: 'a', connection: c }).connection).toBe(want);
  });

  it.each([
    [{ type: 'ownDrive' }, { kind: 'own' }],
    [{ type: 'serverUpload' }, { kind: 'server' }],
    [{ type: 'ticket' }, { kind: 'ticket' }],
    [{ type: 'unavailable', canEnable: true }, { kind: 'unavailable', canEnable: true }],
    [undefined, { kind: 'unavailable', canEnable: false }],
    [{ type: 'cloud' }, { kind: 'unavailable', canEnable: false }],
  ])('file sharing %j is %j', (fs, want) => {
    expect(m.account({ id: 'a', fileSharing: fs }).files).toEqual(want);
  });

  it('keeps the badge, company and status, with the user id left empty', () => {
    const a = m.account({
      id: 'a1', email: 'e@x.test', displayName: 'E', companyName: 'Acme', companyColor: '#112233',
      companyLogo: 'https://x.test/logo.png', connection: 'online', badge: { unread: 3, mentions: 1 },
      status: { text: 'Lunch', emoji: null, until: '2026-01-01T12:00:00Z' },
    });
    expect(a).toMatchObject({
      userId: '', guest: false, firstSync: false, unread: 3, mentions: 1,
      company: { name: 'Acme', color: '#112233', logo: null },
      status: { text: 'Lunch', emoji: null, until: Date.UTC(2026, 0, 1, 12) },
    });
  });
});

describe('sidebar', () => {
  it('drops the saved section and numbers custom sections by their place after that', () => {
    const sb = m.sidebar(
      {
        accountId: 'a1', companyName: 'Acme', savedCount: 2,
        sections: [
          { kind: 'saved', items: [] },
          { kind: 'channels', items: [] },
          { kind: 'custom', title: 'Projects', items: [] },
          { kind: 'directMessages', items: [] },
          { kind: 'custom', title: 'Later', items: [] },
          { kind: 'weird', items: [] },
        ],
      },
      '#abcdef',
    );
    expect(sb.sections.map((s) => [s.id, s.kind])).toEqual([
      ['channels', 'channels'], ['custom-1', 'custom'], ['direct', 'direct'], ['custom-3', 'custom'], ['custom-4', 'custom'],
    ]);
    expect(sb.company).toEqual({ name: 'Acme', color: '#abcdef', logo: null });
  });

  it('takes a person item\'s presence from the person, else the item', () => {
    const sb = m.sidebar(
      {
        sections: [{
          kind: 'directMessages',
          items: [
            { channelId: 'd1', kind: 'dm', label: 'Bo', badge: { unread: 1, mentions: 0 }, muted: false, person: { state: 'active', dnd: true, statusText: 'Away' } },
            { channelId: 'd2', kind: 'dm', label: 'Cy', badge: {}, presence: 'away' },
            { channelId: 'c1', kind: 'public', label: 'general', badge: {} },
          ],
        }],
      },
      '#000000',
    );
    const items = sb.sections[0]!.items;
    expect(items.map((i) => i.presence)).toEqual(['dnd', 'away', null]);
    expect(items[0]!.status).toEqual({ emoji: null, text: 'Away', inMeeting: false });
    expect(items[2]!.draft).toBe(false);
  });
});

describe('channel', () => {
  it('fills defaults and finds the dm peer with its presence', () => {
    const c = m.channel({
      accountId: 'a1', channelId: 'c1', kind: 'dm', label: 'Bo', memberCount: 2, lastSeq: 12, archived: false,
      members: [{ id: 'me', name: 'Me', isMe: true }, { id: 'bo', name: 'Bo', avatarUrl: 'data:image/png;base64,x' }],
      presence: [{ user: 'bo', state: 'away', statusEmoji: '🌴' }],
    });
    expect(c).toMatchObject({ topic: '', readThroughSeq: 12, lastReadSeq: 0, canManage: false, pinnedCount: 0, hasGuests: false });
    expect(c.peer).toMatchObject({ id: 'bo', presence: 'away', avatar: 'data:image/png;base64,x', status: { emoji: '🌴', text: null, inMeeting: false } });
  });

  it('has no peer outside direct messages', () => {
    expect(m.channel({ kind: 'public', members: [{ id: 'x' }] }).peer).toBeNull();
  });
});

describe('messages', () => {
  it('shows a pending message as sending and a deleted one without blocks or cards', () => {
    const pending = m.message(view({ delivery: 'pending', seq: undefined }));
    expect(pending.state).toBe('sending');
    expect(pending.seq).toBeNull();
    const deleted = m.message(view({
      deleted: true,
      blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: 'gone' }] }],
      cards: [{ type: 'call', url: 'https://meet.test/1' }],
    }));
    expect(deleted.blocks).toEqual([]);
    expect(deleted.attachments).toEqual([]);
  });

  it('carries flags down nested inlines and flattens links and mentions', () => {
    const msg = m.message(view({
      blocks: [{
        type: 'paragraph',
        inlines: [
          { type: 'bold', children: [{ type: 'text', text: 'a' }, { type: 'italic', children: [{ type: 'text', text: 'b' }] }] },
          { type: 'lineBreak' },
          { type: 'link', url: 'https://x.test', children: [] },
          { type: 'link', url: 'https://y.test', children: [{ type: 'strike', children: [{ type: 'text', text: 'why' }] }, { type: 'mention', label: 'bo', target: { type: 'user' } }] },
          { type: 'mention', label: 'helper', target: { type: 'bot', id: 'b1' }, me: false },
          { type: 'mention', label: 'general', target: { type: 'channel', id: 'c9' } },
          { type: 'mention', label: 'here', target: { type: 'here' } },
          { type: 'image', url: 'x' },
        ],
      }],
    }));
    const p = msg.blocks[0]!;
    expect(p.kind).toBe('paragraph');
    expect(p.kind === 'paragraph' && p.data.inlines).toEqual([
      { kind: 'text', data: { text: 'a', bold: true } },
      { kind: 'text', data: { text: 'b', bold: true, italic: true } },
      { kind: 'text', data: { text: '\n' } },
      { kind: 'link', data: { href: 'https://x.test', text: 'https://x.test' } },
      { kind: 'link', data: { href: 'https://y.test', text: 'whybo' } },
      { kind: 'mention', data: { target: 'user', id: 'b1', label: '@helper', me: false } },
      { kind: 'mention', data: { target: 'channel', id: 'c9', label: '#general', me: false } },
      { kind: 'mention', data: { target: 'here', id: null, label: '@here', me: false } },
    ]);
  });

  it('reads a quote as one run of inlines, leaving out lists', () => {
    const [q] = m.blocks([{
      type: 'quote',
      blocks: [
        { type: 'paragraph', inlines: [{ type: 'text', text: 'one' }] },
        { type: 'list', ordered: false, items: [[{ type: 'text', text: 'dropped' }]] },
        { type: 'code', text: 'x = 1' },
        { type: 'quote', blocks: [{ type: 'paragraph', inlines: [{ type: 'text', text: 'deep' }] }] },
      ],
    }]);
    expect(q).toEqual({
      kind: 'quote',
      data: {
        inlines: [
          { kind: 'text', data: { text: 'one' } },
          { kind: 'text', data: { text: '\n' } },
          { kind: 'code', data: { text: 'x = 1' } },
          { kind: 'text', data: { text: '\n' } },
          { kind: 'text', data: { text: 'deep' } },
        ],
      },
    });
  });

  it('keeps own, thread and grouping facts', () => {
    const msg = m.message(view({ author: { ...author, isMe: true }, grouped: true, thread: { replyCount: 3, lastReplyAt: '2026-01-01T00:00:00Z', unread: true }, threadRootSeq: 2 }));
    expect(msg).toMatchObject({ own: true, showHeader: false, threadRoot: 2, thread: { replies: 3, unread: true, participants: [] } });
  });
});

describe('cards', () => {
  const at = Date.UTC(2026, 0, 2);
  it.each([
    ['rich without blocks or fallback is dropped', { type: 'rich', blocks: [{ type: 'carousel' }] }, null],
    ['rich with a fallback shows it',
      { type: 'rich', stripe: '#f00', blocks: [], fallback: 'Build passed' },
      { kind: 'rich', data: { stripe: '#f00', blocks: [{ kind: 'text', blocks: [{ kind: 'paragraph', data: { inlines: [{ kind: 'text', data: { text: 'Build passed' } }] } }], image: null, button: null }] } }],
    ['link preview without a site shows the host',
      { type: 'linkPreview', url: 'https://news.example.test/a?b=1', image: 'https://x/p.png' },
      { kind: 'link', data: { url: 'https://news.example.test/a?b=1', title: 'https://news.example.test/a?b=1', description: '', site: 'news.example.test', image: null } }],
    ['link preview of an unreadable address shows the address',
      { type: 'linkPreview', url: 'not a url', siteName: '' },
      { kind: 'link', data: { url: 'not a url', title: 'not a url', description: '', site: 'not a url', image: null } }],
    ['call without a start takes the message time',
      { type: 'call', url: 'https://meet.test/r' },
      { kind: 'call', data: { url: 'https://meet.test/r', title: null, startedBy: 'Ada Lovelace', startedAt: at, endedAt: null, participants: null } }],
    ['file opens on its drive',
      { type: 'file', name: 'a b.pdf', size: 10, mime: 'application/pdf', drive: 'https://drive.test/base/', nodeId: 'n/1 2', version: 3 },
      { kind: 'file', data: { name: 'a b.pdf', size: 10, mime: 'application/pdf', url: 'https://drive.test/app/open/n%2F1%202', source: { drive: 'https://drive.test/base/', nodeId: 'n/1 2', version: 3 }, thumb: null, received: false, deleteAfter: null } }],
    ['mail with its eml and no sender name',
      { type: 'mail', from: 'x@y.test', subject: 'Hi', snippet: 'Hello', eml: { drive: 'https://drive.test', nodeId: 'e1' } },
      { kind: 'mail', data: { from: 'x@y.test', subject: 'Hi', excerpt: 'Hello', url: 'https://drive.test/app/open/e1' } }],
    ['unknown card', { type: 'poll' }, null],
  ])('%s', (_name, card, want) => {
    expect(m.attachment(card, 'Ada Lovelace', at)).toEqual(want);
  });

  it('keeps known card blocks, pictures only as data URLs, absent button fields as null', () => {
    const r = m.attachment({
      type: 'rich',
      blocks: [
        { type: 'header', text: 'H' },
        { type: 'image', image: { src: 'https://x/i.png', alt: 'i' } },
        { type: 'actions', buttons: [{ text: 'Go', actionId: 'go' }] },
        { type: 'video' },
      ],
    }, null, null);
    expect(r).toEqual({
      kind: 'rich',
      data: {
        stripe: null,
        blocks: [
          { kind: 'header', text: 'H' },
          { kind: 'image', image: { src: null, alt: 'i' }, title: null },
          { kind: 'actions', buttons: [{ text: 'Go', style: null, url: null, actionId: 'go', value: null, blockId: null }] },
        ],
      },
    });
  });
});

describe('lists', () => {
  it('joins search snippets and marks the highlighted ranges', () => {
    const hit = m.searchHit(
      { accountId: 'a1', channelId: 'c1', channelLabel: 'general', seq: 4, author: { name: 'Bo' }, at: '2026-01-01T00:00:00Z',
        snippet: [{ text: 'the ', highlight: false }, { text: 'cat', highlight: true }, { text: ' and ', highlight: false }, { text: 'dog', highlight: true }] },
      () => null,
      () => null,
    );
    expect(hit.snippet).toBe('the cat and dog');
    expect(hit.ranges).toEqual([[4, 7], [12, 15]]);
    expect(hit.company).toEqual({ name: '', color: '#636e80', logo: null });
    expect(hit.channelKind).toBe('public');
  });

  it.each([
    [{ target: { type: 'here' }, label: 'here', insert: '<!here>' }, { kind: 'special', label: '@here', detail: 'here' }],
    [{ target: { type: 'everyone' }, label: 'channel', insert: '<!channel>' }, { kind: 'special', label: '@channel', detail: 'everyone' }],
    [{ target: { type: 'user', id: 'u' }, label: 'Bo', detail: 'bo@x.test', insert: '<@u>', guest: true }, { kind: 'user', label: 'Bo', detail: 'bo@x.test', guest: true }],
    [{ target: { type: 'group', id: 'g' }, label: 'devs', insert: '<!group:g>' }, { kind: 'group', label: 'devs', detail: '' }],
  ])('completion %j', (raw, want) => {
    expect(m.completion(raw)).toMatchObject(want);
  });

  it('finds a membership\'s section and whether it is hidden from the sidebar', () => {
    const sidebar = {
      sections: [
        { kind: 'unread', items: [{ channelId: 'c3' }] },
        { kind: 'channels', items: [{ channelId: 'c1' }] },
        { kind: 'custom', title: 'Work', items: [{ channelId: 'c2' }] },
      ],
    };
    const header = { notify: 'mentions', muted: true };
    expect(m.membership(header, sidebar, 'c1')).toEqual({ level: 'mentions', muted: true, hidden: false, section: null });
    expect(m.membership(header, sidebar, 'c2')).toEqual({ level: 'mentions', muted: true, hidden: false, section: 'Work' });
    expect(m.membership(header, sidebar, 'c3')).toMatchObject({ hidden: true, section: null });
    expect(m.membership(header, null, 'c3')).toMatchObject({ hidden: false });
    expect(m.membershipSettings({ level: 'all', muted: false, hidden: false, section: null })).toEqual({ notify: 'all', muted: false, hidden: false });
  });

  it.each([
    ['overlapping', 10, 20, true],
    ['touching at the end', 20, 30, false],
    ['touching at the start', 0, 5, false],
    ['inside', 7, 8, true],
  ])('busy when %s', (_n, from, to, want) => {
    expect(m.isBusy({ userId: 'u', name: '', email: '', known: true, busy: [{ start: 5, end: 20 }] }, from, to)).toBe(want);
  });

  it('maps every-view kinds and the switcher kinds', () => {
    expect(m.allItem({ kind: 'reaction' }).kind).toBe('dm');
    expect(m.allItem({ kind: 'thread' }).kind).toBe('thread');
    expect(m.switchItem({ kind: 'person' })).toMatchObject({ kind: 'person', channelKind: 'dm' });
    expect(m.switchItem({ kind: 'channel' })).toMatchObject({ kind: 'channel', channelKind: 'public' });
    expect(m.switchItem({ kind: 'private' })).toMatchObject({ kind: 'channel', channelKind: 'dm' });
  });
});

describe('link targets', () => {
  it.each([
    ['https://x.test/a', true],
    ['http://x.test', true],
    ['mailto:a@x.test', true],
    ['javascript:alert(1)', false],
    ['JavaScript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,hi', false],
    ['/relative', false],
    ['', false],
  ])('%j may be followed: %s', (href, want) => {
    expect(m.isSafeLink(href)).toBe(want);
  });
});
