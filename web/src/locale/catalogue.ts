// Catalogues are trees of groups whose leaves are texts; lookups use the flattened dotted keys.

export type CatalogueTree = { readonly [key: string]: string | CatalogueTree };

export type Catalogue = ReadonlyMap<string, string>;

/** Flattens a tree into dotted keys ("apps.event.message"); non-text leaves are skipped. */
export function flatten(tree: CatalogueTree): Catalogue {
  const out = new Map<string, string>();
  const walk = (node: CatalogueTree, prefix: string) => {
    for (const [name, value] of Object.entries(node)) {
      const key = prefix ? `${prefix}.${name}` : name;
      if (typeof value === 'string') out.set(key, value);
      else if (value !== null && typeof value === 'object') walk(value, key);
    }
  };
  walk(tree, '');
  return out;
}

export type Values = Readonly<Record<string, string | number | bigint | boolean | null | undefined>>;

const PLACEHOLDER = /\{([A-Za-z0-9]+)\}/g;

/**
 * Replaces every "{name}" whose name has a value; others stay as written. One pass over the
 * template, so a value that itself contains "{...}" is never filled in turn.
 */
export function fill(template: string, values?: Values): string {
  if (!values) return template;
  return template.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.hasOwn(values, name)) return whole;
    const value = values[name];
    return value === undefined || value === null ? whole : String(value);
  });
}

/** The placeholder names a text uses, sorted and without repeats. */
export function placeholders(text: string): string[] {
  return [...new Set(Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]!))].sort();
}
