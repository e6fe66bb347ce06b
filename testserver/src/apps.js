// Apps (bots) with their slash commands, and incoming webhooks: the REST routes and the records
// they answer with. Routes are entries of the same form as rest.js's.
import { randomBytes } from 'node:crypto';
import * as rec from './records.js';
import { JSONFORM as J } from './wire.js';
import { ApiError, nowMicros, uuidV7 } from './model.js';
import { ID, idArg, jsonBody, optText } from './args.js';

const BOT_EVENTS = ['message', 'app_mention', 'reaction_added', 'member_joined_channel'];

export function botRecord(b) {
  return {
    id: b.id, name: b.name, channels: [...b.channels], request_url: b.request_url,
    commands: b.commands.map((c) => ({ command: c.command, usage_hint: c.usage_hint, description: c.description })),
    events: [...b.events], socket_mode: b.socket_mode, created_by: b.created_by, created_at: J.ts(b.created_at),
  };
}

function webhookRecord(w) {
  return { id: w.id, channel: w.channel, name: w.name, created_by: w.created_by, created_at: J.ts(w.created_at) };
}

const bad = (field, message) => new ApiError(400, 'VALIDATION_ERROR', message, { field });

// The body of POST "/bots" and PUT "/bots/{id}" (and of a manifest).
function botSettings(b) {
  if (typeof b.name !== 'string' || b.name.trim() === '') throw bad('name', 'name required');
  if (!Array.isArray(b.channels)) throw bad('channels', 'channels is a list');
  const commands = b.commands ?? [];
  const events = b.events ?? [];
  if (!Array.isArray(commands)) throw bad('commands', 'commands is a list');
  if (!Array.isArray(events) || !events.every((e) => BOT_EVENTS.includes(e))) throw bad('events', `events are of ${BOT_EVENTS.join(', ')}`);
  if (b.socket_mode !== undefined && b.socket_mode !== null && typeof b.socket_mode !== 'boolean') throw bad('socket_mode', 'socket_mode is a boolean');
  return {
    name: b.name,
    channels: b.channels.map((c) => idArg(c, 'channels')),
    request_url: optText(b, 'request_url'),
    commands: commands.map((c) => {
      if (!c || typeof c.command !== 'string' || !c.command.startsWith('/')) throw bad('commands', 'a command starts with /');
      return { command: c.command, usage_hint: optText(c, 'usage_hint'), description: optText(c, 'description') };
    }),
    events: [...events],
    socket_mode: b.socket_mode ?? undefined,
  };
}

function createBot(model, userId, settings) {
  const bot = { id: uuidV7(), ...settings, created_by: userId, created_at: nowMicros() };
  model.bots.set(bot.id, bot);
  return {
    bot: botRecord(bot),
    key: `xbk-${randomBytes(18).toString('base64url')}`,
    signing_secret: randomBytes(16).toString('hex'),
  };
}

function bot(model, idText) {
  const b = model.bots.get(idArg(idText, 'bot'));
  if (!b) throw new ApiError(404, 'NOT_FOUND', 'no such app');
  return b;
}

// An app is changed or removed by its creator, or by an admin or owner of the organisation.
function ownBot(model, idText, userId) {
  const b = bot(model, idText);
  const role = model.user(userId).role;
  if (b.created_by !== userId && role !== 'admin' && role !== 'owner') throw new ApiError(403, 'FORBIDDEN', 'not allowed to change this app');
  return b;
}

// What a command answers: the command's scripted reply, or an echo shown to the caller alone.
// A reply in the channel is posted there as the app.
function runCommand(model, userId, ch, { command, text, thread_root_seq }) {
  for (const b of model.bots.values()) {
    if (!b.channels.includes(ch.id)) continue;
    const c = b.commands.find((x) => x.command === command);
    if (!c) continue;
    const reply = c.reply ?? { body: `${command} ${text}`.trim(), attachments: [], in_channel: false };
    if (reply.in_channel) {
      model.postMessage({
        channel: ch.id, author: b.id, author_kind: 'bot', author_name: b.name, body: reply.body,
        attachments: reply.attachments ?? [], thread_root_seq, asBot: true,
      });
    }
    return { body: reply.body, attachments: (reply.attachments ?? []).map((a) => rec.attachment(a, J)), in_channel: reply.in_channel === true };
  }
  throw new ApiError(404, 'NOT_FOUND', `no app answers ${command} here`, { channel: ch.id });
}

