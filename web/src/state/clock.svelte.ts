export const CLOCK_CONTEXT = Symbol('tressavo-clock');
export const CLOCK_TICK_MS = 30000;

// The time screens read relative times from: fixed by the page's "now" parameter, else moved
// every 30 seconds.
export class Clock {
  now = $state(0);
  readonly fixed: boolean;

  constructor(fixed: number | null, read: () => number = Date.now) {
    this.fixed = fixed !== null;
    this.now = fixed ?? read();
    this.read = read;
  }

  private readonly read: () => number;

  start(): () => void {
    if (this.fixed) return () => {};
    const timer = setInterval(() => (this.now = this.read()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }
}
