// Who holds an access token of the identity provider given at start, asked at its userinfo
// endpoint: opening a session and a live session's "auth.refresh" both take such tokens.
import { ApiError } from './model.js';

const USERINFO_TIMEOUT_MS = 5000;
const USERINFO_MAX_BYTES = 65536;

// Asks the identity provider who holds the token. Its refusal is ours (401); a provider that
// cannot be reached or answers nonsense is UPSTREAM_UNAVAILABLE.
export async function userFromUserinfo(model, token) {
  if (!model.userinfoUrl) throw new ApiError(401, 'UNAUTHORIZED', 'token not accepted');
  let res;
  let text;
  try {
    res = await fetch(model.userinfoUrl, {
      headers: { authorization: `Bearer ${token}`, accept: 'application/json' }, signal: AbortSignal.timeout(USERINFO_TIMEOUT_MS),
    });
    text = await res.text();
  } catch (err) {
    throw new ApiError(503, 'UPSTREAM_UNAVAILABLE', `identity provider unreachable: ${err.message}`, { retry_after_ms: 1000 });
  }
  if (res.status === 401 || res.status === 403) throw new ApiError(401, 'UNAUTHORIZED', 'the identity provider refused the token');
  if (res.status !== 200 || text.length > USERINFO_MAX_BYTES) {
    throw new ApiError(503, 'UPSTREAM_UNAVAILABLE', `identity provider answered HTTP ${res.status}`, { retry_after_ms: 1000 });
  }
  let info;
  try { info = JSON.parse(text); } catch { info = null; }
  if (!info || typeof info.sub !== 'string' || info.sub === '') {
    throw new ApiError(503, 'UPSTREAM_UNAVAILABLE', 'identity provider answered no subject');
  }
  const u = typeof info.email === 'string' ? model.userByEmail(info.email.toLowerCase()) : null;
  if (!u) throw new ApiError(403, 'TRESSAVO_NOT_ENABLED', 'no user of the organisation has this identity');
  return u.id;
}
