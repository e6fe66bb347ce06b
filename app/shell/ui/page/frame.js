// A subframe page of the app's own origin (also what a srcdoc frame would run, were it loaded):
// it has no bridge of its own, a call event on its own document finds nothing to take it,
// and a window message to the top reaches no command. Both routes name a command the shell
// records if it is ever dispatched.
const own = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tressavo);
const call = new CustomEvent('tressavo-call', { detail: '1\n{}\ntest_from_frame', cancelable: true });
const taken = !document.dispatchEvent(call);
window.top.postMessage({ __tressavo: 'call', id: 1, cmd: 'test_from_frame', payload: {} }, '*');
window.top.postMessage({ __frameResult: { href: location.href, own, taken } }, '*');
