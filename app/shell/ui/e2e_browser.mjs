// The desktop's web browser in the end-to-end test, registered as the default handler of http
// links in the test's own XDG folders:
//
//   node e2e_browser.mjs --program <tressavo> --log <file> <url>
//
// It opens the identity provider's page, logs in as the address the sign-in named (login_hint)
// on the provider's own forms, consents, and hands the redirect to the program's scheme to a
// second launch of the program, as a browser hands it to the desktop. Every step goes to the log.
import { spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';

const args = process.argv.slice(2);
const value = (name) => (args.includes(name) ? args[args.indexOf(name) + 1] : undefined);
const program = value('--program');
const logFile = value('--log');
const start = args.at(-1);
const log = (text) => { if (logFile) appendFileSync(logFile, `${new Date().toISOString()} ${text}\n`); };

async function browse(url) {
  const login = new URL(url).searchParams.get('login_hint');
  if (!login) throw new Error('the sign-in page names nobody (no login_hint)');
  const origin = new URL(url).origin;
  const jar = new Map();
  const cookie = () => [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
  const keep = (reply) => {
    for (const line of reply.headers.getSetCookie()) {
      const pair = line.split(';')[0];
      const eq = pair.indexOf('=');
      if (eq > 0) jar.set(pair.slice(0, eq), pair.slice(eq + 1));
    }
  };
  for (let step = 0; step < 12; ++step) {
    log(`GET ${url}`);
    let reply = await fetch(url, { redirect: 'manual', headers: { cookie: cookie() } });
    keep(reply);
    if (reply.status === 200) {
      // One of the provider's forms: the login (any password) or the consent.
      const page = await reply.text();
      const action = page.match(/action="([^"]+)"/)?.[1];
      if (!action) throw new Error(`a page without a form at ${url}`);
      const body = page.includes('name="login"')
        ? new URLSearchParams({ prompt: 'login', login, password: 'x' })
        : new URLSearchParams({ prompt: 'consent' });
      log(`POST ${action} (${body.get('prompt')})`);
      reply = await fetch(new URL(action, origin), {
        method: 'POST', redirect: 'manual', body, headers: { cookie: cookie(), 'content-type': 'application/x-www-form-urlencoded' },
      });
      keep(reply);
    }
    const location = reply.headers.get('location');
    if (!location) throw new Error(`no redirect from ${url} (status ${reply.status})`);
    if (!/^https?:|^\//.test(location)) return location;
    url = new URL(location, origin).href;
  }
  throw new Error('the provider never sent the browser back');
}

try {
  const redirect = await browse(start);
  log(`redirect ${redirect.split('?')[0]}`);
  const second = spawn(program, [redirect], { stdio: 'ignore' });
  const code = await new Promise((resolve) => second.on('exit', (c, signal) => resolve(c ?? signal)));
  log(`second launch exited ${code}`);
} catch (e) {
  log(`failed: ${e.message}`);
  process.exitCode = 1;
}
