// The records the server writes, each a function of the model value and a codec (wire.js).
// Keys are written in declaration order; an absent optional field stays undefined and is left
// out. Adding a record is adding one function here.

const opt = (v, f) => (v === undefined || v === null ? undefined : f(v));
const id = (c) => (v) => c.id(v);
const ts = (c) => (v) => c.ts(v);

export function userStatus(s, c) {
  return { text: s.text, emoji: s.emoji, until: opt(s.until, ts(c)) };
}

export function user(u, c) {
  return {
    id: c.id(u.id),
    display_name: u.display_name,
    email: u.email,
    role: u.role,
    status: opt(u.status, (s) => userStatus(s, c)),
    timezone: u.timezone,
    avatar_url: u.avatar_url,
    enabled: u.enabled,
  };
}

export function companySummary(co, c) {
  return { id: c.id(co.id), slug: co.slug, name: co.name, logo: co.logo };
}

export function prefs(p) {
  return { keywords: [...p.keywords], mail_digest: p.mail_digest, timezone: p.timezone };
}

export function me({ user: u, company, device_id, refresh_deadline }, c) {
  return {
    user: user(u, c),
    company: companySummary(company, c),
    prefs: prefs(u.prefs),
    dnd_until: opt(u.dnd_until, ts(c)),
    device_id: c.id(device_id),
    refresh_deadline: c.ts(refresh_deadline),
  };
}

export function sessionCreated(s, company, c) {
  return {
    session: s.token,
    device_id: c.id(s.device_id),
    user_id: c.id(s.user),
    company: companySummary(company, c),
    refresh_deadline: c.ts(s.refresh_deadline),
  };
}

export function channel(ch, c, { withMembers = false } = {}) {
  return {
    id: c.id(ch.id),
    kind: ch.kind,
    name: ch.name,
    topic: ch.topic,
    created_by: opt(ch.created_by, id(c)),
    created_at: c.ts(ch.created_at),
    archived_at: opt(ch.archived_at, ts(c)),
    member_count: ch.members.size,
    has_guests: ch.has_guests,
    guest_project: opt(ch.guest_project, id(c)),
    last_seq: ch.last_seq,
    retention_days: ch.retention_days,
    members: withMembers ? [...ch.members.keys()].map((u) => c.id(u)) : undefined,
  };
}

export function membership(m, c) {
  return {
    role: m.role,
    notify: m.notify,
    muted: m.muted,
    hidden: m.hidden,
    sidebar_section: m.sidebar_section,
    joined_seq: m.joined_seq,
    last_read_seq: m.last_read_seq,
    mention_count: m.mention_count,
    joined_at: c.ts(m.joined_at),
  };
}

export function channelMember(userId, m, c) {
  return { user: c.id(userId), role: m.role, joined_at: c.ts(m.joined_at) };
}

export function reactionSummary(r, c) {
  return { emoji: r.emoji, count: r.users.length, users: r.users.slice(0, 50).map((u) => c.id(u)) };
}

export function driveFile(f, c) {
  return {
    drive: f.drive,
    node_id: c.id(f.node_id),
    version: c.id(f.version),
    name: f.name,
    size: f.size,
    mime: f.mime,
    thumb: f.thumb,
    received: f.received ? true : undefined,
    delete_after: opt(f.delete_after, ts(c)),
  };
}

const cardButton = (b) => ({ text: b.text, style: b.style, url: b.url, action_id: b.action_id, value: b.value });
const cardImage = (i) => ({ src: i.src, alt: i.alt });
const cardField = (f) => ({ title: f.title, text: f.text, wide: f.wide ? true : undefined });

