import { beforeAll, describe, expect, it } from 'vitest';
import { setLocale } from '../../src/locale';
import { domainOf, errorCode, failureText, sameAddress, validEmail } from '../../src/signin/signin';

describe('sign-in address', () => {
  it.each([
    ['a@b.c', true],
    ['  ada@acme.test  ', true],
    ['ada@sub.acme.test', true],
    ['ada@acme', false],
    ['ada@acme.', false],
    ['@acme.test', false],
    ['ada@@acme.test', false],
    ['ada lovelace@acme.test', false],
    ['ada@.test', false],
    ['', false],
  ])('%j accepted: %s', (text, want) => expect(validEmail(text)).toBe(want));

  it.each([
    ['ada@acme.test', 'acme.test'],
    ['acme.test', 'acme.test'],
  ])('domain of %s is %s', (e, want) => expect(domainOf(e)).toBe(want));

  it.each([
    ['LOCATE_NOT_FOUND', 'No organisation found for acme.test.'],
    ['TRESSAVO_DNS_MISSING', 'acme.test has not been set up for velmora Tressavo yet. Ask your administrator.'],
    ['TRESSAVO_NOT_ENABLED', 'velmora Tressavo is not enabled for acme.test. Ask your administrator.'],
    ['UPSTREAM_UNAVAILABLE', 'No connection. Check your network and try again.'],
    ['CANCELLED', 'Something went wrong. Try again.'],
    ['EXPIRED', 'Something went wrong. Try again.'],
    ['ALREADY_ADDED', 'Something went wrong. Try again.'],
    ['INTERNAL', 'Something went wrong. Try again.'],
  ])('failure %s reads %j', (code, want) => expect(failureText(code, ' ada@acme.test ')).toBe(want));

  it.each([
    [{ code: 'EXPIRED', message: '' }, 'EXPIRED'],
    [new Error('x'), 'INTERNAL'],
    ['text', 'INTERNAL'],
    [null, 'INTERNAL'],
  ])('error %j has code %s', (e, want) => expect(errorCode(e)).toBe(want));

  it.each([
    ['Ada@Acme.test', ' ada@acme.test', true],
    ['ada@acme.test', 'bo@acme.test', false],
  ])('%s and %s are the same address: %s', (a, b, want) => expect(sameAddress(a, b)).toBe(want));
});

beforeAll(() => setLocale('en'));
