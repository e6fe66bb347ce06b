// The sign-in form's rules: which addresses are accepted and which text each failure shows.
import { t } from '../locale';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validEmail(text: string): boolean {
  return EMAIL.test(text.trim());
}

export function domainOf(email: string): string {
  const at = email.indexOf('@');
  return at >= 0 ? email.slice(at + 1) : email;
}

export function errorCode(e: unknown): string {
  if (e && typeof e === 'object' && 'code' in e && typeof (e as { code: unknown }).code === 'string') return (e as { code: string }).code;
  return 'INTERNAL';
}

export function failureText(code: string, email: string): string {
  const domain = domainOf(email.trim());
  switch (code) {
    case 'LOCATE_NOT_FOUND':
      return t('login.notFound', { domain });
    case 'TRESSAVO_DNS_MISSING':
      return t('login.dnsMissing', { domain });
    case 'TRESSAVO_NOT_ENABLED':
      // the failed step names no company: the organisation is known by its domain here
      return t('login.notEnabled', { company: domain });
    case 'UPSTREAM_UNAVAILABLE':
      return t('login.network');
    default:
      return t('errors.generic');
  }
}

export function sameAddress(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}
