// The OAuth 2.0 / OpenID Connect authorization server of the tests, on
// loopback. Started by oauth_server.py with one argument, a JSON object:
//   accessTokenTtl  seconds an access token lives (short, so refresh is seen)
//   jwtPublicKey    PEM file of the key the "quillo-jwt" client signs with
//   tlsKey, tlsCert PEM files: serve https with them instead of http
// Prints one line {"issuer": ...} once it listens, then serves until killed.
//
// Besides the standard endpoints it offers what a test's "user" does in a
// browser, as plain requests:
//   GET  /interaction/UID[?decision=deny]  logs "user" in and grants or denies
//   POST /test/device  {user_code, decision}  approves, denies ("deny") or
//                      expires ("expire") a device code
//   POST /test/slow    {seconds}  holds the token endpoint's next answers
//   POST /test/malformed {count}  the token endpoint's next answers are no JSON
import http from 'node:http';
import https from 'node:https';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// The folder install.sh printed, in QUILLO_OAUTH_SERVER_DIR.
const { default: Provider } = await import(pathToFileURL(path.join(
  process.env.QUILLO_OAUTH_SERVER_DIR, 'node_modules', 'oidc-provider', 'lib', 'index.js')).href);

const options = JSON.parse(process.argv[2] ?? '{}');
const scopes = ['openid', 'offline_access', 'smtp'];

const clients = [
  {
    client_id: 'quillo-public',
    token_endpoint_auth_method: 'none',
    application_type: 'native',
    grant_types: ['urn:ietf:params:oauth:grant-type:device_code', 'authorization_code', 'refresh_token'],
    response_types: ['code'],
    redirect_uris: ['http://127.0.0.1/'],
  },
  {
    client_id: 'quillo-daemon',
    client_secret: 'daemon-secret-value',
    token_endpoint_auth_method: 'client_secret_post',
    grant_types: ['client_credentials'],
    response_types: [],
    redirect_uris: [],
    scope: 'smtp',
  },
  // The SMTP server's own client: it asks the introspection endpoint.
  {
    client_id: 'smtp-server',
    client_secret: 'introspection-secret-value',
    grant_types: [],
    response_types: [],
    redirect_uris: [],
  },
];
if (options.jwtPublicKey) {
  const jwk = crypto.createPublicKey(fs.readFileSync(options.jwtPublicKey)).export({ format: 'jwk' });
  clients.push({
    client_id: 'quillo-jwt',
    token_endpoint_auth_method: 'private_key_jwt',
    token_endpoint_auth_signing_alg: 'RS256',
    jwks: { keys: [{ ...jwk, alg: 'RS256', use: 'sig' }] },
    grant_types: ['client_credentials'],
    response_types: [],
    redirect_uris: [],
    scope: 'smtp',
  });
}

let slowSeconds = 0;
let malformedCount = 0;

function grantFor(provider, accountId, clientId, scope) {
  const grant = new provider.Grant({ accountId, clientId });
  grant.addOIDCScope(scope);
  return grant.save();
}

function readBody(req) {
  return new Promise((resolve) => {
    let text = '';
    req.on('data', (chunk) => { text += chunk; });
    req.on('end', () => resolve(text ? JSON.parse(text) : {}));
  });
}

const server = options.tlsCert
  ? https.createServer({ key: fs.readFileSync(options.tlsKey), cert: fs.readFileSync(options.tlsCert) })
  : http.createServer();
server.listen(0, '127.0.0.1', () => {
  const scheme = options.tlsCert ? 'https' : 'http';
  const issuer = `${scheme}://127.0.0.1:${server.address().port}`;
  const provider = new Provider(issuer, {
    clients,
    scopes,
    findAccount: async (ctx, sub) => ({ accountId: sub, claims: async () => ({ sub }) }),
    features: {
      devInteractions: { enabled: false },
      deviceFlow: { enabled: true },
      clientCredentials: { enabled: true },
      introspection: { enabled: true },
      revocation: { enabled: true },
    },
    interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    rotateRefreshToken: true,
    ttl: {
      AccessToken: options.accessTokenTtl ?? 60,
      ClientCredentials: options.accessTokenTtl ?? 60,
      DeviceCode: options.deviceCodeTtl ?? 600,
      RefreshToken: 14 * 24 * 3600,
      Grant: 14 * 24 * 3600,
      Interaction: 600,
      Session: 600,
    },
    cookies: { keys: ['quillo-test-cookie-key'] },
  });
  provider.on('server_error', (ctx, error) => console.error(error));
  // A short polling interval, so a device login under test takes a second.
  provider.use(async (ctx, next) => {
    await next();
    if (ctx.path === '/device/auth' && ctx.status === 200) {
      ctx.body = { ...ctx.body, interval: options.deviceInterval ?? 1 };
    }
  });
  const callback = provider.callback();

  server.on('request', async (req, res) => {
    const url = new URL(req.url, issuer);
    try {
      if (req.method === 'GET' && url.pathname.startsWith('/interaction/')) {
        const details = await provider.interactionDetails(req, res);
        if (url.searchParams.get('decision') === 'deny') {
          await provider.interactionFinished(req, res, {
            error: 'access_denied', error_description: 'the user said no',
          }, { mergeWithLastSubmission: false });
          return;
        }
        const grantId = await grantFor(provider, 'user', details.params.client_id, details.params.scope);
        await provider.interactionFinished(req, res, {
          login: { accountId: 'user' }, consent: { grantId },
        }, { mergeWithLastSubmission: false });
        return;
      }
      if (req.method === 'POST' && url.pathname === '/test/device') {
        const body = await readBody(req);
        const code = await provider.DeviceCode.findByUserCode(
          String(body.user_code).replace(/[^A-Za-z0-9]/g, '').toUpperCase(), { ignoreExpiration: true });
        if (!code) {
          res.writeHead(404).end();
          return;
        }
        if (body.decision === 'expire') {
          code.exp = Math.floor(Date.now() / 1000) - 1;
        } else if (body.decision === 'deny') {
          code.error = 'access_denied';
          code.errorDescription = 'the user said no';
        } else {
          code.accountId = 'user';
          code.authTime = Math.floor(Date.now() / 1000);
          code.scope = code.params.scope;
          code.grantId = await grantFor(provider, 'user', code.clientId, code.scope);
        }
        await code.save();
        res.writeHead(204).end();
        return;
      }
      if (req.method === 'POST' && url.pathname === '/test/slow') {
        slowSeconds = (await readBody(req)).seconds;
        res.writeHead(204).end();
        return;
      }
      if (req.method === 'POST' && url.pathname === '/test/malformed') {
        malformedCount = (await readBody(req)).count;
        res.writeHead(204).end();
        return;
      }
      if (url.pathname === '/token' && slowSeconds > 0) {
        setTimeout(() => res.writeHead(503).end(), slowSeconds * 1000);
        return;
      }
      if (url.pathname === '/token' && malformedCount > 0) {
        malformedCount -= 1;
        res.writeHead(200, { 'content-type': 'application/json' }).end('{"access_token": ');
        return;
      }
      callback(req, res);
    } catch (error) {
      console.error(error);
      res.writeHead(500).end();
    }
  });
  process.stdout.write(`${JSON.stringify({ issuer })}\n`);
});
