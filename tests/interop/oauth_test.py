#!/usr/bin/python3
"""quillo-oauth against a real OpenID Connect server (oidc-provider on loopback).

Run: oauth_test.py QUILLO_OAUTH_BINARY QUILLO_BINARY. One server serves the whole run
(each test has its own account, store and device codes); the tests that
change how it answers start one of their own. Exits 77 (skipped) when Node
or the pinned server cannot be had.
"""

import json
import os
import pathlib
import select
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support" / "oauth_server"))
import oauth_server  # noqa: E402

QUILLO_OAUTH = None  # set from the command line
QUILLO = None
SMTP_SERVER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "smtp_server.py"
SERVER = None  # the shared server
CLIENT_SECRET = "daemon-secret-value"
PUBLIC = {"client_id": "quillo-public", "scopes": "smtp offline_access"}


class Run:
    """One quillo-oauth process with its JSON request on standard input."""

    def __init__(self, request, env):
        self.process = subprocess.Popen([QUILLO_OAUTH], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.process.stdin.write(json.dumps(request).encode())
        self.process.stdin.close()
        self.process.stdin = None
        self.pending = b""  # read from standard output, not yet given out as a line
        self.out = ""

    def read_line(self, limit=30):
        """The next line of its standard output (the login's prompt)."""
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.process.stdout], [], [], limit)
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise AssertionError("no prompt from quillo-oauth: " + self.pending.decode())
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        self.out += line.decode() + "\n"
        return line.decode() + "\n"

    def finish(self, limit=60):
        out, err = self.process.communicate(timeout=limit)
        self.out += (self.pending + out).decode()
        return self.process.returncode, self.out, err.decode()


class OAuthTest(unittest.TestCase):
    server = None  # None: the shared one

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quillo-oauth-")
        self.addCleanup(self.tmp.cleanup)
        self.state = pathlib.Path(self.tmp.name) / "state"
        self.said = []  # everything quillo-oauth printed but tokens it was asked for
        self.secrets = [CLIENT_SECRET]

    @property
    def oauth(self):
        return self.server or SERVER

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["XDG_STATE_HOME"] = str(self.state)
        return env

    def store_path(self, account="work"):
        return self.state / "quillo" / "oauth2" / f"{account}.json"

    def stored(self, account="work"):
        return json.loads(self.store_path(account).read_text())

    def start(self, action, account="work", **settings):
        request = {"action": action, "account": account, "issuer": self.oauth.issuer,
                   "time_limit": 10, **PUBLIC, **settings}
        return Run(request, self.env())

    def run_oauth(self, action, **settings):
        code, out, err = self.start(action, **settings).finish()
        self.said.append(err)
        if action != "token":
            self.said.append(out)
        return code, out, err

    def device_login(self, decision="approve", account="work"):
        run = self.start("login", account=account)
        prompt = run.read_line()
        self.assertIn(f"open {self.oauth.issuer}/device and enter the code ", prompt)
        self.oauth.approve_device(prompt.split()[-1], decision)
        code, out, err = run.finish()
        self.said += [out, err]
        return code, out, err

    def tearDown(self):
        # No token or secret in anything printed; nor in the store's folder
        # for anybody but the user.
        for text in self.said:
            for secret in self.secrets:
                self.assertNotIn(secret, text)
        for stored in self.state.glob("quillo/oauth2/*.json"):
            tokens = json.loads(stored.read_text())
            for name in ("access_token", "refresh_token"):
                if tokens.get(name):
                    for text in self.said:
                        self.assertNotIn(tokens[name], text)


