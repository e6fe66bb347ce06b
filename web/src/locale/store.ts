// The chosen language, its catalogue and its plural rules, shared by every screen.
import { flatten, fill, type Catalogue, type CatalogueTree, type Values } from './catalogue';
import { FALLBACK_CODE, normalise, tagOf } from './languages';

/** Loads one language's catalogue on first use. */
export type Loader = () => Promise<unknown>;

export interface LocaleSnapshot {
  readonly locale: string;
  readonly tag: string;
  /** Grows whenever a catalogue arrives, so texts looked up before are looked up again. */
  readonly revision: number;
}

export interface LocaleStoreOptions {
  /** Catalogues present from the start; must hold English. */
  builtIn: Readonly<Record<string, CatalogueTree>>;
  /** Catalogues loaded on first use, by code. */
  loaders?: Readonly<Record<string, Loader>>;
  /** Element whose language attribute follows the chosen language; none outside a page. */
  root?: () => { lang: string } | null | undefined;
}

type Subscriber = (snapshot: LocaleSnapshot) => void;

function isTree(value: unknown): value is CatalogueTree {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export class LocaleStore {
  #locale = 'nl';
  #tag = 'nl-NL';
  // made for the language in use when a plural is first asked for: the start sets the saved
  // language before any text needs one
  #rules: Intl.PluralRules | null = null;
  #revision = 0;
  readonly #catalogues = new Map<string, Catalogue>();
  readonly #loading = new Map<string, Promise<boolean>>();
  readonly #loaders: Readonly<Record<string, Loader>>;
  readonly #root: () => { lang: string } | null | undefined;
  readonly #subscribers = new Set<Subscriber>();
  #snapshot: LocaleSnapshot;

  constructor(options: LocaleStoreOptions) {
    for (const [code, tree] of Object.entries(options.builtIn)) {
      this.#catalogues.set(code, flatten(tree));
    }
    if (!this.#catalogues.has(FALLBACK_CODE)) throw new Error('the English catalogue must be built in');
    this.#loaders = options.loaders ?? {};
    this.#root = options.root ?? (() => null);
    this.#snapshot = this.#makeSnapshot();
  }

  get locale(): string {
    return this.#locale;
  }
  /** The same as locale, for callers that name it so. */
  get code(): string {
    return this.#locale;
  }
  get tag(): string {
    return this.#tag;
  }
  /** The tag for date and number formats. */
  get intlTag(): string {
    return this.#tag;
  }
  get revision(): number {
    return this.#revision;
  }
  get rules(): Intl.PluralRules {
    this.#rules ??= new Intl.PluralRules(this.#tag);
    return this.#rules;
  }

  /** Whether the catalogue of a code is already here. */
  loaded(code: string): boolean {
    return this.#catalogues.has(code);
  }

  /** The normalised code when its catalogue is built in or loadable, else English. */
  offered(text: unknown): string {
    const code = normalise(text);
    return this.#catalogues.has(code) || Object.hasOwn(this.#loaders, code) ? code : FALLBACK_CODE;
  }

  /**
   * Chooses a language. Resolves once its catalogue is here, or once a failed load has put the
   * page back in English.
   */
  set(text: unknown): Promise<void> {
    const code = this.offered(text);
    this.#locale = code;
    this.#tag = tagOf(code);
    this.#rules = null;
    const root = this.#root();
    if (root) root.lang = code;
    this.#notify();
    if (this.#catalogues.has(code)) return Promise.resolve();
    return this.#load(code).then((ok) => {
      if (ok) {
        this.#revision++;
        this.#notify();
      } else if (this.#locale === code) {
        return this.set(FALLBACK_CODE);
      }
    });
  }

  /** Waits for the current language's catalogue, then has every text looked up again. */
  async ready(): Promise<void> {
    for (;;) {
      const code = this.#locale;
      if (this.#catalogues.has(code)) break;
      const ok = await this.#load(code);
      if (!ok && this.#locale === code) await this.set(FALLBACK_CODE);
    }
    this.#revision++;
    this.#notify();
  }

  /** The text of a key in the current language, else in English, else the key itself. */
  t(key: string, values?: Values): string {
    const text = this.#catalogues.get(this.#locale)?.get(key) ?? this.#english().get(key) ?? key;
    return fill(text, values);
  }

  /** The plural form of a key for count; the values get count added. */
  plural(key: string, count: number, values?: Values): string {
    const catalogue = this.#catalogues.get(this.#locale) ?? this.#english();
    const exact = `${key}_${this.rules.select(count)}`;
    const chosen = catalogue.has(exact) ? exact : `${key}_other`;
    return this.t(chosen, { ...values, count });
  }

  /** A Svelte store contract: run now and on every change. */
  subscribe(run: Subscriber): () => void {
    this.#subscribers.add(run);
    run(this.#snapshot);
    return () => {
      this.#subscribers.delete(run);
    };
  }

  #english(): Catalogue {
    return this.#catalogues.get(FALLBACK_CODE)!;
  }

  #makeSnapshot(): LocaleSnapshot {
    return Object.freeze({ locale: this.#locale, tag: this.#tag, revision: this.#revision });
  }

  #notify(): void {
    this.#snapshot = this.#makeSnapshot();
    for (const run of [...this.#subscribers]) run(this.#snapshot);
  }

  /** One load per code at a time; true when the catalogue is here afterwards. */
  #load(code: string): Promise<boolean> {
    if (this.#catalogues.has(code)) return Promise.resolve(true);
    const running = this.#loading.get(code);
    if (running) return running;
    const attempt = this.#fetch(code).finally(() => {
      this.#loading.delete(code);
    });
    this.#loading.set(code, attempt);
    return attempt;
  }

  async #fetch(code: string): Promise<boolean> {
    const loader = Object.hasOwn(this.#loaders, code) ? this.#loaders[code] : undefined;
    if (!loader) return false;
    try {
      let value = await loader();
      // A module object rather than its default export.
      if (isTree(value) && Object.hasOwn(value, 'default')) value = value.default;
      if (!isTree(value)) return false;
      const catalogue = flatten(value);
      if (catalogue.size === 0) return false;
      this.#catalogues.set(code, catalogue);
      return true;
    } catch {
      return false;
    }
  }
}
