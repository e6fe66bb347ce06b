import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import en from '../../src/locale/catalogues/en.json';
import nl from '../../src/locale/catalogues/nl.json';
import { flatten } from '../../src/locale/catalogue';

const web = resolve(__dirname, '../..');
const checker = join(web, 'scripts/check-catalogues.mjs');
const catalogues = join(web, 'src/locale/catalogues');

function runChecker(...args: string[]) {
  const run = spawnSync(process.execPath, [checker, ...args], { encoding: 'utf8' });
  return { status: run.status, out: run.stdout, err: run.stderr };
}

describe('the built-in catalogues', () => {
  it('pass the checker', () => {
    const run = runChecker();
    expect(run.err).toBe('');
    expect(run.status).toBe(0);
  });

  const english = flatten(en);
  const dutch = flatten(nl);

  it.each([
    ['app.skip', 'Skip to conversation'],
    ['rail.mentions_one', '{count} mention'],
    ['rail.mentions_other', '{count} mentions'],
    ['typing.two', '{a} and {b} are typing'],
    ['time.minutes_other', '{count} minutes ago'],
    ['errors.generic', 'Something went wrong. Try again.'],
    ['composer.placeholderChannel', 'Message to #{name}'],
    ['apps.event.app_mention', 'Mentions of the app'],
  ])('English %s reads %j', (key, text) => {
    expect(english.get(key)).toBe(text);
  });

  it.each([
    ['composer.hereWord', 'hier'],
    ['composer.channelWord', 'kanaal'],
    ['shell.quit', 'Stoppen'],
    ['shell.reminder', '{company}: herinnering, {channel}'],
  ])('Dutch %s reads %j', (key, text) => {
    expect(dutch.get(key)).toBe(text);
  });

  it('holds no Dutch text left in English', () => {
    // Names and loanwords that Dutch shares with English.
    const shared = new Set([
      'app.name', 'app.demo', 'rail.label', 'rail.offline', 'presence.offline', 'composer.emoji',
      'cards.mail', 'cards.call', 'search.filters', 'switcher.recent', 'login.code', 'prefs.densityCompact',
      'prefs.accounts', 'prefs.accountLetters', 'format.code', 'format.link', 'updates.title', 'apps.tab',
      'apps.token', 'apps.manifest', 'status.emoji', 'status.text', 'channel.details',
      'calls.declinedReply', 'status.text', 'sidebar.next', 'thread.in', 'schedule.in', 'search.in',
      'all.title', 'rail.all', 'emoji.symbols', 'channel.newDivider', 'message.threadUnreadShort',
      'cards.download', 'cards.downloading', 'guests.landingDownload',
    ]);
    const same = [...english].filter(([k, v]) => dutch.get(k) === v && !shared.has(k)).map(([k]) => k);
    expect(same).toEqual([]);
  });
});