export function cardBlock(b, c) {
  switch (b.type) {
    case 'header': return { type: 'header', text: b.text };
    case 'text': return {
      type: 'text', text: b.text, image: opt(b.image, cardImage), button: opt(b.button, cardButton),
      block_id: b.block_id,
    };
    case 'fields': return { type: 'fields', fields: b.fields.map(cardField) };
    case 'image': return { type: 'image', image: cardImage(b.image), title: b.title };
    case 'context': return { type: 'context', text: b.text, time: opt(b.time, ts(c)) };
    case 'divider': return { type: 'divider' };
    case 'actions': return { type: 'actions', buttons: b.buttons.map(cardButton), block_id: b.block_id };
    default: return { type: b.type };
  }
}

// Attachment data by kind; a kind not listed travels as {kind} alone.
const attachmentData = {
  file: (d, c) => driveFile(d, c),
  call: (d, c) => ({ url: d.url, started_at: opt(d.started_at, ts(c)) }),
  event: (d, c) => ({
    uid: d.uid, title: d.title, starts_at: c.ts(d.starts_at), ends_at: c.ts(d.ends_at), all_day: d.all_day,
    location: d.location, meet_url: d.meet_url, organizer: d.organizer,
  }),
  mail: (d, c) => ({
    from: d.from, from_name: d.from_name, subject: d.subject, snippet: d.snippet, sent_at: c.ts(d.sent_at),
    eml: opt(d.eml, (f) => driveFile(f, c)),
  }),
  unfurl: (d) => ({ url: d.url, title: d.title, description: d.description, site_name: d.site_name, image: d.image }),
  card: (d, c) => ({ stripe: d.stripe, fallback: d.fallback, blocks: d.blocks.map((b) => cardBlock(b, c)) }),
};

export function attachment(a, c) {
  const write = attachmentData[a.kind];
  return write ? { kind: a.kind, data: write(a.data, c) } : { kind: a.kind };
}

export function message(m, c) {
  return {
    channel: c.id(m.channel),
    seq: m.seq,
    id: c.id(m.id),
    author_id: c.id(m.author_id),
    author_kind: m.author_kind,
    author_name: m.author_name,
    client_msg_id: opt(m.client_msg_id, id(c)),
    body: m.body,
    thread_root_seq: m.thread_root_seq,
    reply_count: m.reply_count,
    last_reply_at: opt(m.last_reply_at, ts(c)),
    attachments: m.attachments.map((a) => attachment(a, c)),
    reactions: m.reactions.map((r) => reactionSummary(r, c)),
    pinned: m.pinned,
    edited_at: opt(m.edited_at, ts(c)),
    deleted_at: opt(m.deleted_at, ts(c)),
    created_at: c.ts(m.created_at),
  };
}

export function presence(p, c) {
  return {
    user: c.id(p.user),
    state: p.state,
    status: opt(p.status, (s) => userStatus(s, c)),
    in_meeting_until: opt(p.in_meeting_until, ts(c)),
    dnd_until: opt(p.dnd_until, ts(c)),
  };
}

export function errorDetails(d, c) {
  return {
    reason: d.reason, field: d.field, retry_after_ms: d.retry_after_ms, url: d.url, wipe: d.wipe,
    channel: opt(d.channel, id(c)), limit: d.limit,
  };
}

export function errorBody(e, c) {
  return { code: e.code, message: e.message, request_id: e.request_id, details: opt(e.details, (d) => errorDetails(d, c)) };
}

// Channel event bodies {kind, data}, by kind. `ev.data` holds model values as they were when the
// event happened: a replayed message.new shows the message as it was posted.
const channelEventData = {
  'message.new': (ev, c) => ({ message: message(ev.data.message, c) }),
  'message.edit': (ev, c) => ({
    msg_seq: ev.data.msg_seq, body: ev.data.body, attachments: ev.data.attachments.map((a) => attachment(a, c)),
    edited_at: c.ts(ev.data.edited_at),
  }),
  'message.delete': (ev, c) => ({ msg_seq: ev.data.msg_seq, deleted_at: c.ts(ev.data.deleted_at) }),
  'reaction.add': (ev, c) => ({ msg_seq: ev.data.msg_seq, emoji: ev.data.emoji, user: c.id(ev.data.user) }),
  'reaction.remove': (ev, c) => ({ msg_seq: ev.data.msg_seq, emoji: ev.data.emoji, user: c.id(ev.data.user) }),
  'pin.add': (ev, c) => ({ msg_seq: ev.data.msg_seq, by: c.id(ev.data.by) }),
  'pin.remove': (ev, c) => ({ msg_seq: ev.data.msg_seq, by: c.id(ev.data.by) }),
  'channel.update': (ev, c) => ({ channel: channel(ev.data.channel, c) }),
  'member.join': (ev, c) => ({ user: c.id(ev.data.user), role: ev.data.role }),
  'member.update': (ev, c) => ({ user: c.id(ev.data.user), role: ev.data.role }),
  'member.leave': (ev, c) => ({ user: c.id(ev.data.user), removed_by: opt(ev.data.removed_by, id(c)) }),
};

