// Seed organisations, generated deterministically from a seeded PRNG so that every run (and every
// benchmark) sees the same ids, texts and sequence numbers.
//   empty  one company and one user, no channels
//   small  three users, four channels, a short history with a thread and reactions (tests)
//   demo   "Velmora Demo": eight users, nine channels, 10,000 messages with threads, reactions,
//          pins, files, link previews, calls, events, mails and cards
import { uuidV7 } from './model.js';
import { registerSeedFiles } from './files.js';

const DAY_US = 86400e6;
const MIN_US = 60e6;

// sfc32, seeded through splitmix32: small, fast and the same on every platform.
export function prng(seedValue) {
  let s = seedValue >>> 0;
  const split = () => {
    s = (s + 0x9e3779b9) >>> 0;
    let z = s;
    z = Math.imul(z ^ (z >>> 16), 0x85ebca6b) >>> 0;
    z = Math.imul(z ^ (z >>> 13), 0xc2b2ae35) >>> 0;
    return (z ^ (z >>> 16)) >>> 0;
  };
  let a = split(); let b = split(); let c = split(); let d = split();
  const next = () => {
    const t = (((a + b) >>> 0) + d) >>> 0;
    d = (d + 1) >>> 0;
    a = b ^ (b >>> 9);
    b = (c + (c << 3)) >>> 0;
    c = (c << 21) | (c >>> 11);
    c = (c + t) >>> 0;
    return t;
  };
  const r = {
    u32: next,
    float: () => next() / 4294967296,
    int: (lo, hi) => lo + Math.floor(r.float() * (hi - lo + 1)), // both ends included
    pick: (list) => list[Math.floor(r.float() * list.length)],
    chance: (p) => r.float() < p,
    bytes: (n) => { const out = Buffer.alloc(n); for (let i = 0; i < n; i++) out[i] = next() & 0xff; return out; },
    uuid: (ms) => uuidV7(Math.floor(ms), r.bytes(10)),
  };
  return r;
}

export function seed(model, name) {
  const fn = { empty: seedEmpty, small: seedSmall, demo: seedDemo }[name];
  if (!fn) throw new Error(`unknown seed ${name}: empty, small or demo`);
  fn(model);
  registerSeedFiles(model);
}

function person(r, at, [display_name, email, role = 'member', extra = {}]) {
  return { id: r.uuid(at / 1000), display_name, email, role, timezone: 'Europe/Berlin', enabled: true, prefs: { keywords: [], mail_digest: false }, ...extra };
}

function seedEmpty(model) {
  const r = prng(1);
  const at = Date.UTC(2026, 0, 5, 9) * 1000;
  model.setCompany({ id: r.uuid(at / 1000), slug: 'empty', name: 'Empty Org' });
  model.addUser(person(r, at, ['Alice Example', 'alice@example.test', 'owner']));
}

function seedSmall(model) {
  const r = prng(2);
  let at = Date.UTC(2026, 0, 5, 9) * 1000;
  model.setCompany({ id: r.uuid(at / 1000), slug: 'tressavo-test', name: 'Tressavo Test' });
  const [alice, bob, carol] = [
    ['Alice Example', 'alice@example.test', 'owner', { status: { text: 'Reviewing', emoji: '👀' } }],
    ['Bob Builder', 'bob@example.test', 'admin'],
    ['Carol Guest', 'carol@example.test', 'guest', { avatar_url: '/avatars/carol.png' }],
  ].map((p) => model.addUser(person(r, at, p)).id);
  const mk = (kind, name, members, topic) => {
    const ch = model.addChannel({ id: r.uuid(at / 1000), kind, name, topic, created_by: alice, created_at: at });
    for (const u of members) model.addMember(ch.id, u, { role: u === alice ? 'manager' : 'member', joined_at: at });
    return ch;
  };
  const general = mk('public', 'general', [alice, bob, carol], 'Everything');
  mk('public', 'random', [alice, bob]);
  mk('private', 'secret', [bob, carol]);
  const dm = mk('dm', undefined, [alice, bob]);
  const authors = [alice, bob, carol];
  const post = (ch, author, body, thread_root_seq) => addSeededMessage(model, ch, {
    author, author_kind: 'user', author_name: model.users.get(author).display_name, body, thread_root_seq,
    attachments: [], at, id: r.uuid(at / 1000),
  });
  for (let i = 1; i <= 30; i++) {
    at += 5 * MIN_US;
    post(general, authors[i % 3], `message ${i} in general`);
  }
  for (let i = 1; i <= 3; i++) {
    at += MIN_US;
    post(general, authors[i % 3], `reply ${i} to message 10`, 10);
  }
  for (const who of [bob, carol]) { at += MIN_US; seedReaction(model, general, 5, who, '👍', at); }
  at += MIN_US;
  seedPin(model, general, 7, alice, at);
  at += MIN_US;
  post(dm, bob, 'hi Alice');
  for (const ch of model.channels.values()) for (const m of ch.members.values()) m.last_read_seq = ch.last_seq;
  // Alice has read general up to 28: the rest is unread, with one mention.
  const ma = general.members.get(alice);
  ma.last_read_seq = 28;
  ma.mention_count = 1;
}

