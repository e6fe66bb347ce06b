#pragma once
// The two user scripts of the IPC transport. The native message handler lives only in an
// isolated script world that no page script can reach, and only the top frame of an app-scheme
// document gets a script there. The page's own world gets a stand-in with the same face as a
// native handler — `window.webkit.messageHandlers.tressavo.postMessage({cmd, payload})`, a promise
// of the command's JSON value, rejected with its error value (a command error object, or the
// framework's plain text) — that forwards through window messages to the
// isolated world, which refuses every message not sent by the top window itself. Subframes and
// documents of other origins therefore have no way to reach a command.
//
// Events: the shell evaluates `window.tressavoDispatch(name, payload)`, the page's dispatcher.

namespace tressavo::app::platform::detail {

inline constexpr const char* kBridgeWorld = "tressavo-bridge";
inline constexpr const char* kHandlerName = "tressavo";

inline constexpr const char* kIsolatedScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tressavo;
  if (!handler || window.top !== window) return;
  window.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || m.__tressavo !== 'call') return;
    const answer = (r) => {
      try { e.source.postMessage({ __tressavo: 'reply', id: m.id, ok: r.ok, value: r.value, error: r.error }, '*'); } catch (_) {}
    };
    if (e.source !== window) { answer({ ok: false, error: 'refused: not the top frame' }); return; }
    if (typeof m.cmd !== 'string') { answer({ ok: false, error: 'refused: no command name' }); return; }
    let payload;
    try { payload = JSON.stringify(m.payload === undefined ? {} : m.payload); } catch (err) {
      answer({ ok: false, error: String(err) }); return;
    }
    handler.postMessage({ cmd: m.cmd, payload }).then((text) => {
      let r;
      try { r = JSON.parse(text); } catch (_) { r = { ok: false, error: 'the shell answered no JSON' }; }
      answer(r);
    }, (err) => answer({ ok: false, error: String((err && err.message) || err) }));
  }, true);
})();)JS";

inline constexpr const char* kPageScript = R"JS((() => {
  if (window.top !== window) return;
  const pending = new Map();
  let next = 0;
  window.addEventListener('message', (e) => {
    const m = e.data;
    if (e.source !== window || !m || typeof m !== 'object' || m.__tressavo !== 'reply') return;
    const resolve = pending.get(m.id);
    if (!resolve) return;
    pending.delete(m.id);
    if (m.ok) resolve.ok(m.value); else resolve.fail(m.error);
  }, true);
  const postMessage = (msg) => new Promise((resolve, reject) => {
    const cmd = msg && msg.cmd;
    if (typeof cmd !== 'string') { reject(new TypeError('a command name is required')); return; }
    const id = ++next;
    pending.set(id, { ok: resolve, fail: reject });
    try {
      window.postMessage({ __tressavo: 'call', id, cmd, payload: msg.payload }, '*');
    } catch (err) { pending.delete(id); reject(err); }
  });
  const handlers = Object.freeze({ tressavo: Object.freeze({ postMessage }) });
  try {
    Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }) });
  } catch (_) {}
})();)JS";

}  // namespace tressavo::app::platform::detail
