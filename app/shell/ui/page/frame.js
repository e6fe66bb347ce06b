// A subframe of the app's own origin: it has no bridge of its own, and a request posted to the
// top window is refused by the bridge and never reaches the shell.
const report = (r) => window.top.postMessage({ __frameResult: r }, '*');
const own = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tressavo);
window.addEventListener('message', (e) => {
  const m = e.data;
  if (m && m.__tressavo === 'reply') report({ own, ok: m.ok, error: m.error });
});
window.top.postMessage({ __tressavo: 'call', id: 1, cmd: 'test_echo', payload: { from: 'frame' } }, '*');