class Logins(OAuthTest):
    def test_device_login_then_tokens_refreshed_and_rotated(self):
        self.assertEqual(self.device_login()[0], 0)
        self.assertEqual(os.stat(self.store_path().parent).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(self.store_path()).st_mode & 0o777, 0o600)
        first = self.stored()
        self.secrets.append(first["refresh_token"])
        self.assertTrue(SERVER.introspect(first["access_token"])["active"])

        # The server's tokens live a minute, less than the five minutes of
        # margin: each use refreshes, and the rotated refresh token is kept.
        code, out, err = self.run_oauth("token")
        self.assertEqual(code, 0, err)
        second = self.stored()
        self.assertEqual(out, second["access_token"] + "\n")
        self.assertNotEqual(second["refresh_token"], first["refresh_token"])
        self.assertTrue(SERVER.introspect(second["access_token"])["active"])
        code, _, err = self.run_oauth("token")
        self.assertEqual(code, 0, err)
        self.assertNotEqual(self.stored()["refresh_token"], second["refresh_token"])

        code, out, _ = self.run_oauth("status")
        self.assertEqual(code, 0)
        self.assertIn("scopes: smtp offline_access", out)
        self.assertIn(f"token endpoint: {SERVER.issuer}/token", out)

    def test_runs_at_the_same_time_spend_the_rotating_refresh_token_once(self):
        self.assertEqual(self.device_login()[0], 0)
        # Spending one refresh token twice, the server would revoke the login.
        runs = [self.start("token") for _ in range(4)]
        results = [run.finish() for run in runs]
        self.said += [err for _, _, err in results]
        self.assertEqual([code for code, _, _ in results], [0] * 4, results)
        code, out, err = self.run_oauth("token")
        self.assertEqual(code, 0, err)

    def test_browser_login_with_pkce_on_a_loopback_redirect(self):
        run = self.start("login", flow="authorization_code")
        self.assertIn("open this address in a browser", run.read_line())
        url = run.read_line().strip()
        self.assertIn("code_challenge_method=S256", url)
        page = SERVER.browse(url)
        self.assertIn("you may close this page", page)
        code, out, err = run.finish()
        self.said += [out, err]
        self.assertEqual(code, 0, err)
        tokens = self.stored()
        self.assertTrue(tokens["refresh_token"])
        self.assertTrue(SERVER.introspect(tokens["access_token"])["active"])

    def test_the_browser_is_opened_only_on_a_desktop(self):
        tools = pathlib.Path(self.tmp.name) / "bin"
        tools.mkdir()
        opened = pathlib.Path(self.tmp.name) / "opened"
        # An xdg-open that notes what it was asked to open.
        (tools / "xdg-open").write_text(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{opened}'\n")
        (tools / "xdg-open").chmod(0o755)
        for display in ("", ":0"):
            with self.subTest(display=display):
                env = dict(self.env(), PATH=f"{tools}:{os.environ['PATH']}", DISPLAY=display)
                env.pop("WAYLAND_DISPLAY", None)
                request = {"action": "login", "account": "desk" + display[1:], "issuer":
                           SERVER.issuer, "flow": "authorization_code", **PUBLIC}
                run = Run(request, env)
                run.read_line()
                url = run.read_line().strip()
                SERVER.browse(url)
                code, out, err = run.finish()
                self.said += [out, err]
                self.assertEqual(code, 0, err)
                shown = opened.read_text().splitlines() if opened.exists() else []
                self.assertEqual(shown, [url] if display else [])

    def test_the_users_no_and_an_expired_code_end_the_login(self):
        for decision, words in (("deny", "access_denied"), ("expire", "code expired")):
            with self.subTest(decision=decision):
                code, out, err = self.device_login(decision, account=decision)
                self.assertEqual(code, 1)
                self.assertIn(words, err)
                self.assertFalse(self.store_path(decision).exists())
        run = self.start("login", account="browser", flow="authorization_code")
        run.read_line()
        SERVER.browse(run.read_line().strip(), decision="deny")
        code, out, err = run.finish()
        self.said += [out, err]
        self.assertEqual(code, 1)
        self.assertIn("Access was denied", err)

    def test_client_credentials_with_a_secret_and_with_a_signed_assertion(self):
        code, out, err = self.run_oauth("token", flow="client_credentials",
                                        client_id="quillo-daemon", client_secret=CLIENT_SECRET,
                                        scopes="smtp")
        self.assertEqual(code, 0, err)
        self.assertTrue(SERVER.introspect(out.strip())["active"])
        self.assertFalse(self.stored().get("refresh_token"))

        code, out, err = self.run_oauth("token", account="jwt", flow="client_credentials",
                                        client_id="quillo-jwt", scopes="smtp",
                                        client_certificate_key=str(KEY))
        self.assertEqual(code, 0, err)
        self.assertTrue(SERVER.introspect(out.strip())["active"])

        code, out, err = self.run_oauth("token", account="wrong", flow="client_credentials",
                                        client_id="quillo-daemon", client_secret="not-it",
                                        scopes="smtp")
        self.assertEqual((code, out), (1, ""))
        self.assertIn("invalid_client", err)

    def test_a_revoked_refresh_token_asks_for_a_new_login(self):
        self.assertEqual(self.device_login()[0], 0)
        refresh = self.stored()["refresh_token"]
        self.secrets.append(refresh)
        self.assertEqual(SERVER.revoke(refresh), 200)
        code, out, err = self.run_oauth("token")
        self.assertEqual((code, out), (3, ""))
        self.assertIn("invalid_grant", err)
        self.assertIn('Log in to account "work" again.', err)

    def test_plain_http_to_another_host_is_refused_before_any_request(self):
        code, out, err = self.run_oauth("login", issuer="http://oauth.example.invalid")
        self.assertEqual((code, out), (1, ""))
        self.assertIn("Refusing plain http for http://oauth.example.invalid/.well-known/", err)


class SendsWithTheLogin(OAuthTest):
    """quillo sends through aiosmtpd, which checks each token by introspection,
    with the token quillo-oauth keeps fresh."""

    def smtp_server(self, *options):
        store = pathlib.Path(self.tmp.name) / "mail"
        server = subprocess.Popen(
            ["/usr/bin/python3", str(SMTP_SERVER), "--store", str(store), "--stdin-stop",
             "--oauth-introspect", SERVER.issuer + "/token/introspection", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.stdin.close(), server.wait(timeout=30),
                                 server.stdout.close(), server.stderr.close()))
        line = server.stdout.readline()
        self.assertTrue(line.startswith("PORT "), server.stderr.read() if not line else line)
        return int(line.split()[1]), store

    def test_one_login_then_each_send_gets_a_fresh_token(self):
        self.assertEqual(self.device_login()[0], 0)
        port, store = self.smtp_server()
        request = pathlib.Path(self.tmp.name) / "request.json"
        request.write_text(json.dumps({"account": "work", "issuer": SERVER.issuer, **PUBLIC}))
        body = pathlib.Path(self.tmp.name) / "body.txt"
        body.write_text("hello\n")
        for n, mechanism in enumerate(("xoauth2", "oauthbearer", "xoauth2"), start=1):
            with self.subTest(mechanism=mechanism, send=n):
                refresh_before = self.stored()["refresh_token"]
                result = subprocess.run(
                    [QUILLO, "--verbose", "--auth", mechanism, "--user", "user@example.test",
                     "--oauth2-token-command", f"'{QUILLO_OAUTH}' < '{request}'",
                     "a@example.test", "b@example.test", str(body), f"127.0.0.1:{port}", "s"],
                    env=self.env(), capture_output=True, text=True, timeout=60)
                self.said += [result.stdout, result.stderr]
                self.secrets.append(refresh_before)
                self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
                self.assertIn(f"C: AUTH {mechanism.upper()}", result.stderr)
                envelope = json.loads((store / f"{n}.json").read_text())
                self.assertTrue(envelope["authenticated"])
                # Tokens live a minute here: each send refreshed, and rotated.
                self.assertNotEqual(self.stored()["refresh_token"], refresh_before)

    def test_a_revoked_token_is_refused_with_the_error_challenge(self):
        self.assertEqual(self.device_login()[0], 0)
        port, store = self.smtp_server()
        token = self.stored()["access_token"]
        self.secrets.append(token)
        self.assertEqual(SERVER.revoke(token), 200)
        token_file = pathlib.Path(self.tmp.name) / "token"
        token_file.write_text(token + "\n")
        token_file.chmod(0o600)
        body = pathlib.Path(self.tmp.name) / "body.txt"
        body.write_text("hello\n")
        result = subprocess.run(
            [QUILLO, "--verbose", "--auth", "xoauth2", "--user", "user@example.test",
             "--oauth2-token-file", str(token_file), "a@example.test", "b@example.test",
             str(body), f"127.0.0.1:{port}", "s"],
            env=self.env(), capture_output=True, text=True, timeout=60)
        self.said += [result.stdout, result.stderr]
        self.assertEqual((result.returncode, result.stdout.strip()), (3, "error: 3"), result.stderr)
        self.assertIn("S: 334 ", result.stderr)
        self.assertFalse(store.exists() and any(store.iterdir()))


class AccountLogin(SendsWithTheLogin):
    """The user's way: --oauth2-login -a work once, then sends with -a work
    alone; quillo runs quillo-oauth itself."""

    def config(self, port):
        config = pathlib.Path(self.tmp.name) / "config.toml"
        config.write_text(
            "[account.work]\n"
            f'host = "127.0.0.1"\nport = {port}\ntls = "none"\nauth = "xoauth2"\n'
            'from = "user@example.test"\nuser = "user@example.test"\n'
            'oauth2_provider = "custom"\n'
            f'oauth2_client_id = "{PUBLIC["client_id"]}"\n'
            f'oauth2_scopes = {json.dumps(PUBLIC["scopes"].split())}\n'
            f'oauth2_issuer = "{SERVER.issuer}"\n')
        return config

    def quillo(self, config, *arguments):
        result = subprocess.run([QUILLO, "--config", str(config), "-a", "work", *arguments],
                                env=self.env(), capture_output=True, text=True, timeout=60)
        self.said += [result.stdout, result.stderr]
        return result

    def login(self, config):
        process = subprocess.Popen([QUILLO, "--config", str(config), "--oauth2-login", "-a", "work"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env(), text=True)
        prompt = process.stdout.readline()
        self.assertIn(f"open {SERVER.issuer}/device and enter the code ", prompt)
        SERVER.approve_device(prompt.split()[-1])
        out, err = process.communicate(timeout=60)
        self.said += [prompt, out, err]
        self.assertEqual(process.returncode, 0, err)

    def test_login_once_then_sends_refresh_by_themselves(self):
        port, store = self.smtp_server()
        config = self.config(port)
        body = pathlib.Path(self.tmp.name) / "body.txt"
        body.write_text("hello\n")
        send = ("--to", "b@example.test", "--subject", "s", "--body", str(body))

        # No login yet: the advice names the command that does it, on the
        # one line of standard error.
        result = self.quillo(config, *send)
        self.assertEqual((result.returncode, result.stdout), (1, "error: 1\n"), result.stderr)
        self.assertIn("run quillo --oauth2-login -a work", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

        self.login(config)
        status = self.quillo(config, "--oauth2-status")
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn(SERVER.issuer, status.stdout)
        # The access tokens live a minute here, less than the five minutes
        # before expiry at which a send refreshes: every send refreshes and
        # stores the rotated refresh token.
        for n in (1, 2):
            with self.subTest(send=n):
                before = self.stored()["refresh_token"]
                self.secrets.append(before)
                result = self.quillo(config, "--verbose", *send)
                self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
                self.assertTrue(json.loads((store / f"{n}.json").read_text())["authenticated"])
                self.assertNotEqual(self.stored()["refresh_token"], before)

        # A token the store holds as good for hours but the server does not
        # know: refused with the error challenge, refreshed once, sent.
        tokens = self.stored()
        self.secrets.append(tokens["refresh_token"])
        tokens["access_token"] = "unknown-to-the-server"
        tokens["expires_at"] = int(time.time()) + 3 * 3600
        self.store_path().write_text(json.dumps(tokens))
        result = self.quillo(config, "--verbose", *send)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        self.assertIn("S: 334 ", result.stderr)
        self.assertTrue(json.loads((store / "3.json").read_text())["authenticated"])

        # A broken answer from the token endpoint: quillo's one line carries
        # quillo-oauth's reason.
        SERVER.post_json("/test/malformed", {"count": 1})
        result = self.quillo(config, *send)
        self.assertEqual((result.returncode, result.stdout), (1, "error: 1\n"), result.stderr)
        self.assertIn("without the JSON expected", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

        # The refresh token revoked: log in again, says quillo.
        refresh = self.stored()["refresh_token"]
        self.secrets.append(refresh)
        self.assertEqual(SERVER.revoke(refresh), 200)
        result = self.quillo(config, *send)
        self.assertEqual((result.returncode, result.stdout), (1, "error: 1\n"), result.stderr)
        self.assertIn("credentials failure", result.stderr)
        self.assertIn("run quillo --oauth2-login -a work", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_a_server_that_closes_after_refusing_gets_the_renewed_token_anew(self):
        port, store = self.smtp_server("--oauth-close-after-refusal")
        config = self.config(port)
        body = pathlib.Path(self.tmp.name) / "body.txt"
        body.write_text("hello\n")
        self.login(config)
        tokens = self.stored()
        self.secrets.append(tokens["refresh_token"])
        tokens["access_token"] = "unknown-to-the-server"
        tokens["expires_at"] = int(time.time()) + 3 * 3600
        self.store_path().write_text(json.dumps(tokens))
        result = self.quillo(config, "--verbose", "--to", "b@example.test", "--subject", "s",
                             "--body", str(body))
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        # Refused and closed on the first connection; the second took it.
        self.assertEqual(result.stderr.count("S: 220 "), 2, result.stderr)
        self.assertEqual(sorted(p.name for p in store.iterdir()), ["1.eml", "1.json"])
        self.assertTrue(json.loads((store / "1.json").read_text())["authenticated"])


class OverHttps(OAuthTest):
    """Against a server of its own with a certificate of a test CA."""

    def setUp(self):
        super().setUp()
        certificates = pathlib.Path(self.tmp.name) / "certificates"
        subprocess.run(["sh", str(pathlib.Path(__file__).resolve().parents[1] / "support" /
                                  "make_test_certificates.sh"), str(certificates)],
                       check=True, capture_output=True)
        self.certificates = certificates
        self.server = oauth_server.OAuthServer(
            ca=str(certificates / "ca.pem"), tlsKey=str(certificates / "server.key"),
            tlsCert=str(certificates / "server.pem")).__enter__()
        self.addCleanup(self.server.__exit__)
        self.assertTrue(self.server.issuer.startswith("https://"))

    def test_verified_against_the_given_ca_and_refused_without_it(self):
        ca = str(self.certificates / "ca.pem")
        run = self.start("login", ca_file=ca)
        prompt = run.read_line()
        self.server.approve_device(prompt.split()[-1])
        code, out, err = run.finish()
        self.said += [out, err]
        self.assertEqual(code, 0, err)
        self.assertEqual(self.run_oauth("token", ca_file=ca)[0], 0)

        for other in (None, str(self.certificates / "other-ca.pem")):
            with self.subTest(ca=other):
                settings = {"ca_file": other} if other else {}
                code, out, err = self.run_oauth("token", **settings)
                self.assertEqual((code, out), (1, ""))
                self.assertIn("certificate", err)


class AnsweringBadly(OAuthTest):
    """Against a server of its own that answers late or with broken JSON."""

    def setUp(self):
        super().setUp()
        self.server = oauth_server.OAuthServer().__enter__()
        self.addCleanup(self.server.__exit__)
        self.assertEqual(self.device_login()[0], 0)

    def test_malformed_json_from_the_token_endpoint(self):
        self.server.post_json("/test/malformed", {"count": 1})
        code, out, err = self.run_oauth("token")
        self.assertEqual((code, out), (1, ""))
        self.assertIn("without the JSON expected", err)
        # The store is untouched, so the next try works.
        self.assertEqual(self.run_oauth("token")[0], 0)

    def test_a_token_endpoint_that_hangs_meets_the_time_limit(self):
        self.server.post_json("/test/slow", {"seconds": 60})
        started = time.monotonic()
        code, out, err = self.run_oauth("token", time_limit=2)
        self.assertLess(time.monotonic() - started, 6)  # three times the limit, loosely
        self.assertEqual((code, out), (1, ""))
        self.assertIn("did not answer within 2 seconds", err)


def main():
    global QUILLO_OAUTH, QUILLO, SERVER, KEY
    QUILLO_OAUTH = sys.argv.pop(1)
    QUILLO = sys.argv.pop(1)
    try:
        keys = tempfile.TemporaryDirectory(prefix="quillo-oauth-keys-")
        KEY = pathlib.Path(keys.name) / "client.key"
        subprocess.run(["openssl", "genrsa", "-out", str(KEY), "2048"], check=True,
                       capture_output=True)
        subprocess.run(["openssl", "rsa", "-in", str(KEY), "-pubout", "-out",
                        str(KEY.with_suffix(".pub"))], check=True, capture_output=True)
        SERVER = oauth_server.OAuthServer(jwtPublicKey=str(KEY.with_suffix(".pub")))
        SERVER.__enter__()
    except oauth_server.ServerUnavailable as error:
        print(f"skipped: {error}", file=sys.stderr)
        sys.exit(77)
    try:
        result = unittest.main(exit=False).result
    finally:
        SERVER.__exit__()
        keys.cleanup()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
