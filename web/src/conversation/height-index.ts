// Item heights of the message list with O(log n) prefix sums: a Fenwick tree over the heights,
// so that changing one row's height and finding the row at a scroll position stay cheap for
// channels of many thousands of rows.
export class HeightIndex {
  readonly #heights: Float64Array;
  readonly #tree: Float64Array;
  #top = 1;

  constructor(heights: ArrayLike<number>) {
    const n = heights.length;
    this.#heights = Float64Array.from(heights);
    this.#tree = new Float64Array(n + 1);
    // linear build: each node passes its sum on to its parent
    for (let i = 1; i <= n; i++) {
      this.#tree[i] = this.#tree[i]! + this.#heights[i - 1]!;
      const parent = i + (i & -i);
      if (parent <= n) this.#tree[parent] = this.#tree[parent]! + this.#tree[i]!;
    }
    while (this.#top * 2 <= n) this.#top *= 2;
  }

  get length(): number {
    return this.#heights.length;
  }

  height(i: number): number {
    return this.#heights[i] ?? 0;
  }

  /** Sets item i to h; returns the change, 0 when out of range or unchanged. */
  set(i: number, h: number): number {
    if (!Number.isInteger(i) || i < 0 || i >= this.length) return 0;
    const delta = h - this.#heights[i]!;
    if (delta === 0) return 0;
    this.#heights[i] = h;
    for (let k = i + 1; k <= this.length; k += k & -k) this.#tree[k] = this.#tree[k]! + delta;
    return delta;
  }

  /** Sum of the heights of the items before i (i clamped to the length). */
  offset(i: number): number {
    let k = Math.max(0, Math.min(Math.floor(i), this.length));
    let sum = 0;
    for (; k > 0; k -= k & -k) sum += this.#tree[k]!;
    return sum;
  }

  get total(): number {
    return this.offset(this.length);
  }

  /** The item at position y: the number of leading items whose heights sum to at most y. */
  indexAt(y: number): number {
    const n = this.length;
    if (n === 0 || !(y > 0)) return 0;
    let pos = 0;
    let rest = y;
    for (let step = this.#top; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= n && this.#tree[next]! <= rest) {
        pos = next;
        rest -= this.#tree[next]!;
      }
    }
    return Math.min(pos, n - 1);
  }
}