export const appRoutes = [
  ['GET', '/bots', true, ({ model }) => ({ bots: [...model.bots.values()].map(botRecord) })],
  ['POST', '/bots', true, ({ model, auth, body }) => createBot(model, auth.user, botSettings(jsonBody(body)))],
  // A manifest is the JSON text of the same settings.
  ['POST', '/bots/manifest', true, ({ model, auth, body }) => {
    const { manifest } = jsonBody(body);
    if (typeof manifest !== 'string') throw bad('manifest', 'manifest is a text');
    let parsed;
    try { parsed = JSON.parse(manifest); } catch (err) { throw new ApiError(400, 'VALIDATION_ERROR', `manifest: ${err.message}`, { field: 'manifest' }); }
    if (!parsed || typeof parsed !== 'object') throw bad('manifest', 'manifest is an object');
    return createBot(model, auth.user, botSettings({ channels: [], ...parsed }));
  }],
  ['PUT', `/bots/${ID}`, true, ({ model, auth, args, body }) => {
    const b = ownBot(model, args[0], auth.user);
    Object.assign(b, botSettings(jsonBody(body)));
    return botRecord(b);
  }],
  ['DELETE', `/bots/${ID}`, true, ({ model, auth, args }) => {
    model.bots.delete(ownBot(model, args[0], auth.user).id);
    return { status: 204 };
  }],
  ['GET', `/channels/${ID}/bots`, true, ({ model, auth, args }) => {
    const ch = model.readableChannel(idArg(args[0], 'channel'), auth.user);
    return { bots: [...model.bots.values()].filter((b) => b.channels.includes(ch.id)).map((b) => ({ id: b.id, name: b.name })) };
  }],
  ['GET', '/commands', true, ({ model }) => ({
    commands: [...model.bots.values()].flatMap((b) => b.commands.map((c) => ({
      command: c.command, usage_hint: c.usage_hint, description: c.description, bot: b.id, bot_name: b.name, channels: [...b.channels],
    }))),
  })],
  ['POST', `/channels/${ID}/commands`, true, ({ model, auth, args, body }) => {
    const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
    const b = jsonBody(body);
    if (typeof b.command !== 'string') throw bad('command', 'command required');
    if (b.text !== undefined && typeof b.text !== 'string') throw bad('text', 'text is a text');
    if (b.thread_root_seq !== undefined && !Number.isSafeInteger(b.thread_root_seq)) throw bad('thread_root_seq', 'thread_root_seq is a number');
    return runCommand(model, auth.user, ch, { command: b.command, text: b.text ?? '', thread_root_seq: b.thread_root_seq });
  }],
  ['GET', `/channels/${ID}/webhooks`, true, ({ model, auth, args }) => {
    const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
    return { webhooks: [...model.webhooks.values()].filter((w) => w.channel === ch.id).map(webhookRecord) };
  }],
  ['POST', `/channels/${ID}/webhooks`, true, ({ model, auth, args, body, headers }) => {
    const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
    const name = jsonBody(body).name;
    if (typeof name !== 'string' || name.trim() === '') throw bad('name', 'name required');
    const w = { id: uuidV7(), channel: ch.id, name, created_by: auth.user, created_at: nowMicros(), secret: randomBytes(18).toString('base64url') };
    model.webhooks.set(w.id, w);
    const base = `${headers['x-forwarded-proto'] ?? 'http'}://${headers.host ?? '127.0.0.1'}`;
    return { webhook: webhookRecord(w), url: `${base}/hooks/${w.id}/${w.secret}`, slack_url: `${base}/hooks/${w.id}/${w.secret}/slack` };
  }],
  ['DELETE', `/webhooks/${ID}`, true, ({ model, auth, args }) => {
    const w = model.webhooks.get(idArg(args[0], 'webhook'));
    if (!w) throw new ApiError(404, 'NOT_FOUND', 'no such webhook');
    model.memberChannel(w.channel, auth.user);
    model.webhooks.delete(w.id);
    return { status: 204 };
  }],
];
