#!/usr/bin/env node
// Writes a seed organisation to stdout, for benchmarks and fixtures that need the data without a
// running server:
//   node src/dump.js [--seed demo|small|empty] --format json     REST JSON forms:
//        {company, users: [User], channels: [{channel: Channel, messages: [Message]}]}
//   node src/dump.js [--seed …] --format frames                  every message as the complete
//        "channel.event" frame (MessagePack) the live session sends, each preceded by its length
//        as 4 big-endian bytes; channels in seed order, messages in seq order
import { realpathSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { Org } from './model.js';
import { seed } from './seed.js';
import * as rec from './records.js';
import { JSONFORM as J, MSGPACK as C, encodeFrame } from './wire.js';

export function dumpJson(model) {
  return {
    company: rec.companySummary(model.company, J),
    users: [...model.users.values()].map((u) => rec.user(u, J)),
    channels: [...model.channels.values()].map((ch) => ({
      channel: rec.channel(ch, J, { withMembers: true }),
      messages: [...ch.messages.values()].map((m) => rec.message(m, J)),
    })),
  };
}

export function* dumpFrames(model) {
  for (const ch of model.channels.values()) {
    for (const ev of ch.events) {
      if (ev.kind !== 'message.new') continue;
      const frame = encodeFrame('channel.event', rec.channelEvent(ev, C, model));
      const head = Buffer.alloc(4);
      head.writeUInt32BE(frame.length);
      yield Buffer.concat([head, frame]);
    }
  }
}

function main(argv) {
  let seedName = 'demo';
  let format;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--seed') seedName = argv[++i];
    else if (argv[i] === '--format') format = argv[++i];
    else { process.stderr.write(`dump: unknown argument ${argv[i]}\n`); process.exit(2); }
  }
  if (!['json', 'frames'].includes(format)) { process.stderr.write('dump: --format json or frames\n'); process.exit(2); }
  const model = new Org();
  seed(model, seedName);
  if (format === 'json') {
    process.stdout.write(`${JSON.stringify(dumpJson(model))}\n`);
  } else {
    process.stdout.write(Buffer.concat([...dumpFrames(model)]));
  }
}

if (process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) main(process.argv.slice(2));
