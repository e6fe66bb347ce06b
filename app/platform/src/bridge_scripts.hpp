#pragma once
// The two user scripts of the IPC transport. The native message handler lives only in an
// isolated script world that no page script can reach, and only the top frame of an app-scheme
// document gets a script there. The page's own world gets a stand-in with the same face as a
// native handler — `window.webkit.messageHandlers.tressavo.postMessage({cmd, payload})`, a promise
// of the command's JSON value, rejected with its error value (a command error object, or the
// framework's plain text).
//
// The two worlds share the document's DOM, so a call crosses between them as a synchronous
// CustomEvent on `document` whose detail is text: a JS string passes between worlds as it is,
// where an object would be cloned, and a synchronous dispatch costs no task. The page world writes
// the payload's JSON once; the isolated world hands it to the handler unparsed and hands the
// handler's reply text back unparsed; the page world parses it once. Both events carry the call's
// number on their first line:
//   call  (page -> isolated)  "<n>\n<payload JSON>\n<command name>"  (JSON.stringify writes no
//                              line break, so the second one ends the payload; the name may hold any)
//   reply (isolated -> page)  "<n>\n<reply JSON>"  ({"ok":true,"value":…} or {"ok":false,"error":…})
// The isolated world takes a call by cancelling its event, so a page with no bridge behind it is
// told at once instead of waiting for ever.
//
// Who can reach a command: only code that can dispatch events on this top document or call the
// stand-in, that is, code of the top document's own origin. A document of another origin, in a
// subframe or a window, cannot touch either (the same-origin rule); a subframe has no stand-in
// and no isolated script of its own, and the native side answers only the main view while it
// shows an app-scheme page. A same-origin subframe is one principal with the page by the web's
// own rules (it may call the page's functions directly), so no in-page check could set it apart:
// what keeps such frames away is the page's policy, which allows no frames and runs no script
// that is not the app's own.
//
// Events: the shell evaluates `window.tressavoDispatch(name, payload)`, the page's dispatcher.

namespace tressavo::app::platform::detail {

inline constexpr const char* kBridgeWorld = "tressavo-bridge";
inline constexpr const char* kHandlerName = "tressavo";

inline constexpr const char* kIsolatedScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tressavo;
  if (!handler || window.top !== window) return;
  const reply = (n, text) => {
    document.dispatchEvent(new CustomEvent('tressavo-reply', { detail: n + '\n' + text }));
  };
  document.addEventListener('tressavo-call', (e) => {
    const call = e.detail;
    if (typeof call !== 'string') return;
    const first = call.indexOf('\n');
    const second = first < 0 ? -1 : call.indexOf('\n', first + 1);
    if (second < 0) return;
    e.preventDefault();
    const n = call.slice(0, first);
    handler.postMessage({ cmd: call.slice(second + 1), payload: call.slice(first + 1, second) }).then(
      (text) => reply(n, typeof text === 'string' ? text : ''),
      (err) => reply(n, JSON.stringify({ ok: false, error: String((err && err.message) || err) })));
  });
})();)JS";

inline constexpr const char* kPageScript = R"JS((() => {
  if (window.top !== window) return;
  const pending = new Map();
  let next = 0;
  document.addEventListener('tressavo-reply', (e) => {
    const text = e.detail;
    const nl = typeof text === 'string' ? text.indexOf('\n') : -1;
    if (nl < 0) return;
    const n = text.slice(0, nl);
    const call = pending.get(n);
    if (!call) return;
    pending.delete(n);
    let r = null;
    try { r = JSON.parse(text.slice(nl + 1)); } catch (_) {}
    if (!r || typeof r !== 'object') call.fail('the shell answered no JSON');
    else if (r.ok) call.ok(r.value);
    else call.fail(r.error);
  });
  const postMessage = (msg) => new Promise((resolve, reject) => {
    const cmd = msg && msg.cmd;
    if (typeof cmd !== 'string') { reject(new TypeError('a command name is required')); return; }
    let payload;
    try { payload = JSON.stringify(msg.payload === undefined ? {} : msg.payload); } catch (err) {
      reject(String(err)); return;
    }
    if (typeof payload !== 'string') { reject('the payload has no JSON form'); return; }
    const n = String(++next);
    pending.set(n, { ok: resolve, fail: reject });
    const call = new CustomEvent('tressavo-call', { detail: n + '\n' + payload + '\n' + cmd, cancelable: true });
    if (document.dispatchEvent(call)) { pending.delete(n); reject('no native side'); }
  });
  const handlers = Object.freeze({ tressavo: Object.freeze({ postMessage }) });
  try {
    Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }) });
  } catch (_) {}
})();)JS";

}  // namespace tressavo::app::platform::detail
