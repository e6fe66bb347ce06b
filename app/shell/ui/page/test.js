// Records what the shell tests read back through WebDriver: policy violations, the events the
// shell dispatched, and what a subframe got when it tried to reach a command.
window.__test = { violations: [], events: [], frames: [] };
document.addEventListener('securitypolicyviolation', (e) => {
  window.__test.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});
Object.defineProperty(window, 'tressavoDispatch', {
  value: (event, payload) => {
    window.__test.events.push({ event, payload });
    document.getElementById('events').textContent = `${window.__test.events.length} events, last ${event}`;
  },
});
window.addEventListener('message', (e) => {
  if (e.data && e.data.__frameResult) window.__test.frames.push(e.data.__frameResult);
});
window.__invoke = (cmd, payload) => window.webkit.messageHandlers.tressavo.postMessage({ cmd, payload });
// A subframe of our own origin: the page `frame.html`, or a srcdoc document loading frame.js.
window.__addFrame = (kind) => {
  const f = document.createElement('iframe');
  if (kind === 'srcdoc') f.srcdoc = '<script src="frame.js"></script>';
  else f.src = 'frame.html';
  document.body.appendChild(f);
};
document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('status').textContent = window.webkit ? 'Bridge ready.' : 'No bridge.';
});
requestAnimationFrame(() => requestAnimationFrame(() => {
  if (window.webkit) window.__invoke('shell_ready', { uiMs: performance.now() }).catch(() => {});
}));