export function channelEvent(ev, c, model) {
  const data = channelEventData[ev.kind];
  return {
    channel: c.id(ev.channel),
    seq: ev.seq,
    at: c.ts(ev.at),
    actor: opt(ev.actor, id(c)),
    event: data ? { kind: ev.kind, data: data(ev, c, model) } : { kind: ev.kind },
  };
}

// User event bodies {kind, data}, by kind.
const userEventData = {
  'channel.joined': (ev, c) => ({ channel: channel(ev.data.channel, c), membership: membership(ev.data.membership, c) }),
  'channel.updated': (ev, c) => ({ channel: channel(ev.data.channel, c), membership: membership(ev.data.membership, c) }),
  'channel.left': (ev, c) => ({ channel: c.id(ev.data.channel), reason: ev.data.reason }),
  read: (ev, c) => ({
    channel: c.id(ev.data.channel), seq: ev.data.seq, mention_count: ev.data.mention_count,
    unread: ev.data.unread ? true : undefined,
  }),
  'thread.read': (ev, c) => ({ channel: c.id(ev.data.channel), root_seq: ev.data.root_seq, seq: ev.data.seq }),
  'mention.new': (ev, c) => ({ channel: c.id(ev.data.channel), seq: ev.data.seq, kind: ev.data.kind }),
  'prefs.changed': (ev) => ({ prefs: prefs(ev.data.prefs) }),
  'saved.changed': (ev, c) => ({
    channel: c.id(ev.data.channel), seq: ev.data.seq, saved: ev.data.saved, remind_at: opt(ev.data.remind_at, ts(c)),
  }),
  'profile.changed': (ev, c) => ({ user: user(ev.data.user, c), dnd_until: opt(ev.data.dnd_until, ts(c)) }),
};

export function userEvent(ev, c, model) {
  const data = userEventData[ev.kind];
  return {
    user_seq: ev.user_seq,
    at: c.ts(ev.at),
    event: data ? { kind: ev.kind, data: data(ev, c, model) } : { kind: ev.kind },
  };
}

export function myChannel(model, channelId, userId, c) {
  const ch = model.channels.get(channelId);
  const m = ch.members.get(userId);
  return { channel: channel(ch, c), membership: membership(m, c) };
}

export function channelView(model, ch, userId, c) {
  const m = ch.members.get(userId);
  return { channel: channel(ch, c, { withMembers: true }), membership: m ? membership(m, c) : undefined };
}

// The limits of "welcome"; only these keys, in this order.
export const LIMIT_KEYS = [
  'message_max_bytes', 'attachments_max', 'frame_max_bytes', 'warm_max', 'presence_sub_max',
  'typing_interval_ms', 'typing_max_members', 'read_interval_ms', 'send_per_sec', 'send_burst',
  'mutate_per_sec', 'mutate_burst', 'events_page_max', 'full_event_max_members', 'edit_window_seconds',
  'heartbeat_ms', 'resend_window_ms', 'dedup_window_ms', 'team_drive', 'retention_months',
];

export function limits(l) {
  const out = {};
  for (const k of LIMIT_KEYS) out[k] = l[k] === null ? undefined : l[k];
  return out;
}
