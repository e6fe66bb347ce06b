// The two text forms the client parses most: RFC 3339 time stamps and identifier texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rfc3339, normalizeUuid } from '../src/wire.js';

test('time stamps: no fraction on a whole second, three digits on a whole millisecond, else six', () => {
  const cases = [
    [Date.UTC(2024, 4, 1, 17) * 1000, '2024-05-01T17:00:00Z'],
    [Date.UTC(2024, 4, 1, 17) * 1000 + 250000, '2024-05-01T17:00:00.250Z'],
    [Date.UTC(2024, 4, 1, 17) * 1000 + 250001, '2024-05-01T17:00:00.250001Z'],
    [0, '1970-01-01T00:00:00Z'],
    [-1, '1969-12-31T23:59:59.999999Z'],
    [253402300799999999n, '9999-12-31T23:59:59.999999Z'],
    [-62167219200000000, '0000-01-01T00:00:00Z'],
  ];
  for (const [us, text] of cases) assert.equal(rfc3339(us), text, String(us));
});

test('identifier texts: the usual forms read as lower-case hyphenated text, others not at all', () => {
  const id = '0190f000-abcd-7000-8000-00000000000a';
  for (const form of [id, id.toUpperCase(), id.replaceAll('-', ''), `{${id}}`, `urn:uuid:${id}`]) {
    assert.equal(normalizeUuid(form), id, form);
  }
  for (const bad of [id.slice(1), `${id}0`, 'general', '', 42]) assert.equal(normalizeUuid(bad), null, String(bad));
});
