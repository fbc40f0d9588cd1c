#!/usr/bin/python3
"""quillo --check against a real SMTP server (aiosmtpd) on a loopback port.

Run: check_test.py QUILLO_BINARY. Each case starts the storing server of
scripts/smtp_server.py (through the fixture of interop_test.py), over plain
text, STARTTLS or TLS from the first byte with certificates made for the
run, and reads what --check prints of it.
"""

import pathlib
import sys
import tempfile
import unittest

import interop_test
from interop_test import Server, TRANSPORTS, run_quillo

USER = "check-user"
PASSWORD = "ch3ck-Pw!7781"


class CheckAgainstARealServer(unittest.TestCase):
    def check(self, setup, server_options=(), quillo_options=(), password=None):
        """Runs --check once against a server of its own: (result, certificate folder)."""
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        transport_server, transport_quillo = setup(tmp.name)
        server = Server(*server_options, *transport_server)
        self.addCleanup(server.stop)
        env = {}
        if password is not None:
            env["QUILLO_PASSWORD"] = password
        result = run_quillo("--check", *transport_quillo, *quillo_options, server.host, env=env)
        self.assertEqual(server.messages(), [])
        for output in (result.stdout, result.stderr):
            self.assertNotIn(PASSWORD.encode(), output)
        return result, pathlib.Path(tmp.name), server

    def lines(self, result):
        return dict(line.split(":", 1) for line in
                    result.stdout.decode().splitlines() if ":" in line and
                    not line.startswith("error:"))

    def test_what_each_transport_shows_with_and_without_a_login(self):
        auth_server = ("--user", USER, "--password", PASSWORD)
        for name, setup in TRANSPORTS:
            for login in (False, True):
                with self.subTest(transport=name, login=login):
                    result, certificates, server = self.check(
                        setup, auth_server if login else (),
                        ("--user", USER, "--auth", "plain") if login else (),
                        PASSWORD if login else None)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    facts = {k: v.strip() for k, v in self.lines(result).items()}
                    self.assertEqual(facts["Server"], f"127.0.0.1 port {server.port}")
                    self.assertEqual(facts["8BITMIME"], "yes")
                    self.assertRegex(facts["Size limit"], r"^\d+ bytes$")
                    if name == "plain loopback":
                        self.assertEqual(facts["TLS"], "none")
                        self.assertNotIn("Certificate", facts)
                    else:
                        how = "after STARTTLS" if name == "STARTTLS" else "from the first byte"
                        self.assertRegex(facts["TLS"], rf"^TLSv1\.[23], \S+ \({how}\)$")
                        self.assertEqual(facts["Certificate"], "CN=localhost")
                        self.assertEqual(facts["SHA-256"],
                                         (certificates / "server.sha256").read_text().strip())
                    self.assertEqual(facts["STARTTLS"],
                                     "yes, in use" if name == "STARTTLS" else "no")
                    if login:
                        self.assertEqual(facts["AUTH"], "LOGIN PLAIN")
                        self.assertEqual(facts["Login"], f"accepted for {USER} (PLAIN)")
                    else:
                        # aiosmtpd offers AUTH over TLS even without users.
                        if name == "plain loopback":
                            self.assertEqual(facts["AUTH"], "not offered")
                        self.assertEqual(facts["Login"], "not tried (no --user)")

    def test_a_refused_login_fails_as_a_send_does(self):
        # The same server, the same wrong password: --check and a send give
        # the same exit code and reason; the check also shows the report.
        setup = TRANSPORTS[1][1]
        result, certificates, server = self.check(
            setup, ("--user", USER, "--password", PASSWORD), ("--user", USER), "wrong-pw-1")
        self.assertEqual(result.returncode, 3)
        self.assertTrue(result.stdout.endswith(b"\nerror: 3\r\n"), result.stdout)
        self.assertEqual(self.lines(result)["Login"].strip(), f"rejected for {USER} (LOGIN)")
        with tempfile.TemporaryDirectory() as tmp:
            sent = run_quillo("--starttls", "--ca-file", str(certificates / "ca.pem"),
                              "--user", USER, "a@x.test", "b@x.test",
                              interop_test.body_file(tmp, b"x\n"), server.host, "s",
                              env={"QUILLO_PASSWORD": "wrong-pw-1"})
        self.assertEqual((sent.returncode, sent.stdout), (3, b"error: 3\r\n"))
        self.assertEqual(result.stderr, sent.stderr)
        self.assertTrue(result.stderr.startswith(b"quillo: credentials failure: AUTH LOGIN failed: "
                                                 b"the server rejected the user name or password "
                                                 b"(535)"))

    def test_a_certificate_the_ca_did_not_sign_fails_before_any_report(self):
        def other_ca(directory):
            server_options, quillo_options = TRANSPORTS[1][1](directory)
            return server_options, ("--starttls", "--ca-file",
                                    str(pathlib.Path(directory) / "other-ca.pem"))
        result, _, _ = self.check(other_ca)
        self.assertEqual((result.returncode, result.stdout), (1, b"error: 1\r\n"))
        self.assertIn(b"--ca-file", result.stderr)


if __name__ == "__main__":
    interop_test.QUILLO = sys.argv.pop(1)
    unittest.main(verbosity=2)
