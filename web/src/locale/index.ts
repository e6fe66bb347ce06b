// Stand-in until the catalogues land: every text is its own key, with {name} placeholders
// filled so that screens show which values they pass.
type Params = Record<string, string | number>;
type Listener = (code: string) => void;

let current = 'nl';
const listeners = new Set<Listener>();

export const locale = {
  get current(): string {
    return current;
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    listener(current);
    return () => listeners.delete(listener);
  },
};

export function t(key: string, params?: Params): string {
  if (!params) return key;
  return key + ' ' + Object.entries(params).map(([k, v]) => `${k}=${v}`).join(' ');
}

export async function setLocale(code: string): Promise<void> {
  current = code;
  for (const l of listeners) l(current);
}
