// Stand-in until the catalogues land: every text is its own key, with {name} placeholders
// listed after it so that screens show which values they pass.
type Values = Readonly<Record<string, string | number | bigint | boolean | null | undefined>>;
type Listener = () => void;
export type Translate = (key: string, values?: Values) => string;

let current = 'nl';
const listeners = new Set<Listener>();

export const LOCALE_STORAGE_KEY = 'tressavo.locale';

export const locale = {
  get code(): string {
    return current;
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    listener();
    return () => listeners.delete(listener);
  },
};

export const t: Translate = (key, values) => {
  if (!values) return key;
  return key + ' ' + Object.entries(values).map(([k, v]) => `${k}=${String(v)}`).join(' ');
};

export async function setLocale(code: string): Promise<void> {
  current = code;
  for (const l of listeners) l();
}

export function offered(text: unknown): string {
  const code = typeof text === 'string' ? text.trim().toLowerCase().slice(0, 2) : '';
  return code === 'en' ? 'en' : 'nl';
}

export const tr = {
  subscribe(run: (translate: Translate) => void): () => void {
    return locale.subscribe(() => run(t));
  },
};
