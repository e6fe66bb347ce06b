// Where the reaction picker opens beside a message's button: under it and to its left, kept
// inside the window with room for the picker's own size.
export interface Placed {
  top: number;
  left: number;
}

export function reactionPickerAt(anchor: { bottom: number; left: number }, view: { width: number; height: number }): Placed {
  return {
    top: Math.max(8, Math.min(anchor.bottom + 4, view.height - 370)),
    left: Math.max(8, Math.min(anchor.left - 280, view.width - 336)),
  };
}

// The save menu opens under the bookmark button, a little to its left.
export function saveMenuAt(anchor: { bottom: number; left: number }, view: { width: number; height: number }): { x: number; y: number } {
  return {
    y: Math.max(8, Math.min(anchor.bottom + 4, view.height - 200)),
    x: Math.max(8, Math.min(anchor.left - 200, view.width - 260)),
  };
}
