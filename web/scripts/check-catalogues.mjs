#!/usr/bin/env node
// Checks the page's language catalogues against the English one: the same keys, the plural
// forms each language's rules need, and the same placeholders in every text.
//
//   node check-catalogues.mjs [--all] [catalogue-folder]
//
// --all also requires a catalogue for every offered language. Exits 1 with the list of
// problems, 2 when it cannot run at all.
import { readdirSync, readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const requireAll = args.includes('--all');
const folder = resolve(args.find((a) => !a.startsWith('--')) ?? join(here, '../src/locale/catalogues'));
const languagesFile = join(folder, '..', 'languages.json');

const CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other'];
const PLURAL_SUFFIX = new RegExp(`^(.*)_(${CATEGORIES.join('|')})$`);
const PLACEHOLDER = /\{([A-Za-z0-9]+)\}/g;
// The placeholders the page fills; anything else in English is a typo.
const KNOWN_PLACEHOLDERS = new Set([
  'name', 'count', 'time', 'company', 'date', 'channel', 'email', 'query', 'domain', 'day', 'a',
  'b', 'version', 'total', 'title', 'reply', 'names', 'emoji', 'current', 'command',
]);

function fail(message) {
  console.error(`check-catalogues: ${message}`);
  process.exit(2);
}

function readJson(path) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (e) {
    return { error: `cannot read: ${e.message}` };
  }
  try {
    return { value: JSON.parse(text) };
  } catch (e) {
    return { error: `not valid JSON: ${e.message}` };
  }
}

/** Dotted key → leaf; non-text leaves are reported. */
function flatten(tree, problems, file) {
  const out = new Map();
  const walk = (node, prefix) => {
    for (const [name, value] of Object.entries(node)) {
      const key = prefix ? `${prefix}.${name}` : name;
      if (typeof value === 'string') {
        if (value.trim() === '') problems.push(`${file}: ${key} is empty`);
        out.set(key, value);
      } else if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
        walk(value, key);
      } else {
        problems.push(`${file}: ${key} is not a text`);
      }
    }
  };
  if (tree === null || typeof tree !== 'object' || Array.isArray(tree)) {
    problems.push(`${file}: the catalogue is not an object`);
  } else {
    walk(tree, '');
  }
  return out;
}

function placeholderSet(text) {
  return [...new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]))].sort();
}

function strayBraces(text) {
  return /[{}]/.test(text.replace(PLACEHOLDER, ''));
}

const show = (list) => (list.length ? list.map((p) => `{${p}}`).join(' ') : 'none');

const langs = readJson(languagesFile);
if (langs.error) fail(`${languagesFile}: ${langs.error}`);
const tags = new Map(langs.value.map((l) => [l.code, l.tag]));

let files;
try {
  files = readdirSync(folder).filter((f) => f.endsWith('.json')).sort();
} catch (e) {
  fail(`cannot list ${folder}: ${e.message}`);
}
if (!files.includes('en.json')) fail(`no en.json in ${folder}`);

const problems = [];

// English is the reference: its keys, its plural keys and its placeholders.
const englishRead = readJson(join(folder, 'en.json'));
if (englishRead.error) fail(`en.json: ${englishRead.error}`);
const english = flatten(englishRead.value, problems, 'en.json');

const pluralBases = new Set();
for (const key of english.keys()) {
  const m = PLURAL_SUFFIX.exec(key);
  if (m && english.has(`${m[1]}_other`)) pluralBases.add(m[1]);
}
const plainKeys = [...english.keys()].filter((k) => {
  const m = PLURAL_SUFFIX.exec(k);
  return !(m && pluralBases.has(m[1]));
});
for (const [key, text] of english) {
  for (const name of placeholderSet(text)) {
    if (!KNOWN_PLACEHOLDERS.has(name)) problems.push(`en.json: ${key} uses the unknown placeholder {${name}}`);
  }
}

/** What a text of `key` must carry: English's own, or English's "_other" for a plural form. */
function expectedPlaceholders(key) {
  const m = PLURAL_SUFFIX.exec(key);
  const ref = m && pluralBases.has(m[1]) ? `${m[1]}_other` : key;
  return placeholderSet(english.get(ref) ?? '');
}

function pluralCategories(tag) {
  return new Intl.PluralRules(tag).resolvedOptions().pluralCategories;
}

const checked = [];
for (const file of files) {
  const code = basename(file, '.json');
  const tag = tags.get(code);
  if (!tag) {
    problems.push(`${file}: "${code}" is not an offered language`);
    continue;
  }
  const read = code === 'en' ? englishRead : readJson(join(folder, file));
  if (read.error) {
    problems.push(`${file}: ${read.error}`);
    continue;
  }
  const catalogue = code === 'en' ? english : flatten(read.value, problems, file);
  const categories = pluralCategories(tag);

  const required = new Set(plainKeys);
  for (const base of pluralBases) for (const c of categories) required.add(`${base}_${c}`);

  const missing = [...required].filter((k) => !catalogue.has(k));
  const extra = [...catalogue.keys()].filter((k) => !required.has(k));
  for (const k of missing) {
    const m = PLURAL_SUFFIX.exec(k);
    const why = m && pluralBases.has(m[1]) ? ` (plural form "${m[2]}" of ${tag})` : '';
    problems.push(`${file}: missing ${k}${why}`);
  }
  for (const k of extra) {
    const m = PLURAL_SUFFIX.exec(k);
    const why =
      m && pluralBases.has(m[1]) ? ` (${tag} has no plural form "${m[2]}": ${categories.join(', ')})` : '';
    problems.push(`${file}: unexpected key ${k}${why}`);
  }
  for (const [key, text] of catalogue) {
    if (!required.has(key)) continue;
    const want = expectedPlaceholders(key);
    const have = placeholderSet(text);
    if (want.join() !== have.join()) {
      problems.push(`${file}: ${key} has placeholders ${show(have)}, English has ${show(want)}`);
    }
    if (strayBraces(text)) problems.push(`${file}: ${key} has a brace that is not a placeholder`);
  }
  checked.push(code);
}

if (requireAll) {
  for (const code of tags.keys()) {
    if (!files.includes(`${code}.json`)) problems.push(`${code}.json: missing catalogue`);
  }
}

if (problems.length) {
  console.error(`check-catalogues: ${problems.length} problem${problems.length === 1 ? '' : 's'} in ${folder}`);
  for (const p of problems) console.error(`  ${p}`);
  process.exit(1);
}
console.log(`check-catalogues: ${checked.join(', ')} agree with English (${english.size} English texts)`);
