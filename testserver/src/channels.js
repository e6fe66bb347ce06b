// Changes to a channel as a whole and to its membership: settings, archiving, joining, leaving,
// adding people, pins and presses of card buttons. Routes are entries of the same form as
// rest.js's; every change reaches the other sessions through the model's events.
import * as rec from './records.js';
import { JSONFORM as J } from './wire.js';
import { ApiError, nowMicros } from './model.js';
import { ID, SEQ, idArg, jsonBody, optText } from './args.js';

export const NAME_MAX_BYTES = 80;
export const TOPIC_MAX_CHARS = 250;
export const ADD_MEMBERS_MAX = 100;
const RETENTION_MAX_DAYS = 36500;

const bad = (field, message) => new ApiError(400, 'VALIDATION_ERROR', message, { field });

// A request without a body is the same as one of "{}".
function objectBody(body) {
  return body.length === 0 ? {} : jsonBody(body);
}

// Names travel already normalized: lower case, no leading "#", no spaces.
export function checkName(name) {
  if (typeof name !== 'string') throw bad('name', 'name is a text');
  if (name === '') throw bad('name', 'name must not be empty');
  if (Buffer.byteLength(name, 'utf8') > NAME_MAX_BYTES) throw bad('name', `name longer than ${NAME_MAX_BYTES}`);
  if (!/^[a-z0-9][a-z0-9_-]*$/.test(name)) throw bad('name', 'name has an invalid format');
  return name;
}

export function checkTopic(topic) {
  if (typeof topic !== 'string') throw bad('topic', 'topic is a text');
  if (/[\u0000-\u001f\u007f-\u009f]/.test(topic)) throw bad('topic', 'topic contains a character that is not allowed');
  if ([...topic].length > TOPIC_MAX_CHARS) throw bad('topic', `topic longer than ${TOPIC_MAX_CHARS}`);
  return topic;
}

const isManagedKind = (ch) => ch.kind === 'public' || ch.kind === 'private';

// Settings and archiving: a channel manager, or an owner or admin of the organisation for any
// public or private channel they can see. Guests never.
function manageableChannel(model, channelId, userId) {
  const ch = model.readableChannel(channelId, userId);
  const orgRole = model.user(userId).role;
  if (orgRole === 'guest') throw new ApiError(403, 'FORBIDDEN', 'guests cannot change channels', { channel: ch.id });
  if ((orgRole === 'owner' || orgRole === 'admin') && isManagedKind(ch)) return ch;
  const m = ch.members.get(userId);
  if (!m) throw new ApiError(403, 'NOT_A_MEMBER', 'not a member of the channel', { channel: ch.id });
  if (m.role !== 'manager') throw new ApiError(403, 'FORBIDDEN', 'not allowed to change the channel', { channel: ch.id });
  return ch;
}

function refuseArchived(ch) {
  if (ch.archived_at !== undefined) throw new ApiError(409, 'CHANNEL_ARCHIVED', 'the channel is archived', { channel: ch.id });
}

// The changes a PATCH body asks for, checked, each only when it differs from what the channel has.
function channelChanges(model, ch, b) {
  const changes = {};
  if (b.name !== undefined && b.name !== null) {
    const name = checkName(b.name);
    if (!isManagedKind(ch)) throw bad('name', 'a conversation has no name');
    for (const other of model.channels.values()) {
      if (other !== ch && other.name === name && isManagedKind(other)) throw new ApiError(409, 'NAME_TAKEN', 'a channel of that name exists', { field: 'name' });
    }
    if (name !== ch.name) changes.name = name;
  }
  if (b.topic !== undefined && b.topic !== null) {
    const topic = checkTopic(b.topic);
    // An empty topic is how a topic is removed.
    const next = topic === '' ? undefined : topic;
    if (next !== ch.topic) changes.topic = next ?? null;
  }
  if (b.retention_days !== undefined) {
    const d = b.retention_days;
    if (d !== null && !(Number.isInteger(d) && d >= 1 && d <= RETENTION_MAX_DAYS)) {
      throw bad('retention_days', `retention_days is a whole number of days from 1 to ${RETENTION_MAX_DAYS}, or null`);
    }
    if ((d ?? undefined) !== ch.retention_days) changes.retention_days = d;
  }
  if (b.private !== undefined && b.private !== null) {
    if (typeof b.private !== 'boolean') throw bad('private', 'private is a boolean');
    if (!isManagedKind(ch)) throw bad('private', 'only a channel can be made private or public');
    const kind = b.private ? 'private' : 'public';
    if (kind !== ch.kind) changes.kind = kind;
  }
  return changes;
}

// The ids of the "users" member of POST "/channels/{id}/members": 1 to 100 known people, in the
// order given, without repeats.
function usersToAdd(model, b) {
  if (!Array.isArray(b.users)) throw bad('users', 'users is a list of user ids');
  if (b.users.length < 1 || b.users.length > ADD_MEMBERS_MAX) throw bad('users', `add one to ${ADD_MEMBERS_MAX} people`);
  const ids = [];
  for (const u of b.users) {
    if (typeof u !== 'string') throw bad('users', 'users is a list of user ids');
    const id = idArg(u, 'users');
    const user = model.users.get(id);
    if (!user || user.enabled === false) throw new ApiError(404, 'NOT_FOUND', 'no such user', { field: 'users' });
    if (!ids.includes(id)) ids.push(id);
  }
  return ids;
}

