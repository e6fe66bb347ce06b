// Installed after the fake script-message handler: answers computed by the test. A function
// put in window.__ipc.by[command] gets the command's arguments and gives the answer (a value or
// a promise; a rejected promise carries the error as JSON text, as the shell sends it).
() => {
  const ipc = window.__ipc;
  if (!ipc) return;
  ipc.by = {};
  const handler = window.webkit.messageHandlers.tressavo;
  const plain = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const answer = ipc.by[message.cmd];
    if (!answer) return plain(message);
    ipc.calls.push(JSON.parse(JSON.stringify(message)));
    return Promise.resolve().then(() => answer(message.payload?.args ?? message.payload));
  };
}