describe('the checker', () => {
  const dirs: string[] = [];
  afterAll(() => {
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  const base = {
    app: { skip: 'Skip', step: 'Step {current} of {total}' },
    rail: { mentions_one: '{count} mention', mentions_other: '{count} mentions' },
  };

  /** A folder with languages.json beside a catalogue folder holding the given files. */
  function fixture(files: Record<string, unknown>): string {
    const root = mkdtempSync(join(tmpdir(), 'catalogues-'));
    dirs.push(root);
    copyFileSync(join(web, 'src/locale/languages.json'), join(root, 'languages.json'));
    const folder = join(root, 'catalogues');
    mkdirSync(folder);
    for (const [name, content] of Object.entries(files)) {
      writeFileSync(join(folder, name), typeof content === 'string' ? content : JSON.stringify(content));
    }
    return folder;
  }

  const polishOk = {
    app: { skip: 'Pomiń', step: 'Krok {current} z {total}' },
    rail: {
      mentions_one: '{count} wzmianka',
      mentions_few: '{count} wzmianki',
      mentions_many: '{count} wzmianek',
      mentions_other: '{count} wzmianki',
    },
  };

  it('accepts catalogues that agree with English', () => {
    const run = runChecker(fixture({ 'en.json': base, 'pl.json': polishOk }));
    expect(run.status).toBe(0);
    expect(run.out).toContain('en, pl');
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['a missing key', { 'nl.json': { app: { step: 'Stap {current} van {total}' }, rail: base.rail } }, ['nl.json: missing app.skip']],
    [
      'an extra key',
      { 'nl.json': { ...base, app: { ...base.app, extra: 'x' } } },
      ['nl.json: unexpected key app.extra'],
    ],
    [
      'a plural form the rules need',
      { 'pl.json': { ...polishOk, rail: { mentions_one: '{count} a', mentions_few: '{count} b', mentions_other: '{count} c' } } },
      ['pl.json: missing rail.mentions_many (plural form "many" of pl-PL)'],
    ],
    [
      'a plural form the rules do not have',
      { 'nl.json': { ...base, rail: { ...base.rail, mentions_few: '{count} x' } } },
      ['nl.json: unexpected key rail.mentions_few (nl-NL has no plural form "few"'],
    ],
    [
      'Irish without all five forms',
      { 'ga.json': { ...base, app: { skip: 'Scipeáil', step: 'Céim {current} de {total}' } } },
      ['ga.json: missing rail.mentions_two', 'ga.json: missing rail.mentions_few', 'ga.json: missing rail.mentions_many'],
    ],
    [
      'Latvian without zero',
      { 'lv.json': { ...base, app: { skip: 'Izlaist', step: '{current}. solis no {total}' } } },
      ['lv.json: missing rail.mentions_zero'],
    ],
    [
      'a lost placeholder',
      { 'nl.json': { ...base, app: { skip: 'Overslaan', step: 'Stap {current}' } } },
      ['nl.json: app.step has placeholders {current}, English has {current} {total}'],
    ],
    [
      'a renamed placeholder',
      { 'nl.json': { ...base, rail: { mentions_one: '{aantal} vermelding', mentions_other: '{count} vermeldingen' } } },
      ['nl.json: rail.mentions_one has placeholders {aantal}, English has {count}'],
    ],
    [
      'a broken placeholder',
      { 'nl.json': { ...base, app: { skip: 'Overslaan', step: 'Stap {current} van {total' } } },
      ['nl.json: app.step has placeholders {current}', 'nl.json: app.step has a brace that is not a placeholder'],
    ],
    [
      'a text that is not a text',
      { 'nl.json': { ...base, app: { skip: 7, step: 'Stap {current} van {total}' } } },
      ['nl.json: app.skip is not a text', 'nl.json: missing app.skip'],
    ],
    ['an empty text', { 'nl.json': { ...base, app: { ...base.app, skip: ' ' } } }, ['nl.json: app.skip is empty']],
    ['a file that is not JSON', { 'nl.json': '{"app": ' }, ['nl.json: not valid JSON']],
    ['a file for no offered language', { 'xx.json': base }, ['xx.json: "xx" is not an offered language']],
  ])('reports %s', (_, files, problems) => {
    const run = runChecker(fixture({ 'en.json': base, ...files }));
    expect(run.status).toBe(1);
    for (const p of problems) expect(run.err).toContain(p);
  });

  it('reports an unknown placeholder in English', () => {
    const run = runChecker(fixture({ 'en.json': { ...base, app: { ...base.app, skip: 'Skip {nmae}' } } }));
    expect(run.status).toBe(1);
    expect(run.err).toContain('en.json: app.skip uses the unknown placeholder {nmae}');
  });

  it('asks for every offered language with --all', () => {
    const run = runChecker('--all', fixture({ 'en.json': base }));
    expect(run.status).toBe(1);
    expect(run.err).toContain('de.json: missing catalogue');
    expect(run.err).not.toContain('en.json: missing catalogue');
  });

  it('cannot run without English', () => {
    expect(runChecker(fixture({ 'nl.json': base })).status).toBe(2);
  });

  it('checks the real folder by default', () => {
    expect(runChecker(catalogues).status).toBe(0);
  });
});
