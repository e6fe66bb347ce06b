// Drive files: upload tickets and the drive's upload address, direct uploads to a channel, and the
// streamed download of one file version, with scriptable faults of the download body (short,
// long, wrong). The seed's file attachments download as deterministic bytes of their size.
import { createHash, randomBytes } from 'node:crypto';
import * as rec from './records.js';
import { JSONFORM as J } from './wire.js';
import { ApiError, nowMicros, uuidV7 } from './model.js';
import { ID, idArg, jsonBody, bearer } from './args.js';

const TICKET_LIFETIME_US = 15 * 60e6;
const CHUNK = 64 * 1024;
export const FILE_FAULTS = ['short', 'long', 'wrong'];

const bad = (field, message) => new ApiError(400, 'VALIDATION_ERROR', message, { field });

// A file version: its bytes when uploaded here, else generated from the node id.
// `channel`: where the file was shared; its readers may download it (and the uploader always).
export function addFileVersion(model, { node_id = uuidV7(), version = uuidV7(), name, mime, size, bytes, channel, uploader }) {
  const f = model.files.get(node_id) ?? { node_id, versions: new Map() };
  f.versions.set(version, { version, name, mime, size: bytes ? bytes.length : size, bytes, channel, uploader });
  model.files.set(node_id, f);
  return { node_id, version };
}

// Every file attachment of the seed becomes a downloadable version.
export function registerSeedFiles(model) {
  for (const ch of model.channels.values()) {
    for (const m of ch.messages.values()) {
      for (const a of m.attachments) {
        if (a.kind === 'file') {
          addFileVersion(model, { node_id: a.data.node_id, version: a.data.version, name: a.data.name, mime: a.data.mime, size: a.data.size, channel: ch.id });
        }
      }
    }
  }
}

function generated(nodeId, size) {
  const out = Buffer.alloc(size);
  for (let i = 0, n = 0; i < size; n++) {
    const block = createHash('sha256').update(`${nodeId}:${n}`).digest();
    i += block.copy(out, i);
  }
  return out;
}

export function versionBytes(v, nodeId) {
  return v.bytes ?? generated(nodeId, v.size);
}

function driveFile(model, base, nodeId, v, deleteAfter) {
  return rec.driveFile({ drive: `${base}/drive`, node_id: nodeId, version: v.version, name: v.name, size: v.size, mime: v.mime, delete_after: deleteAfter }, J);
}

// The next download, or the next of one node, gets a scripted body fault.
function takeFault(model, nodeId) {
  const i = model.fileFaults.findIndex((f) => !f.node_id || f.node_id === nodeId);
  if (i < 0) return null;
  const f = model.fileFaults[i];
  f.times -= 1;
  if (f.times <= 0) model.fileFaults.splice(i, 1);
  return f;
}

// Streams a version. "short" ends the connection half-way, "long" sends more bytes than its
// Content-Length, "wrong" sends the right length of other bytes.
function download(model, nodeId, v) {
  return {
    stream: (req, res, requestId) => {
      const bytes = versionBytes(v, nodeId);
      const fault = takeFault(model, nodeId);
      if (fault?.kind === 'short' || fault?.kind === 'long') {
        const body = fault.kind === 'short' ? bytes.subarray(0, Math.floor(bytes.length / 2)) : Buffer.concat([bytes, Buffer.alloc(1024, 0x41)]);
        const head = `HTTP/1.1 200 OK\r\nContent-Type: ${v.mime || 'application/octet-stream'}\r\nContent-Length: ${bytes.length}\r\n` +
          `x-request-id: ${requestId}\r\nConnection: close\r\n\r\n`;
        const socket = req.socket;
        socket.write(head);
        socket.write(body, () => socket.destroy());
        return;
      }
      const out = fault?.kind === 'wrong' ? Buffer.from(bytes.map((b) => b ^ 0xff)) : bytes;
      res.writeHead(200, { 'content-type': v.mime || 'application/octet-stream', 'content-length': out.length, 'x-request-id': requestId });
      let at = 0;
      const pump = () => {
        while (at < out.length) {
          const slice = out.subarray(at, at + CHUNK);
          at += slice.length;
          if (!res.write(slice)) { res.once('drain', pump); return; }
        }
        res.end();
      };
      pump();
    },
  };
}

