// Installed after the fake script-message handler: a channel of `count` messages whose pages the
// page asks for by anchor, with older pages held back until the test lets them through. With
// `local`, only the messages from that seq on are held by the core; `arrive(n)` brings n more
// from the server, as a fetched older page does (the test then sends the timeline reset).
(opts) => {
  const { count, lastReadSeq, hold } = opts;
  let local = opts.local ?? 1;
  const base = Date.UTC(2026, 11, 10, 8, 0);
  const words = 'the truck left the depot at nine and reached the port before noon with all of its cargo'.split(' ');
  const make = (seq) => {
    // varied rows: grouped ones, long paragraphs, lists and code, so estimates and sizes differ
    const blocks = [{ type: 'paragraph', inlines: [{ type: 'text', text: `Message ${seq}: ` + words.slice(0, 3 + (seq * 7) % words.length).join(' ').repeat(1 + (seq % 5 === 0 ? 4 : 0)) }] }];
    if (seq % 11 === 0) blocks.push({ type: 'code', text: 'fn main() {\n    println!("hi");\n}', lang: 'rust' });
    if (seq % 13 === 0) blocks.push({ type: 'list', ordered: false, items: [[{ type: 'text', text: 'first' }], [{ type: 'text', text: 'second' }]] });
    return {
      key: `k${seq}`, seq, channelId: 'c1',
      author: seq % 3 === 0 ? { id: 'u1', name: 'Ada Lovelace', isMe: true } : { id: 'u2', name: 'Bo Berg', isMe: false },
      createdAt: new Date(base + seq * 4 * 60_000).toISOString(), delivery: 'sent', grouped: seq % 4 !== 0,
      blocks, cards: [], reactions: seq % 17 === 0 ? [{ emoji: '👍', count: 2, mine: false }] : [],
    };
  };
  window.__channel = { make, released: 0, requests: [], arrive: (n) => { local = Math.max(1, local - n); } };
  const page = (from, to) => {
    const messages = [];
    for (let s = Math.max(local, from); s <= Math.min(count, to); s++) messages.push(make(s));
    return { messages, hasMoreBefore: from > 1, hasMoreAfter: to < count, lastReadSeq };
  };
  const handler = window.webkit.messageHandlers.tressavo;
  const inner = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    if (message.cmd === 'core_channel') {
      window.__ipc.calls.push(JSON.parse(JSON.stringify(message)));
      return Promise.resolve({ accountId: 'a1', channelId: 'c1', kind: 'public', label: 'general', topic: 'Company-wide news', memberCount: 12, lastSeq: count, lastReadSeq });
    }
    if (message.cmd !== 'core_messages') return inner(message);
    window.__ipc.calls.push(JSON.parse(JSON.stringify(message)));
    const { anchor } = message.payload.args;
    // the core gives at most 200 messages for one window
    const limit = Math.min(200, message.payload.args.limit);
    let answer;
    if (anchor.type === 'latest') answer = page(count - limit + 1, count);
    else if (anchor.type === 'before') answer = page(anchor.seq - limit, anchor.seq - 1);
    else if (anchor.type === 'after') answer = page(anchor.seq + 1, anchor.seq + limit);
    else answer = page(anchor.seq - Math.floor(limit / 2), anchor.seq + Math.ceil(limit / 2) - 1);
    if (!(hold && anchor.type === 'before')) return Promise.resolve(answer);
    return new Promise((resolve) => window.__channel.requests.push(() => resolve(answer)));
  };
  window.__channel.release = () => {
    const next = window.__channel.requests.shift();
    if (next) next();
    return Boolean(next);
  };
}
