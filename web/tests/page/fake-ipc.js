// Installed before the page's own scripts: the script-message handler the shell provides,
// answering from a fixture table and recording every call, plus a record of policy violations.
(fixture) => {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
  if (!fixture) return;
  const calls = [];
  // `once` answers a command's first call only, as a start-up read differs from later ones.
  window.__ipc = { calls, answers: fixture.answers, failures: fixture.failures ?? {}, once: fixture.once ?? {} };
  window.webkit = {
    messageHandlers: {
      tressavo: {
        postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          const { answers, failures, once } = window.__ipc;
          if (Object.hasOwn(once, message.cmd)) {
            const answer = once[message.cmd];
            delete once[message.cmd];
            return Promise.resolve(answer);
          }
          if (Object.hasOwn(failures, message.cmd)) return Promise.reject(JSON.stringify(failures[message.cmd]));
          return Promise.resolve(Object.hasOwn(answers, message.cmd) ? answers[message.cmd] : null);
        },
      },
    },
  };
}
