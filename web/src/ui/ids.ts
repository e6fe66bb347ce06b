let n = 0;
// A number per component instance, for the element ids that labels and descriptions point at.
export function nextId(): number {
  return ++n;
}
