// The round-trip bench's page: a command's round trip from the page's call to its answer, in
// batches of calls one after the other (the page's clock is too coarse for one call), reported
// back as the median batch's nanoseconds per call. The same script runs in the desktop program
// (the shell's bridge and dispatcher answer `shell_frame` and `core_preferences`) and in the
// bare WebKitGTK program (shell_bare_view, TRESSAVO_BENCH=roundtrip), whose script message
// handler answers each message with its own JSON text.
(() => {
  const handlers = window.webkit.messageHandlers;
  const ours = Boolean(handlers.tressavo);
  // Ours as the page's invoke calls it; the bare one reads the answer's text as the bridge does.
  const call = ours
    ? (cmd, payload) => handlers.tressavo.postMessage({ cmd, payload })
    : (cmd, payload) => handlers.bare.postMessage({ cmd, payload }).then((text) => JSON.parse(text));
  const batches = 25;
  const perBatch = 200;

  async function nanosPerCall(cmd) {
    for (let i = 0; i < perBatch; i++) await call(cmd, {});
    const perCall = [];
    for (let b = 0; b < batches; b++) {
      const t0 = performance.now();
      for (let i = 0; i < perBatch; i++) await call(cmd, {});
      perCall.push(((performance.now() - t0) * 1e6) / perBatch);
    }
    perCall.sort((a, b) => a - b);
    return Math.round(perCall[perCall.length >> 1]);
  }

  async function measure() {
    // Let the start-up's own work (the core's start, the first paint) settle first.
    await new Promise((resolve) => setTimeout(resolve, 500));
    if (!ours) return `BARE_RT_NS=${await nanosPerCall('echo')}\n`;
    const frame = await nanosPerCall('shell_frame');
    const prefs = await nanosPerCall('core_preferences');
    return `TRESSAVO_RT_NS=${frame}\nTRESSAVO_CORE_RT_NS=${prefs}\n`;
  }

  const report = (lines) => call(ours ? 'bench_roundtrip' : 'result', { lines });
  measure().then(report, (e) => report(`ERROR=${String((e && e.message) || JSON.stringify(e))}\n`));
})();
