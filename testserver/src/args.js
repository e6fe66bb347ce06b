// The arguments of REST requests: path and query parameters, JSON bodies and time stamps. Every
// bad argument is a VALIDATION_ERROR naming its field.
import { normalizeUuid } from './wire.js';
import { ApiError } from './model.js';

export const PAGE_MAX = 200;

export const ID = '([0-9a-fA-F-]{32,36})';
export const SEQ = '(\\d+)';

export function param(url, name) {
  const v = url.searchParams.get(name);
  return v === null ? undefined : v;
}

export function intParam(url, name, { min = 0, max = Number.MAX_SAFE_INTEGER } = {}) {
  const v = param(url, name);
  if (v === undefined) return undefined;
  if (!/^\d+$/.test(v) || Number(v) < min || Number(v) > max) {
    throw new ApiError(400, 'VALIDATION_ERROR', `invalid ${name}`, { field: name });
  }
  return Number(v);
}

export function limitParam(url, dflt) {
  return Math.min(intParam(url, 'limit', { min: 1 }) ?? dflt, PAGE_MAX);
}

export function idArg(text, field) {
  const id = normalizeUuid(text);
  if (!id) throw new ApiError(400, 'VALIDATION_ERROR', `invalid ${field}`, { field });
  return id;
}

// A cursor is the index of the next entry, as text.
export function cursorParam(url) {
  const c = param(url, 'cursor');
  if (c === undefined) return 0;
  if (!/^\d+$/.test(c)) throw new ApiError(400, 'VALIDATION_ERROR', 'invalid cursor', { field: 'cursor' });
  return Number(c);
}

export function page(list, url, dflt) {
  const start = cursorParam(url);
  const limit = limitParam(url, dflt);
  const items = list.slice(start, start + limit);
  const next = start + limit < list.length ? String(start + limit) : undefined;
  return { items, next };
}

export function optText(b, k) {
  if (b[k] === undefined || b[k] === null) return undefined;
  if (typeof b[k] !== 'string') throw new ApiError(400, 'VALIDATION_ERROR', `${k} is a text`, { field: k });
  return b[k];
}

// An RFC 3339 time stamp to microseconds.
export function parseTime(text) {
  if (typeof text !== 'string') return undefined;
  const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$/.exec(text);
  if (!m) return undefined;
  const ms = Date.parse(`${m[1]}${m[3]}`);
  if (Number.isNaN(ms)) return undefined;
  return ms * 1000 + Math.floor(Number(`0${m[2] ?? ''}`) * 1e6);
}

export function optTime(b, k) {
  if (b[k] === undefined || b[k] === null) return undefined;
  const t = parseTime(b[k]);
  if (t === undefined) throw new ApiError(400, 'VALIDATION_ERROR', `${k} is an RFC 3339 time`, { field: k });
  return t;
}

export function reqTime(b, k) {
  const t = optTime(b, k);
  if (t === undefined) throw new ApiError(400, 'VALIDATION_ERROR', `${k} required`, { field: k });
  return t;
}

export function timeParam(url, name) {
  const v = param(url, name);
  if (v === undefined) return undefined;
  const t = parseTime(v);
  if (t === undefined) throw new ApiError(400, 'VALIDATION_ERROR', `invalid ${name}`, { field: name });
  return t;
}

export function bearer(headers) {
  const h = headers.authorization;
  if (typeof h !== 'string' || !h.startsWith('Bearer ')) return undefined;
  return h.slice(7);
}

export function jsonBody(body) {
  try {
    const v = JSON.parse(body.toString('utf8'));
    if (v && typeof v === 'object' && !Array.isArray(v)) return v;
  } catch { /* refused below */ }
  throw new ApiError(400, 'VALIDATION_ERROR', 'body is not a JSON object', { reason: 'body' });
}

