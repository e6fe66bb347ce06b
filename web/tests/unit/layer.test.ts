import { describe, expect, it } from 'vitest';
import { reactionPickerAt, saveMenuAt } from '../../src/conversation/place';
import { inertOthers } from '../../src/ui/layer';

// A page of a window with a dialog nested inside a panel and the live layers beside it.
function page(): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = `
    <div id="shell"><nav id="rail"></nav><main id="main"><section id="panel"><p id="text"></p><dialog id="inner"></dialog></section></main></div>
    <dialog id="outer"></dialog>
    <section id="calls"></section>
    <section id="toasts"></section>`;
  document.body.append(root);
  return root;
}

describe('the elements a dialog makes inert', () => {
  it.each([
    ['a top-level dialog with both live layers', 'outer', ['calls', 'toasts'], ['shell']],
    ['a dialog deep inside the window keeps its ancestors usable, not their other children', 'inner', ['calls', 'toasts'], ['rail', 'text', 'outer']],
    ['a layer that is not kept is made inert like the rest', 'outer', ['calls'], ['shell', 'toasts']],
  ])('%s', (_name, top, keep, want) => {
    const root = page();
    const by = (id: string) => root.querySelector<HTMLElement>(`#${id}`)!;
    const got = inertOthers([by(top), ...keep.map(by)], root).map((e) => e.id);
    expect(got).toEqual(want);
    root.remove();
  });
});

describe('where the reaction picker opens', () => {
  const view = { width: 1200, height: 800 };
  it.each([
    ['under the button and to its left', { bottom: 200, left: 900 }, { top: 204, left: 620 }],
    ['kept from the left edge', { bottom: 200, left: 100 }, { top: 204, left: 8 }],
    ['kept from the right edge', { bottom: 200, left: 1190 }, { top: 204, left: 864 }],
    ['lifted so it fits above the bottom', { bottom: 700, left: 900 }, { top: 430, left: 620 }],
    ['never above the top in a small window', { bottom: 300, left: 900 }, { top: 8, left: 8 }, { width: 300, height: 300 }],
  ])('%s', (_name, anchor, want, v = view) => {
    expect(reactionPickerAt(anchor, v)).toEqual(want);
  });
});

describe('where the save menu opens', () => {
  it.each([
    ['under the button, a little to its left', { bottom: 200, left: 900 }, { x: 700, y: 204 }],
    ['kept from the right edge', { bottom: 200, left: 1180 }, { x: 940, y: 204 }],
    ['lifted above the bottom', { bottom: 790, left: 300 }, { x: 100, y: 600 }],
    ['kept from the left edge', { bottom: 40, left: 100 }, { x: 8, y: 44 }],
  ])('%s', (_name, anchor, want) => {
    expect(saveMenuAt(anchor, { width: 1200, height: 800 })).toEqual(want);
  });
});