// The card of the message that holds a button with this action (in the block, when one is named).
function findCardAction(m, actionId, blockId) {
  for (const a of m.attachments ?? []) {
    if (a.kind !== 'card') continue;
    for (const blk of a.data?.blocks ?? []) {
      if (blockId !== undefined && blk.block_id !== blockId) continue;
      const buttons = blk.type === 'actions' ? blk.buttons ?? [] : blk.button ? [blk.button] : [];
      if (buttons.some((btn) => btn.action_id === actionId)) return true;
    }
  }
  return false;
}

export const channelRoutes = [
  // {name?, topic?, retention_days?, private?}: "channel.update" to the members and
  // "channel.updated" to each when anything changed.
  ['PATCH', `/channels/${ID}`, true, ({ model, auth, args, body }) => {
    const b = objectBody(body);
    const ch = manageableChannel(model, idArg(args[0], 'channel'), auth.user);
    refuseArchived(ch);
    const changes = channelChanges(model, ch, b);
    if (Object.keys(changes).length > 0) model.updateChannel(ch.id, changes, auth.user);
    return { status: 204 };
  }],
  // Archiving a channel that is archived already (or bringing back one that is not) changes
  // nothing and tells nobody.
  ['POST', `/channels/${ID}/(archive|unarchive)`, true, ({ model, auth, args }) => {
    const ch = manageableChannel(model, idArg(args[0], 'channel'), auth.user);
    const archive = args[1] === 'archive';
    if (archive !== (ch.archived_at !== undefined)) model.updateChannel(ch.id, { archived: archive }, auth.user);
    return { status: 204 };
  }],
  // Any public channel that is not archived; a member joining again gets the channel back
  // without a new event. A guest joins only what it is added to.
  ['POST', `/channels/${ID}/join`, true, ({ model, auth, args }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    if (!ch.members.has(auth.user)) {
      if (model.user(auth.user).role === 'guest') throw new ApiError(403, 'FORBIDDEN', 'guests cannot join channels', { channel: ch.id });
      refuseArchived(ch);
      model.joinChannel(ch.id, auth.user);
    }
    return rec.myChannel(model, ch.id, auth.user, J);
  }],
  ['POST', `/channels/${ID}/leave`, true, ({ model, auth, args }) => {
    model.leaveChannel(idArg(args[0], 'channel'), auth.user);
    return { status: 204 };
  }],
  // {users: [id…]}: each new member is "member.join" to the channel (actor: the caller) and
  // "channel.joined" to the person added; people who are members already are skipped.
  ['POST', `/channels/${ID}/members`, true, ({ model, auth, args, body }) => {
    const b = objectBody(body);
    const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
    if (model.user(auth.user).role === 'guest') throw new ApiError(403, 'FORBIDDEN', 'guests cannot add people', { channel: ch.id });
    if (ch.kind === 'dm') throw bad('users', 'a direct conversation cannot gain members');
    refuseArchived(ch);
    const ids = usersToAdd(model, b);
    for (const u of ids) if (!ch.members.has(u)) model.joinChannel(ch.id, u, { actor: auth.user });
    return { status: 204 };
  }],
  // Any member may pin; "pin.add" / "pin.remove" to the channel when the state changes.
  ['PUT', `/channels/${ID}/pins/${SEQ}`, true, ({ model, auth, args }) => pinRoute(model, auth, args, true)],
  ['DELETE', `/channels/${ID}/pins/${SEQ}`, true, ({ model, auth, args }) => pinRoute(model, auth, args, false)],
  // {action_id, block_id?, value?}: a press of a button of the message's card, recorded for the
  // test to read; what an app makes of it arrives later as ordinary messages.
  ['POST', `/channels/${ID}/messages/${SEQ}/actions`, true, ({ model, auth, args, body }) => {
    const b = objectBody(body);
    const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
    refuseArchived(ch);
    const m = model.message(ch, Number(args[1]));
    if (typeof b.action_id !== 'string' || b.action_id === '') throw bad('action_id', 'action_id is a text');
    const blockId = optText(b, 'block_id');
    const value = optText(b, 'value');
    if (m.deleted_at !== undefined || !findCardAction(m, b.action_id, blockId)) {
      throw new ApiError(404, 'NOT_FOUND', 'the message has no such action', { channel: ch.id });
    }
    model.cardActions.push({ channel: ch.id, seq: m.seq, user: auth.user, action_id: b.action_id, block_id: blockId, value, at: nowMicros() });
    return { status: 204 };
  }],
];

function pinRoute(model, auth, args, pinned) {
  const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
  refuseArchived(ch);
  const m = model.message(ch, Number(args[1]));
  if (m.deleted_at !== undefined) throw new ApiError(404, 'NOT_FOUND', 'message deleted', { channel: ch.id });
  model.pin(ch.id, m.seq, auth.user, pinned);
  return { status: 204 };
}
