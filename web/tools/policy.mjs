// The page's Content-Security-Policy, with one hash source per script file of the folder.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

export function scriptFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...scriptFiles(path));
    else if (name.endsWith('.js')) out.push(path);
  }
  return out;
}

export function scriptHash(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

export function policyText(dir) {
  const hashes = scriptFiles(dir)
    .map((f) => scriptHash(readFileSync(f)))
    .sort();
  return [
    "default-src 'self'",
    ['script-src', "'self'", ...hashes].join(' '),
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self'",
    // Commands and events travel over the web view's script messages, not the network.
    "connect-src 'self'",
    "object-src 'none'",
    // No frames and no workers: a frame of our own origin could call the page's bridge as the
    // page itself does, and the page needs neither.
    "frame-src 'none'",
    "child-src 'none'",
    "base-uri 'self'",
    "form-action 'self'",
    "frame-ancestors 'none'",
  ].join('; ');
}
