import { describe, expect, it } from 'vitest';
import { channelErrorKey, detailsRules, normaliseChannelName, validChannelName } from '../../src/channels/rules';
import { guestProjects } from '../../src/channels/people';
import { customMoment, localFieldValue, planMoments } from '../../src/conversation/schedule';

describe('channel names', () => {
  it.each([
    ['a hash, words and a space', '#Team Sales', 'team-sales', true],
    ['spaces around and inside', '  big   news  ', 'big-news', true],
    ['a hash with a space after it', '# ops', 'ops', true],
    ['underscores and digits kept', 'q4_plan-2', 'q4_plan-2', true],
    ['a leading underscore', '_private', '_private', false],
    ['a leading hyphen from white space inside', '#-x', '-x', false],
    ['80 characters', 'a'.repeat(80), 'a'.repeat(80), true],
    ['81 characters', 'a'.repeat(81), 'a'.repeat(81), false],
    ['other punctuation', 'sales!', 'sales!', false],
    ['letters outside a-z', 'café', 'café', false],
    ['nothing but a hash', '#', '', false],
  ])('%s', (_n, typed, normal, valid) => {
    expect(normaliseChannelName(typed)).toBe(normal);
    expect(validChannelName(typed)).toBe(valid);
  });

  it.each([
    ['NAME_TAKEN', 'channels.nameTaken'],
    ['CONFLICT', 'channels.nameTaken'],
    ['FORBIDDEN', 'channels.forbidden'],
    ['VALIDATION_ERROR', 'channels.nameRule'],
    ['UPSTREAM_UNAVAILABLE', 'errors.network'],
    ['INTERNAL', 'errors.generic'],
    [undefined, 'errors.generic'],
  ])('error %s reads %s', (code, key) => {
    expect(channelErrorKey(code === undefined ? new Error('x') : { code, message: '' })).toBe(key);
  });
});

describe('what the details panel offers', () => {
  const ch = (kind: string, extra: Partial<{ name: string; archived: boolean; canManage: boolean }> = {}) => ({ kind, name: 'sales', archived: false, canManage: true, ...extra });
  type Row = [string, ReturnType<typeof ch>, Partial<ReturnType<typeof detailsRules>>];
  it.each<Row>([
    ['a managed public channel offers everything', ch('public'), { canLeave: true, rename: true, topicForm: true, makePrivate: true, archive: true, guestsNeedPrivate: true, addPeople: true, removeMembers: true }],
    ['the general channel cannot be left, archived, made private or shrunk', ch('public', { name: 'algemeen' }), { fixedGeneral: true, canLeave: false, archive: false, makePrivate: false, removeMembers: false, rename: true }],
    ['a private channel named algemeen is an ordinary one', ch('private', { name: 'algemeen' }), { fixedGeneral: false, canLeave: true, archive: true }],
    ['a direct message: no leave, no topic for others, no removing', ch('dm', { canManage: false }), { conversation: true, canLeave: false, topicForm: false, removeMembers: false, addPeople: false }],
    ['a managed direct message may set its topic', ch('dm'), { topicForm: true, canLeave: false, removeMembers: false }],
    ['a group can be left but nobody removed', ch('group'), { conversation: true, canLeave: true, removeMembers: false }],
    ['an archived channel: only bringing back and leaving', ch('public', { archived: true }), { rename: false, topicForm: false, makePrivate: false, archive: true, addPeople: false, guestsNeedPrivate: false, canLeave: true }],
    ['a member of a public channel may add people and set the topic', ch('public', { canManage: false }), { rename: false, topicForm: true, addPeople: true, archive: false, makePrivate: false, removeMembers: false }],
    ['a member of a private channel may not add people', ch('private', { canManage: false }), { addPeople: false, topicForm: true }],
  ])('%s', (_n, channel, want) => {
    expect(detailsRules(channel)).toMatchObject(want);
  });
});

describe('planning moments', () => {
  // local times: the test runs in the machine's zone, so build every instant from local parts
  const at = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
  it.each([
    ['on a Thursday afternoon', at(2026, 12, 17, 15, 0), at(2026, 12, 17, 16, 0), at(2026, 12, 18, 9), at(2026, 12, 21, 9)],
    ['at 23:30 an hour runs into the next day', at(2026, 12, 17, 23, 30), at(2026, 12, 18, 0, 30), at(2026, 12, 18, 9), at(2026, 12, 21, 9)],
    ['on a Monday the Monday a week later', at(2026, 12, 21, 8, 0), at(2026, 12, 21, 9, 0), at(2026, 12, 22, 9), at(2026, 12, 28, 9)],
    ['on a Sunday the next day', at(2026, 12, 20, 10, 0), at(2026, 12, 20, 11, 0), at(2026, 12, 21, 9), at(2026, 12, 21, 9)],
    ['over the end of a month and year', at(2026, 12, 31, 12), at(2026, 12, 31, 13), at(2027, 1, 1, 9), at(2027, 1, 4, 9)],
  ])('%s', (_n, now, inHour, tomorrow, monday) => {
    expect(planMoments(now)).toEqual({ inHour, tomorrow, monday });
  });

  const now = new Date(2026, 11, 17, 12, 0).getTime();
  it.each([
    ['a later moment', '2026-12-18T10:15', new Date(2026, 11, 18, 10, 15).getTime()],
    ['with seconds', '2026-12-18T10:15:30', new Date(2026, 11, 18, 10, 15, 30).getTime()],
    ['now itself is not later', '2026-12-17T12:00', null],
    ['the past', '2026-12-01T09:00', null],
    ['an empty field', '', null],
    ['a day the calendar lacks', '2027-04-31T09:00', null],
    ['not a date', 'tomorrow', null],
  ])('custom: %s', (_n, value, want) => {
    expect(customMoment(value, now)).toBe(want);
  });

  it('fills the field with the same local minute it reads back', () => {
    const ms = new Date(2027, 0, 4, 7, 5).getTime();
    expect(localFieldValue(ms)).toBe('2027-01-04T07:05');
    expect(customMoment(localFieldValue(ms), now)).toBe(ms);
  });
});

describe('guest projects of a direct-message answer', () => {
  it.each([
    ['a list', [{ id: 'pa', name: 'Harbour move' }], [{ id: 'pa', name: 'Harbour move' }]],
    ['wrapped, with project ids', { projects: [{ project_id: 'pb', name: 'Audit' }] }, [{ id: 'pb', name: 'Audit' }]],
    ['a nameless project shows its id', [{ id: 'pc' }], [{ id: 'pc', name: 'pc' }]],
    ['entries without an id are dropped', [{ name: 'x' }, null, 3], []],
    ['nothing usable', { error: 'no' }, []],
    ['null', null, []],
  ])('%s', (_n, answer, want) => {
    expect(guestProjects(answer)).toEqual(want);
  });
});
