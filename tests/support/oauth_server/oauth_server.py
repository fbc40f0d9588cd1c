"""The OAuth test server (server.mjs on Node) and the scripted user of its
logins, for the interop tests.

    with OAuthServer(accessTokenTtl=60) as server:
        server.issuer, server.approve_device(user_code), server.browse(url)
"""
import base64
import http.cookiejar
import json
import os
import ssl
import pathlib
import subprocess
import urllib.error
import urllib.parse
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent


class ServerUnavailable(Exception):
    """Node or the pinned server package cannot be had on this machine."""


def install():
    """The folder that holds the pinned oidc-provider, installed once."""
    try:
        result = subprocess.run([str(HERE / "install.sh")], capture_output=True, text=True,
                                timeout=600, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise ServerUnavailable(str(error)) from error
    if result.returncode != 0:
        raise ServerUnavailable(result.stderr)
    return result.stdout.strip()


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


class OAuthServer:
    def __init__(self, ca=None, **options):
        """options go to server.mjs; ca is the PEM file of its certificate's CA."""
        self.options = options
        self.context = ssl.create_default_context(cafile=ca) if ca else None
        self.process = None
        self.issuer = None

    def __enter__(self):
        env = dict(os.environ, QUILLO_OAUTH_SERVER_DIR=install())
        self.process = subprocess.Popen(
            ["node", str(HERE / "server.mjs"), json.dumps(self.options)], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            self.__exit__()
            raise ServerUnavailable("the OAuth server did not start")
        self.issuer = json.loads(line)["issuer"]
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()

    def post_json(self, path, body):
        request = urllib.request.Request(self.issuer + path, data=json.dumps(body).encode(),
                                         method="POST")
        with urllib.request.urlopen(request, timeout=30, context=self.context) as response:
            return response.status

    def post_form(self, path, fields, auth=None):
        """(status, JSON answer) of a form POST, as a client would send it."""
        request = urllib.request.Request(self.issuer + path,
                                         data=urllib.parse.urlencode(fields).encode())
        if auth:
            request.add_header("Authorization",
                               "Basic " + base64.b64encode(":".join(auth).encode()).decode())
        try:
            with urllib.request.urlopen(request, timeout=30, context=self.context) as response:
                return response.status, json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            with error:
                return error.code, json.loads(error.read() or b"{}")

    def approve_device(self, user_code, decision="approve"):
        """What the user does on the verification page: approve, deny or expire."""
        return self.post_json("/test/device", {"user_code": user_code, "decision": decision})

    def introspect(self, token):
        return self.post_form("/token/introspection", {"token": token},
                              auth=("smtp-server", "introspection-secret-value"))[1]

    def revoke(self, token, client_id="quillo-public"):
        return self.post_form("/token/revocation",
                              {"token": token, "client_id": client_id})[0]

    def browse(self, url, decision="approve"):
        """The user's browser: follows the redirects of the login from url,
        with cookies, up to the loopback redirect, which it requests too.
        Gives the final answer's text."""
        opener = urllib.request.build_opener(
            _NoRedirect, urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        for _ in range(20):
            parsed = urllib.parse.urlparse(url)
            if parsed.path.startswith("/interaction/") and decision == "deny":
                url += "?decision=deny"
            try:
                with opener.open(url, timeout=30) as response:
                    return response.read().decode()
            except urllib.error.HTTPError as error:
                with error:
                    if error.code not in (302, 303):
                        raise
                    url = urllib.parse.urljoin(url, error.headers["Location"])
        raise RuntimeError("too many redirects")
