// The shell's stand-in page until the web UI is built in: it proves the bridge and drives the
// measuring modes (first usable screen, first frame after the warm re-show).
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tressavo;
const invoke = (cmd, payload = {}) => bridge.postMessage({ cmd, payload });
const status = document.getElementById('status');
const last = document.getElementById('last-event');

Object.defineProperty(window, 'tressavoDispatch', {
  value: (event, payload) => {
    if (event === 'shell://shown') {
      requestAnimationFrame(() => invoke('shell_frame').catch(() => {}));
    } else if (event === 'core://event' && payload) {
      last.textContent = `Last core event: ${payload.type}`;
    }
  },
});

requestAnimationFrame(() => requestAnimationFrame(() => {
  status.textContent = bridge ? 'Ready.' : 'No shell bridge.';
  if (bridge) invoke('shell_ready', { uiMs: performance.now() }).catch(() => {});
}));