export const fileRoutes = [
  ['POST', `/channels/${ID}/files/ticket`, true, ({ model, auth, args, body, base }) => {
    const ch = model.memberChannel(idArg(args[0], 'channel'), auth.user);
    const b = jsonBody(body);
    if (typeof b.name !== 'string' || b.name === '') throw bad('name', 'name required');
    if (!Number.isSafeInteger(b.size) || b.size < 0) throw bad('size', 'size is a byte count');
    if (typeof b.mime !== 'string') throw bad('mime', 'mime required');
    const id = uuidV7();
    const expires = nowMicros() + TICKET_LIFETIME_US;
    const ticket = `tkt_${randomBytes(18).toString('base64url')}`;
    model.uploads.set(id, { id, ticket, channel: ch.id, user: auth.user, name: b.name, size: b.size, mime: b.mime, expires_at: expires });
    return { drive: `${base}/drive`, upload_url: `${base}/drive/upload/${id}`, ticket, expires_at: J.ts(expires) };
  }],
  // A direct upload: the body is the file, its name in URL-safe base64 in X-Tressavo-File-Name.
  ['POST', `/channels/${ID}/files`, true, ({ model, auth, args, body, headers, base }) => {
    model.memberChannel(idArg(args[0], 'channel'), auth.user);
    const nameB64 = headers['x-tressavo-file-name'];
    if (typeof nameB64 !== 'string' || !/^[A-Za-z0-9_-]+$/.test(nameB64)) throw bad('name', 'X-Tressavo-File-Name is URL-safe base64');
    const name = Buffer.from(nameB64, 'base64url').toString('utf8');
    const mime = headers['x-tressavo-file-mime'] ?? 'application/octet-stream';
    const { node_id: nodeId, version } = addFileVersion(model, { name, mime, bytes: Buffer.from(body), channel: idArg(args[0], 'channel'), uploader: auth.user });
    return driveFile(model, base, nodeId, model.files.get(nodeId).versions.get(version));
  }],
  ['GET', `/files/${ID}/versions/${ID}`, true, ({ model, auth, args }) => {
    const nodeId = idArg(args[0], 'node');
    const v = model.files.get(nodeId)?.versions.get(idArg(args[1], 'version'));
    const readable = v && (v.uploader === auth.user || (v.channel !== undefined && canRead(model, v.channel, auth.user)));
    if (!readable) throw new ApiError(404, 'NOT_FOUND', 'no such file version');
    return download(model, nodeId, v);
  }],
];

function canRead(model, channelId, userId) {
  try { model.readableChannel(channelId, userId); return true; } catch { return false; }
}

// PUT "{base}/drive/upload/{id}" with the ticket as bearer: the drive's side of an upload.
export function handleDriveUpload(model, { method, id, headers, body }) {
  const up = model.uploads.get(id);
  if (method !== 'PUT') throw new ApiError(405, 'VALIDATION_ERROR', 'method not allowed', { reason: 'method' });
  if (!up || bearer(headers) !== up.ticket) throw new ApiError(401, 'UNAUTHORIZED', 'ticket not accepted');
  if (nowMicros() >= up.expires_at) throw new ApiError(401, 'UNAUTHORIZED', 'ticket expired');
  if (body.length !== up.size) throw new ApiError(400, 'VALIDATION_ERROR', `expected ${up.size} bytes, got ${body.length}`, { field: 'size' });
  model.uploads.delete(id);
  const { node_id: nodeId, version } = addFileVersion(model, {
    name: up.name, mime: up.mime, bytes: Buffer.from(body), channel: up.channel, uploader: up.user,
  });
  return { node_id: nodeId, version_id: version, name: up.name, size: body.length, mime: up.mime };
}

