// Type-checks and builds the page into a folder the program embeds, writes the folder's
// `.policy` and prints the sizes of what the page loads before its first screen.
//   node tools/build.mjs --out DIR [--mode gallery] [--no-check]
import { spawnSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { policyText } from './policy.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = resolve(opt('--out') ?? join(root, 'dist'));
const mode = opt('--mode') ?? 'production';
const page = mode === 'gallery' ? 'gallery.html' : 'index.html';

if (!args.includes('--no-check')) {
  const check = spawnSync(
    process.execPath,
    [join(root, 'node_modules/svelte-check/bin/svelte-check'), '--tsconfig', './tsconfig.json',
      '--fail-on-warnings', '--output', 'human'],
    { cwd: root, stdio: 'inherit' },
  );
  if (check.status !== 0) process.exit(check.status ?? 1);
}

process.env.TRESSAVO_WEB_OUT = out;
await build({ root, mode, logLevel: 'warn' });

writeFileSync(join(out, '.policy'), policyText(out) + '\n');

// What the page names itself: its module script, module preloads and style sheets.
const html = readFileSync(join(out, page), 'utf8');
const refs = [...html.matchAll(/(?:src|href)="\.?\/?(assets\/[^"]+)"/g)].map((m) => m[1]);
const size = (ext) =>
  refs.filter((r) => r.endsWith(ext)).reduce((sum, r) => sum + statSync(join(out, r)).size, 0);
// The first screen's own files: the frame and the conversation, which come with the page.
const limits = { '.js': 320000, '.css': 60000 };
let over = false;
for (const [ext, limit] of Object.entries(limits)) {
  const bytes = size(ext);
  const note = bytes > limit ? `OVER the target of ${limit}` : `target ${limit}`;
  if (bytes > limit) over = true;
  console.log(`web ${page}: initial ${ext === '.js' ? 'scripts' : 'style sheets'} ${bytes} bytes (${note})`);
}
if (over && process.env.TRESSAVO_WEB_STRICT_SIZE) process.exit(1);
