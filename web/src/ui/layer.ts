// The dialog layer. A browser modal dialog makes everything outside it inert, even what is drawn
// above it, so a call ringing while the preferences are open could not be answered and a toast
// could be neither dismissed nor heard. Dialogs here are therefore opened in the top layer
// without the browser's modality, and this module makes the rest of the page inert itself:
// everything except the topmost dialog and the live layers (incoming calls, toasts), which stay
// usable and are raised above each dialog that opens.

const dialogs: HTMLElement[] = [];
const live = new Set<HTMLElement>();
// the elements this module made inert, so only those are given back
const madeInert = new Set<HTMLElement>();

function showOnTop(el: HTMLElement): void {
  if (typeof el.showPopover !== 'function' || !el.hasAttribute('popover')) return;
  try {
    if (el.matches(':popover-open')) el.hidePopover();
    el.showPopover();
  } catch {
    // not in the document (yet): drawn by its own stacking instead
  }
}

function hideFromTop(el: HTMLElement): void {
  try {
    if (el.hasAttribute('popover') && el.matches(':popover-open')) el.hidePopover();
  } catch {
    // already gone
  }
}

/** Makes inert every element that neither holds nor is inside one of keep. */
export function inertOthers(keep: HTMLElement[], root: HTMLElement): HTMLElement[] {
  const kept = new Set<Node>();
  for (const k of keep) {
    for (let n: Node | null = k; n && n !== root.parentNode; n = n.parentNode) kept.add(n);
  }
  const out: HTMLElement[] = [];
  const walk = (parent: Element) => {
    for (const child of Array.from(parent.children)) {
      if (!(child instanceof HTMLElement) || keep.includes(child)) continue;
      if (kept.has(child)) walk(child);
      else if (!child.inert) out.push(child);
    }
  };
  if (kept.has(root)) walk(root);
  return out;
}

function settle(): void {
  for (const el of madeInert) el.inert = false;
  madeInert.clear();
  const top = dialogs.at(-1);
  if (!top || !top.isConnected) return;
  for (const el of inertOthers([top, ...Array.from(live).filter((l) => l.isConnected)], document.body)) {
    el.inert = true;
    madeInert.add(el);
  }
}

/** Shows a dialog above the page and everything opened before it. */
export function openDialog(el: HTMLElement): void {
  const i = dialogs.indexOf(el);
  if (i >= 0) dialogs.splice(i, 1);
  dialogs.push(el);
  showOnTop(el);
  for (const l of live) showOnTop(l);
  settle();
}

/** Takes a dialog out of the layer; the one under it becomes the usable one again. */
export function closeDialog(el: HTMLElement): void {
  const i = dialogs.indexOf(el);
  if (i >= 0) dialogs.splice(i, 1);
  hideFromTop(el);
  settle();
}

/** A Svelte action for a layer that stays usable over any dialog (calls, toasts). */
export function liveLayer(el: HTMLElement): { destroy: () => void } {
  el.setAttribute('popover', 'manual');
  live.add(el);
  showOnTop(el);
  settle();
  return {
    destroy() {
      live.delete(el);
      hideFromTop(el);
      settle();
    },
  };
}

/**
 * Calls `fn` for a press outside the dialog while it is the topmost one: its backdrop, which the
 * browser gives no element of its own here. Presses in the live layers are theirs.
 */
export function onBackdropPress(el: HTMLElement, fn: () => void): () => void {
  const press = (e: MouseEvent) => {
    if (dialogs.at(-1) !== el) return;
    const at = e.target as Node | null;
    if (!at || el.contains(at)) return;
    for (const l of live) if (l.contains(at)) return;
    fn();
  };
  addEventListener('click', press, true);
  return () => removeEventListener('click', press, true);
}
