// The forwarder against a scripted UDP name server in this process.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { after, before, test } from 'node:test';

import { startDoh } from './doh.js';

let upstream;
let doh;
let base;
const seen = [];

before(async () => {
  upstream = dgram.createSocket('udp4');
  upstream.on('message', (msg, rinfo) => {
    seen.push(msg);
    // A stray datagram with another id first: the forwarder must wait for the matching one.
    const stray = Buffer.from(msg);
    stray.writeUInt16BE((msg.readUInt16BE(0) + 1) & 0xffff, 0);
    upstream.send(stray, rinfo.port, rinfo.address);
    const reply = Buffer.from(msg);
    reply[2] |= 0x80;
    upstream.send(reply, rinfo.port, rinfo.address);
  });
  await new Promise((resolve) => upstream.bind(0, '127.0.0.1', resolve));
  doh = await startDoh({ upstream: { host: '127.0.0.1', port: upstream.address().port } });
  base = `http://127.0.0.1:${doh.address().port}`;
});

after(() => {
  doh.closeAllConnections();
  doh.close();
  upstream.close();
});

const query = Buffer.from('00000100000100000000000001610000100001', 'hex');

async function post(path, body, type = 'application/dns-message') {
  const res = await fetch(base + path, { method: 'POST', headers: { 'content-type': type }, body });
  return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) };
}

test('forwards a query and returns the matching reply', async () => {
  const res = await post('/dns-query', query);
  assert.equal(res.status, 200);
  assert.equal(res.type, 'application/dns-message');
  assert.deepEqual(seen.at(-1), query);
  assert.equal(res.body.readUInt16BE(0), 0);
  assert.equal(res.body[2] & 0x80, 0x80);
});

test('refuses what is not a DNS message', async () => {
  assert.equal((await post('/dns-query', query, 'text/plain')).status, 415);
  assert.equal((await post('/dns-query', Buffer.from('0000', 'hex'))).status, 400);
  assert.equal((await post('/elsewhere', query)).status, 404);
});

test('scripted replies', async () => {
  assert.deepEqual((await post('/raw/0001abcd', query)).body, Buffer.from('0001abcd', 'hex'));
  assert.equal((await post('/status/503', query)).status, 503);
});
