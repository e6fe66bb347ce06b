// The identity provider of the sign-in integration tests: npm oidc-provider on loopback with one
// native client, plus a few routes of our own.
//
//   node idp.js [--redirect <uri>]
// Prints {"issuer": "http://127.0.0.1:PORT"} on stdout once listening; exits when stdin closes.
//
// Routes besides the provider's own:
//   POST /auth/introspect           Bearer access token -> {"active": bool, "username", "exp"};
//                                   advertised as introspection_endpoint in discovery.
//   POST /control/introspect        {"mode": "normal"|"inactive"|"401"|"403"|"500"}
//   POST /control/device            {"user_code", "login"} approves, {"user_code", "deny": true}
//                                   refuses a pending device code.
// The provider's token revocation (RFC 7009) is on and advertised as revocation_endpoint.
// Logins: any name; the account's claims are derived from it (sub = name). A name that is an
// e-mail address is its own e-mail, so a seed's people (ada@velmora.test) can sign in; any other
// name gets <name>@example.test.
import http from 'node:http';
import Provider from 'oidc-provider';

const args = process.argv.slice(2);
const redirect = args.includes('--redirect') ? args[args.indexOf('--redirect') + 1]
  : 'org.velmora.tressavo:/oauth';

let introspectMode = 'normal';

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function json(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

const server = http.createServer();
server.listen(0, '127.0.0.1', () => {
  const issuer = `http://127.0.0.1:${server.address().port}`;
  const provider = new Provider(issuer, {
    clients: [{
      client_id: 'velmora-desktop',
      token_endpoint_auth_method: 'none',
      application_type: 'native',
      redirect_uris: [redirect],
      response_types: ['code'],
      grant_types: ['authorization_code', 'refresh_token',
        'urn:ietf:params:oauth:grant-type:device_code'],
    }],
    pkce: { required: () => true },
    scopes: ['openid', 'email', 'profile', 'offline_access'],
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name', 'preferred_username'] },
    features: { devInteractions: { enabled: true }, deviceFlow: { enabled: true }, revocation: { enabled: true } },
    discovery: { introspection_endpoint: `${issuer}/auth/introspect` },
    findAccount: async (ctx, id) => ({
      accountId: id,
      claims: async () => ({
        sub: id, email: id.includes('@') ? id : `${id}@example.test`, email_verified: true, name: `User ${id}`,
      }),
    }),
    cookies: { keys: ['test-only-cookie-key'] },
    ttl: { AccessToken: 600, DeviceCode: 600 },
  });
  provider.on('server_error', (ctx, err) => process.stderr.write(`idp: ${err.stack}\n`));
  const handle = provider.callback();

  server.on('request', async (req, res) => {
    const path = req.url.split('?')[0];
    try {
      if (req.method === 'POST' && path === '/auth/introspect') {
        await readBody(req);
        const auth = req.headers.authorization || '';
        const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
        const found = token ? await provider.AccessToken.find(token) : undefined;
        if (!found || introspectMode === '401') return json(res, 401, { error: 'invalid_token' });
        if (introspectMode === '403') return json(res, 403, { error: 'forbidden' });
        if (introspectMode === '500') return json(res, 500, { error: 'server_error' });
        if (introspectMode === 'inactive') return json(res, 200, { active: false });
        return json(res, 200, { active: true, username: found.accountId, exp: found.exp, client_id: found.clientId });
      }
      if (req.method === 'POST' && path === '/control/introspect') {
        introspectMode = JSON.parse(await readBody(req)).mode;
        return json(res, 200, { mode: introspectMode });
      }
      if (req.method === 'POST' && path === '/control/device') {
        const ask = JSON.parse(await readBody(req));
        // Stored the way the provider normalises typed codes: letters only, upper case.
        const code = await provider.DeviceCode.findByUserCode(
          String(ask.user_code).replace(/[^a-z]/gi, '').toUpperCase());
        if (!code) return json(res, 404, { error: 'unknown user code' });
        if (ask.deny) {
          code.error = 'access_denied';
          code.errorDescription = 'the user refused the device';
        } else {
          const scope = code.params?.scope || 'openid email offline_access';
          const grant = new provider.Grant({ accountId: ask.login, clientId: code.clientId });
          grant.addOIDCScope(scope);
          code.scope = scope;
          code.grantId = await grant.save();
          code.accountId = ask.login;
          code.authTime = Math.floor(Date.now() / 1000);
        }
        await code.save();
        return json(res, 200, { ok: true });
      }
      return handle(req, res);
    } catch (err) {
      process.stderr.write(`idp: ${err.stack}\n`);
      if (!res.headersSent) json(res, 500, { error: 'server_error' });
    }
  });
  process.stdout.write(`${JSON.stringify({ issuer })}\n`);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