const DEMO_PEOPLE = [
  ['Ada Lindqvist', 'ada@velmora.test', 'owner', { status: { text: 'Shipping the demo', emoji: '🚀' } }],
  ['Bruno Okafor', 'bruno@velmora.test', 'admin'],
  ['Chiara Neri', 'chiara@velmora.test'],
  ['Dmitri Volkov', 'dmitri@velmora.test', 'member', { timezone: 'Europe/Helsinki' }],
  ['Elif Yilmaz', 'elif@velmora.test'],
  ['Farah Haddad', 'farah@velmora.test', 'member', { timezone: 'Asia/Dubai' }],
  ['Goran Petrovic', 'goran@partner.test', 'guest'],
  ['Hana Sato', 'hana@velmora.test', 'member', { timezone: 'Asia/Tokyo', enabled: true }],
];

// channel name, kind, topic, member indexes (all when null), share of the 10,000 messages
const DEMO_CHANNELS = [
  ['general', 'public', 'Company-wide news and chatter', null, 2900],
  ['engineering', 'public', 'Builds, reviews and incidents', [0, 1, 2, 3, 5, 7], 2500],
  ['design', 'public', 'Mock-ups and critique', [0, 2, 4, 7], 1200],
  ['random', 'public', 'Anything goes', null, 1500],
  ['launch-2027', 'private', 'Launch planning (confidential)', [0, 1, 4, 6], 800],
  ['announcements', 'public', 'Read-only news', null, 200],
  ['old-projects', 'public', 'Archived', [0, 1, 2], 200, true],
  [undefined, 'dm', undefined, [0, 1], 500],
  [undefined, 'group', undefined, [0, 2, 4], 200],
];

const WORDS = ('the build is green again after the flaky test was fixed we should ship the release candidate ' +
  'tomorrow morning review the design tokens before lunch please sync the calendar invite with the team ' +
  'drive folder latency went down by half when we cached the channel list the new sidebar looks great on ' +
  'small screens can someone take the on call shift this weekend coffee machine on floor three is broken ' +
  'again thanks for the quick fix let us pair on the migration script notes from the retro are in the doc').split(' ');
const EMOJI = ['👍', '🎉', '👀', '❤️', '🚀', '✅', '😂', '🙏'];
const LANGS = ['rust', 'python', 'js', 'cpp', 'sql', 'bash'];
const SITES = [['https://docs.example.test/guide', 'Guide', 'Docs'], ['https://blog.example.test/post/42', 'Release notes', 'Blog'],
  ['https://status.example.test', 'All systems operational', 'Status']];

