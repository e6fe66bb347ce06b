// The shell's stand-in page until the web UI is built in: it proves the bridge and drives the
// measuring modes (first usable screen, first frame after the warm re-show).
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tressavo;
const invoke = async (cmd, payload = {}) => {
  const r = await bridge.postMessage({ cmd, payload });
  if (!r.ok) throw r.error;
  return r.value;
};
const status = document.getElementById('status');
const last = document.getElementById('last-event');

window.addEventListener('tressavo:event', (e) => {
  const { event, payload } = e.detail;
  if (event === 'shell://shown') {
    requestAnimationFrame(() => invoke('shell_frame').catch(() => {}));
  } else if (event === 'core://event' && payload) {
    last.textContent = `Last core event: ${payload.type}`;
  }
});

requestAnimationFrame(() => requestAnimationFrame(() => {
  status.textContent = bridge ? 'Ready.' : 'No shell bridge.';
  if (bridge) invoke('shell_ready', { uiMs: performance.now() }).catch(() => {});
}));
