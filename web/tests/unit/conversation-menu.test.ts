import { describe, expect, it } from 'vitest';
import { menuShape, searchInQuery } from '../../src/sidebar/conversation-menu';

const on = { meet: true, channels: true };
const base = { kind: 'public', name: 'sales', lastSeq: 5, archived: false, canManage: true };

describe('what the conversation menu offers', () => {
  it.each([
    ['a managed channel with messages', base, on, { canMarkUnread: true, meet: true, archive: true, leave: true }],
    ['a channel without messages cannot be marked unread', { ...base, lastSeq: 0 }, on, { canMarkUnread: false, meet: true, archive: true, leave: true }],
    ['the general channel is neither left nor archived', { ...base, name: 'algemeen' }, on, { canMarkUnread: true, meet: true, archive: false, leave: false }],
    ['a private channel of that name is an ordinary one', { ...base, kind: 'private', name: 'algemeen' }, on, { canMarkUnread: true, meet: true, archive: true, leave: true }],
    ['a direct message is not left', { ...base, kind: 'dm', canManage: false }, on, { canMarkUnread: true, meet: true, archive: false, leave: false }],
    ['an archived channel offers no meeting', { ...base, archived: true }, on, { canMarkUnread: true, meet: false, archive: true, leave: true }],
    ['without the features', base, { meet: false, channels: false }, { canMarkUnread: true, meet: false, archive: false, leave: false }],
  ])('%s', (_name, ch, features, want) => {
    expect(menuShape(ch, features)).toEqual(want);
  });

  it.each([
    ['sales', 'in:"sales" '],
    ['Bo "the boss" Berg', 'in:"Bo the boss Berg" '],
  ])('searches %j as %j', (name, want) => {
    expect(searchInQuery(name)).toBe(want);
  });
});