function sentence(r, min, max) {
  const n = r.int(min, max);
  const out = [];
  for (let i = 0; i < n; i++) out.push(r.pick(WORDS));
  const text = out.join(' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function demoBody(r) {
  const roll = r.float();
  if (roll < 0.04) return `Here is the snippet:\n\`\`\`${r.pick(LANGS)}\nfn main() { println!("${r.pick(WORDS)}"); }\n\`\`\``;
  if (roll < 0.10) return `${sentence(r, 4, 10)} **${r.pick(WORDS)}** and \`${r.pick(WORDS)}\`.`;
  if (roll < 0.14) return `> ${sentence(r, 4, 9)}\n${sentence(r, 3, 8)}`;
  if (roll < 0.18) return `- ${sentence(r, 2, 5)}\n- ${sentence(r, 2, 5)}\n- ${sentence(r, 2, 5)}`;
  return `${sentence(r, 3, 18)}.`;
}

// Now and then a mention token of a member, or of everyone here.
function withMention(r, body, members) {
  const roll = r.float();
  if (roll < 0.03) return `<@${r.pick(members)}> ${body}`;
  if (roll < 0.035) return `<!here> ${body}`;
  return body;
}

function demoAttachments(r, at, driveUrl) {
  const roll = r.float();
  if (roll < 0.03) {
    const ext = r.pick(['pdf', 'png', 'xlsx', 'zip', 'md']);
    const mime = { pdf: 'application/pdf', png: 'image/png', xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', zip: 'application/zip', md: 'text/markdown' }[ext];
    return [{ kind: 'file', data: { drive: driveUrl, node_id: r.uuid(at / 1000), version: r.uuid(at / 1000), name: `${r.pick(WORDS)}-${r.int(1, 99)}.${ext}`, size: r.int(1000, 8e6), mime, received: true } }];
  }
  if (roll < 0.045) {
    const [url, title, site] = r.pick(SITES);
    return [{ kind: 'unfurl', data: { url, title, description: sentence(r, 5, 12), site_name: site } }];
  }
  if (roll < 0.05) return [{ kind: 'call', data: { url: `https://meet.example.test/${r.u32().toString(36)}`, started_at: at } }];
  if (roll < 0.055) {
    return [{ kind: 'event', data: { uid: `${r.u32().toString(16)}@calendar.test`, title: 'Design review', starts_at: at + DAY_US, ends_at: at + DAY_US + 3600e6, all_day: false, location: 'Room 3', meet_url: 'https://meet.example.test/review', organizer: 'ada@velmora.test' } }];
  }
  if (roll < 0.058) {
    return [{ kind: 'mail', data: { from: 'customer@client.test', from_name: 'A Customer', subject: 'Question about the invoice', snippet: sentence(r, 6, 12), sent_at: at - 3600e6 } }];
  }
  return [];
}

function demoCard(r, at) {
  return [{
    kind: 'card',
    data: {
      stripe: r.pick(['#2eb67d', '#e01e5a', '#36c5f0']),
      fallback: 'Deploy finished',
      blocks: [
        { type: 'header', text: 'Deploy finished' },
        { type: 'text', text: `Build ${r.int(1000, 9999)} is live on *staging*.`, button: { text: 'Open', url: 'https://ci.example.test/builds' } },
        { type: 'fields', fields: [{ title: 'Branch', text: 'main' }, { title: 'Duration', text: `${r.int(2, 19)} min` }, { text: 'All checks passed', wide: true }] },
        { type: 'divider' },
        { type: 'context', text: 'CI bot', time: at },
        { type: 'actions', block_id: 'deploy', buttons: [{ text: 'Promote', style: 'primary', action_id: 'promote', value: 'prod' }, { text: 'Roll back', style: 'danger', action_id: 'rollback' }] },
      ],
    },
  }];
}

function seedDemo(model) {
  const r = prng(2027);
  const start = Date.UTC(2026, 8, 1, 8) * 1000; // history runs from September 2026 on
  model.setCompany({ id: r.uuid(start / 1000), slug: 'velmora-demo', name: 'Velmora Demo', logo: '/logos/velmora-demo.png' });
  const users = DEMO_PEOPLE.map((p) => model.addUser(person(r, start, p)).id);
  model.users.get(users[0]).prefs = { keywords: ['release', 'demo'], mail_digest: true, timezone: 'Europe/Berlin' };
  const botId = r.uuid(start / 1000); // the CI app, not a person
  const driveUrl = 'https://drive.velmora.test';
  const channels = DEMO_CHANNELS.map(([name, kind, topic, idx, share, archived]) => {
    const ch = model.addChannel({ id: r.uuid(start / 1000), kind, name, topic, created_by: users[0], created_at: start - 30 * DAY_US });
    const members = idx === null ? users : idx.map((i) => users[i]);
    for (const u of members) model.addMember(ch.id, u, { role: u === users[0] ? 'manager' : 'member', joined_at: ch.created_at, joined_seq: 0, last_read_seq: 0 });
    return { ch, members, share, archived };
  });
  model.userGroups = [{ id: r.uuid(start / 1000), handle: 'design-team', name: 'Design team', members: [users[0], users[2], users[4]] }];

  // One timeline for all channels, so sequence numbers grow with time in each of them.
  const total = channels.reduce((n, c) => n + c.share, 0);
  let at = start;
  const recentRoots = new Map(); // channel id → the last top-level seqs
  for (let i = 0; i < total; i++) {
    at += r.int(20, 400) * 1e6;
    let pickN = r.int(0, total - 1);
    const c = channels.find((x) => { pickN -= x.share; return pickN < 0; });
    const { ch, members } = c;
    const roots = recentRoots.get(ch.id) ?? [];
    const isCard = ch.name === 'engineering' && r.chance(0.01);
    const author = isCard ? botId : r.pick(members);
    const threadRoot = !isCard && roots.length > 0 && r.chance(0.12) ? r.pick(roots) : undefined;
    const msg = addSeededMessage(model, ch, {
      author, author_kind: isCard ? 'bot' : 'user', author_name: isCard ? 'CI Bot' : model.users.get(author).display_name,
      body: isCard ? 'Deploy finished' : withMention(r, demoBody(r), members), thread_root_seq: threadRoot,
      attachments: isCard ? demoCard(r, at) : demoAttachments(r, at, driveUrl), at, id: r.uuid(at / 1000),
    });
    if (threadRoot === undefined) {
      roots.push(msg.seq);
      if (roots.length > 25) roots.shift();
      recentRoots.set(ch.id, roots);
    }
    // Reactions, pins and edits follow within the next seconds, before the next message.
    if (r.chance(0.15)) {
      const n = r.int(1, 3);
      for (let k = 0; k < n; k++) {
        const emoji = r.pick(EMOJI);
        seedReaction(model, ch, msg.seq, r.pick(members), emoji, at + (k + 1) * 1e6);
      }
    }
    if (r.chance(0.005)) seedPin(model, ch, msg.seq, r.pick(members), at + 5e6);
    if (r.chance(0.01) && msg.author_kind === 'user') seedEdit(model, ch, msg.seq, `${msg.body} (edited)`, at + r.int(6, 15) * 1e6);
  }
  // Read positions: the demo user is behind in a few channels, with a mention or two.
  for (const { ch, archived } of channels) {
    for (const [u, m] of ch.members) {
      const behind = u === users[0] ? r.int(0, 25) : r.int(0, 5);
      m.last_read_seq = Math.max(0, ch.last_seq - behind);
      m.mention_count = u === users[0] && behind > 10 ? r.int(1, 3) : 0;
    }
    if (archived) ch.archived_at = at;
  }
}

// A history message: an event of the channel's log like any other, without fan-out (nobody listens
// yet). Reactions, pins and edits of the seed are events of their own, appended after it.
function addSeededMessage(model, ch, { author, author_kind, author_name, body, thread_root_seq, attachments, at, id }) {
  const ev = model.appendChannelEvent(ch, 'message.new', {
    message: {
      channel: ch.id, seq: ch.last_seq + 1, id, author_id: author, author_kind, author_name, body, thread_root_seq,
      attachments, reactions: [], pinned: false, created_at: at,
    },
  }, author, at);
  return ch.messages.get(ev.seq);
}

function seedReaction(model, ch, seq, user, emoji, at) {
  const m = ch.messages.get(seq);
  if (m.reactions.some((r) => r.emoji === emoji && r.users.includes(user))) return;
  model.appendChannelEvent(ch, 'reaction.add', { msg_seq: seq, emoji, user }, user, at);
}

function seedPin(model, ch, seq, by, at) {
  model.appendChannelEvent(ch, 'pin.add', { msg_seq: seq, by }, by, at);
}

function seedEdit(model, ch, seq, body, at) {
  const m = ch.messages.get(seq);
  model.appendChannelEvent(ch, 'message.edit', { msg_seq: seq, body, attachments: structuredClone(m.attachments), edited_at: at }, m.author_id, at);
}
