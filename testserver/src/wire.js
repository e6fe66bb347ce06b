// Wire forms shared by the REST (JSON) and live-session (MessagePack) sides.
//
// Records are built once by the functions of records.js against a codec: the codec decides how an
// identifier and a time stamp are written. MessagePack: identifiers as 16-byte binary, time stamps
// as integer microseconds. JSON: identifiers as lower-case hyphenated text, time stamps as
// RFC 3339 text ending in "Z". Absent optional fields are left undefined and never written.
import { Encoder, Decoder } from '@msgpack/msgpack';

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// Lower-case hyphenated text; accepts the 32-digit and braced forms too, as clients may send them.
export function normalizeUuid(text) {
  if (typeof text !== 'string') return null;
  let t = text.trim().toLowerCase();
  if (t.startsWith('{') && t.endsWith('}')) t = t.slice(1, -1);
  if (t.startsWith('urn:uuid:')) t = t.slice(9);
  if (/^[0-9a-f]{32}$/.test(t)) {
    t = `${t.slice(0, 8)}-${t.slice(8, 12)}-${t.slice(12, 16)}-${t.slice(16, 20)}-${t.slice(20)}`;
  }
  return UUID_RE.test(t) ? t : null;
}

export function uuidToBytes(text) {
  return Buffer.from(text.replaceAll('-', ''), 'hex');
}

export function bytesToUuid(bytes) {
  const h = Buffer.from(bytes).toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// An identifier as a client sends it in a frame: 16-byte binary or text.
export function idFromWire(value) {
  if (value instanceof Uint8Array) return value.length === 16 ? bytesToUuid(value) : null;
  if (typeof value === 'string') return normalizeUuid(value);
  return null;
}

const pad = (n, w) => String(n).padStart(w, '0');

// RFC 3339 text: no fraction on a whole second, three digits on a whole millisecond, else six.
// Takes a Number or a BigInt: microseconds past 2^53 (after the year 2255) need the BigInt.
export function rfc3339(micros) {
  const t = BigInt(micros);
  let secs = t / 1000000n;
  if (secs * 1000000n > t) secs -= 1n; // floor division, so instants before 1970 count back
  const frac = Number(t - secs * 1000000n);
  const d = new Date(Number(secs) * 1000);
  let text = `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}` +
    `T${pad(d.getUTCHours(), 2)}:${pad(d.getUTCMinutes(), 2)}:${pad(d.getUTCSeconds(), 2)}`;
  if (frac !== 0) text += frac % 1000 === 0 ? `.${pad(frac / 1000, 3)}` : `.${pad(frac, 6)}`;
  return `${text}Z`;
}

export const MSGPACK = { name: 'msgpack', id: (t) => uuidToBytes(t), ts: (us) => us };
export const JSONFORM = { name: 'json', id: (t) => t, ts: (us) => rfc3339(us) };

// ignoreUndefined: absent optional fields are left out of the map and of its entry count.
const encoder = new Encoder({ ignoreUndefined: true });
const decoder = new Decoder();

export function encodeMsgpack(value) {
  return Buffer.from(encoder.encode(value));
}

export function decodeMsgpack(bytes) {
  return decoder.decode(bytes);
}

// A frame {t, r?, d}: "r" only when the request id is not 0.
export function encodeFrame(t, d, r = 0) {
  return encodeMsgpack(r ? { t, r, d } : { t, d });
}

// Turns a JSON description of a frame into MessagePack, for the scripting side: {"$bin": hex} is a
// binary value, {"$uuid": text} a 16-byte identifier; everything else maps as it stands.
export function fromTaggedJson(value) {
  if (Array.isArray(value)) return value.map(fromTaggedJson);
  if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === '$bin') return Buffer.from(value.$bin, 'hex');
    if (keys.length === 1 && keys[0] === '$uuid') return uuidToBytes(normalizeUuid(value.$uuid));
    const out = {};
    for (const k of keys) out[k] = fromTaggedJson(value[k]);
    return out;
  }
  return value;
}

// The reverse, for showing received frames on the scripting side.
export function toTaggedJson(value) {
  if (value instanceof Uint8Array) {
    return value.length === 16 ? { $uuid: bytesToUuid(value) } : { $bin: Buffer.from(value).toString('hex') };
  }
  if (Array.isArray(value)) return value.map(toTaggedJson);
  if (value instanceof Map) {
    const out = {};
    for (const [k, v] of value) out[String(k)] = toTaggedJson(v);
    return out;
  }
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value)) out[k] = toTaggedJson(value[k]);
    return out;
  }
  if (typeof value === 'bigint') return value.toString();
  return value;
}
