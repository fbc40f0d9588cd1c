#!/usr/bin/python3
"""quillo against a real SMTP server (aiosmtpd) on a loopback port.

Run: interop_test.py QUILLO_BINARY. Each test starts the storing server of
scripts/smtp_server.py, runs the quillo binary and reads what the server
stored with Python's email package.
"""

import base64
import email
import email.header
import email.policy
import email.utils
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER = ROOT / "scripts" / "smtp_server.py"
QUILLO = None  # set from the command line


class Server:
    """The storing SMTP server, started and stopped by one test."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory(prefix="quillo-interop-")
        self.store = pathlib.Path(self.dir.name) / "store"
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(SERVER), "--store", str(self.store), "--stdin-stop", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("server did not start: " + self.process.stderr.read())
        self.port = int(line.split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()
        self.dir.cleanup()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def messages(self):
        """(envelope, message) pairs in the order received."""
        found = []
        for n in range(1, 1000):
            eml = self.store / f"{n}.eml"
            if not eml.exists():
                break
            envelope = json.loads((self.store / f"{n}.json").read_text())
            raw = eml.read_bytes()
            found.append((envelope, email.message_from_bytes(raw, policy=email.policy.compat32), raw))
        return found


def run_quillo(*args, locale="C.UTF-8", stdin=b"", env=None):
    extra = env or {}
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LC_", "LANG", "QUILLO_PASSWORD", "QUILLO_OAUTH2_TOKEN"))}
    env["LC_ALL"] = locale
    env["QUILLO_TIMEOUT"] = "20"
    env.update(extra)
    return subprocess.run([QUILLO, *args], env=env, input=stdin, capture_output=True, timeout=60)


def body_file(tmp, text):
    path = pathlib.Path(tmp) / "body.txt"
    path.write_bytes(text)
    return str(path)


def decoded(header_value):
    return str(email.header.make_header(email.header.decode_header(header_value)))


class ServerTest(unittest.TestCase):
    server_options = ()

    def setUp(self):
        self.server = Server(*self.server_options)
        self.addCleanup(self.server.stop)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def send(self, sender, recipients, body, subject, *auth, locale="C.UTF-8"):
        return run_quillo(sender, recipients, body_file(self.tmp.name, body), self.server.host,
                          subject, *auth, locale=locale)

    def only_message(self):
        messages = self.server.messages()
        self.assertEqual(len(messages), 1)
        return messages[0]


class PlainSend(ServerTest):
    def test_plain_send(self):
        body = b"first line\r\n.begins with a dot\r\n..two dots\r\n.\r\n\r\nlast line\r\n"
        result = self.send("alice@example.test", "bob@example.test", body, "Plain subject")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        envelope, msg, _ = self.only_message()
        self.assertEqual(envelope["mail_from"], "alice@example.test")
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.test"])
        self.assertEqual(msg["From"], "alice@example.test")
        self.assertEqual(msg["To"], "bob@example.test")
        self.assertEqual(msg["Reply-To"], "alice@example.test")
        self.assertEqual(msg["Subject"], "Plain subject")
        self.assertIsNotNone(email.utils.parsedate_to_datetime(msg["Date"]).tzinfo)
        self.assertEqual(msg.get_payload().split("\r\n"),
                         ["first line", ".begins with a dot", "..two dots", ".", "", "last line", ""])

    def test_delivery_status_requests_to_a_server_without_dsn(self):
        # aiosmtpd offers no DSN: the message goes without the requests, with
        # a warning; with --require-dsn it does not go at all.
        body = body_file(self.tmp.name, b"hi\n")
        common = ("--notify", "failure", "--ret", "hdrs", "--envid", "e1", "--orcpt")
        result = run_quillo(*common, "alice@example.test", "bob@example.test", body,
                            self.server.host, "DSN")
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(result.stderr, b"quillo: warning: the server does not offer DSN; "
                                        b"sending without the delivery status requests\n")
        envelope, _, _ = self.only_message()
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.test"])
        result = run_quillo("--require-dsn", *common, "alice@example.test", "bob@example.test",
                            body, self.server.host, "DSN")
        self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
        self.assertIn(b"does not offer DSN", result.stderr)
        self.assertEqual(len(self.server.messages()), 1)

    def test_empty_body(self):
        result = self.send("alice@example.test", "bob@example.test", b"", "Empty")
        self.assertEqual(result.returncode, 0)
        _, msg, raw = self.only_message()
        self.assertEqual(msg.get_payload(), "")
        self.assertTrue(raw.endswith(b"\r\n\r\n"))

    def test_two_recipients_in_one_argument(self):
        result = self.send("alice@example.test", "a@x.test, b@x.test", b"hi\n", "Two")
        self.assertEqual(result.returncode, 0)
        envelope, msg, _ = self.only_message()
        self.assertEqual(envelope["rcpt_tos"], ["a@x.test", "b@x.test"])
        self.assertEqual(msg["To"], "a@x.test, b@x.test")

    def test_non_ascii_subject_in_utf8_locale(self):
        subject = "Grüße aus Köln — ünïcödé ☃ and a rather long tail to force folding of the words"
        result = self.send("alice@example.test", "bob@example.test", b"x\n", subject,
                           locale="C.UTF-8")
        self.assertEqual(result.returncode, 0)
        _, msg, raw = self.only_message()
        self.assertEqual(decoded(msg["Subject"]), subject)
        self.assertIn(b"=?UTF-8?", raw)

    def test_subject_in_c_locale_is_labelled_latin1(self):
        # In the C locale the subject's bytes are taken as ISO-8859-1.
        result = run_quillo("alice@example.test", "bob@example.test",
                            body_file(self.tmp.name, b"x\n"), self.server.host,
                            "Gr\xfc\xdfe".encode("latin-1"), locale="C")
        self.assertEqual(result.returncode, 0)
        _, msg, _ = self.only_message()
        self.assertEqual(msg["Subject"], "=?ISO-8859-1?Q?Gr=FC=DFe?=")
        self.assertEqual(decoded(msg["Subject"]), "Grüße")


class OptionsAgainstARealServer(ServerTest):
    def test_copies_attachments_and_the_body_from_standard_input(self):
        attachment = pathlib.Path(self.tmp.name) / "picture.png"
        attachment.write_bytes(bytes(range(256)) * 40)
        body = b"Greetings from a pipe\n.a dotted line\n"
        result = run_quillo("--cc", "Carol <carol@x.test>", "--bcc", "hidden@x.test",
                            "--attach", str(attachment), "--header", "X-Tag: interop",
                            "Alice Example <alice@example.test>", "bob@example.test", "-",
                            self.server.host, "With options", stdin=body)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        envelope, _, raw = self.only_message()
        self.assertEqual(envelope["mail_from"], "alice@example.test")
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.test", "carol@x.test", "hidden@x.test"])
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual([type(d).__name__ for part in msg.walk() for d in part.defects], [])
        self.assertEqual(str(msg["From"]), "Alice Example <alice@example.test>")
        self.assertEqual(str(msg["Cc"]), "Carol <carol@x.test>")
        self.assertEqual(str(msg["Sender"]), "alice@example.test")
        self.assertEqual(str(msg["X-Tag"]), "interop")
        self.assertIsNone(msg["Bcc"])
        self.assertNotIn(b"hidden", raw)
        text, picture = [p for p in msg.walk() if not p.is_multipart()]
        self.assertTrue(text.get_payload(decode=True).startswith(
            b"Greetings from a pipe\r\n.a dotted line\r\n"))
        self.assertEqual(picture.get_content_type(), "image/png")
        self.assertEqual(picture.get_filename(), "picture.png")
        self.assertEqual(picture.get_payload(decode=True), attachment.read_bytes())


class RejectingServer(ServerTest):
    server_options = ("--reject", "nobody@example.test")

    def test_rejected_recipient_gives_2(self):
        result = self.send("alice@example.test", "nobody@example.test", b"x\n", "s")
        self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
        self.assertEqual(result.stderr, b"quillo: recipient failure: "
                                        b"RCPT TO:<nobody@example.test> rejected: "
                                        b"550 5.1.1 Recipient rejected; the message went to "
                                        b"nobody: correct or drop the address, or give "
                                        b"--allow-partial to send to the others\n")
        self.assertEqual(self.server.messages(), [])


class AuthServer(ServerTest):
    server_options = ("--user", "demo", "--password", "s3cret!")

    def test_right_password_is_accepted(self):
        result = self.send("alice@example.test", "bob@example.test", b"x\n", "s", "demo", "s3cret!")
        self.assertEqual(result.returncode, 0)
        envelope, _, _ = self.only_message()
        self.assertTrue(envelope["authenticated"])

    def test_wrong_password_gives_3(self):
        result = self.send("alice@example.test", "bob@example.test", b"x\n", "s", "demo", "wrong")
        self.assertEqual((result.returncode, result.stdout), (3, b"error: 3\r\n"))
        self.assertTrue(result.stderr.startswith(
            b"quillo: credentials failure: AUTH LOGIN failed: the server rejected the user name "
            b"or password (535)"),
            result.stderr)
        self.assertNotIn(b"wrong", result.stderr)
        self.assertEqual(self.server.messages(), [])

    def test_five_arguments_send_without_auth(self):
        result = self.send("alice@example.test", "bob@example.test", b"x\n", "s")
        self.assertEqual(result.returncode, 0)
        envelope, _, _ = self.only_message()
        self.assertFalse(envelope["authenticated"])


# Ways to reach the server: (name, setup), where setup(directory) prepares
# what the transport needs there (certificates, say) and returns the server's
# options and quillo's options. A TLS variant is one more row.
def tls_transport(server_mode, quillo_mode):
    """A transport over TLS with certificates made in the test's folder."""
    def setup(directory):
        subprocess.run(["sh", str(ROOT / "tests" / "support" / "make_test_certificates.sh"),
                        directory], check=True, stdout=subprocess.DEVNULL)
        certificates = pathlib.Path(directory)
        return ((server_mode, "--cert", str(certificates / "server.pem"),
                 "--key", str(certificates / "server.key")),
                (quillo_mode, "--ca-file", str(certificates / "ca.pem")))
    return setup


TRANSPORTS = [
    ("plain loopback", lambda directory: ((), ())),
    ("STARTTLS", tls_transport("--starttls", "--starttls")),
    ("TLS from the first byte", tls_transport("--implicit-tls", "--tls")),
]


class AuthMechanismsAgainstARealServer(unittest.TestCase):
    """LOGIN and PLAIN with the password from each source, over each transport."""

    USER = "demo-user"
    PASSWORD = "s3cret!pw-9920"

    def forms(self, password):
        """Every form of the password a leak would show."""
        b64 = lambda b: base64.b64encode(b).decode()
        raw = password.encode()
        return [password, b64(raw), b64(b"\0" + self.USER.encode() + b"\0" + raw)]

    def run_case(self, setup, mechanism, source, password):
        """Runs quillo once against a server of its own; (messages stored, result)."""
        tmp = tempfile.TemporaryDirectory()
        server_options, quillo_options = setup(tmp.name)
        try:
            server = Server("--user", self.USER, "--password", self.PASSWORD, *server_options)
        except Exception:
            tmp.cleanup()
            raise
        try:
            return self.run_with(server, tmp.name, quillo_options, mechanism, source, password)
        finally:
            server.stop()
            tmp.cleanup()

    def run_with(self, server, tmp, quillo_options, mechanism, source, password):
        secret_file = pathlib.Path(tmp) / "secret"
        secret_file.write_text(password + "\n")
        secret_file.chmod(0o600)
        credentials, positional, env = [], [], {}
        if source == "argument":
            positional = [self.USER, password]
        else:
            credentials = ["--user", self.USER]
            if source == "environment":
                env["QUILLO_PASSWORD"] = password
            elif source == "file":
                credentials += ["--password-file", str(secret_file)]
            elif source == "command":
                credentials += ["--password-command", f"cat '{secret_file}'"]
        args = ["--verbose", "--auth", mechanism, *quillo_options, *credentials, "a@x.test",
                "b@x.test", body_file(tmp, b"x\n"), server.host, "s", *positional]
        result = run_quillo(*args, env=env)
        for form in self.forms(password):
            self.assertNotIn(form.encode(), result.stdout + result.stderr)
        return server.messages(), result

    def test_each_mechanism_and_password_source(self):
        for name, setup in TRANSPORTS:
            for mechanism in ("login", "plain"):
                for source in ("argument", "environment", "file", "command"):
                    with self.subTest(transport=name, mechanism=mechanism, source=source):
                        messages, result = self.run_case(setup, mechanism, source,
                                                         self.PASSWORD)
                        self.assertEqual((result.returncode, result.stdout), (0, b""),
                                         result.stderr)
                        self.assertIn(f"C: AUTH {mechanism.upper()}".encode(), result.stderr)
                        [(envelope, _, _)] = messages
                        self.assertTrue(envelope["authenticated"])
                        self.assertEqual(envelope["tls"], name != "plain loopback")

    def test_wrong_password_gives_3_for_each_mechanism(self):
        for name, setup in TRANSPORTS:
            for mechanism in ("login", "plain"):
                with self.subTest(transport=name, mechanism=mechanism):
                    messages, result = self.run_case(setup, mechanism, "environment",
                                                     "wrong-pw-4471")
                    self.assertEqual((result.returncode, result.stdout), (3, b"error: 3\r\n"))
                    self.assertIn(f"quillo: credentials failure: AUTH {mechanism.upper()} failed: "
                                  "the server rejected the user name or password (535)".encode(),
                                  result.stderr)
                    self.assertEqual(messages, [])


class NoAuthServer(ServerTest):
    def test_credentials_without_offered_auth_still_send(self):
        result = self.send("alice@example.test", "bob@example.test", b"x\n", "s", "demo", "pw")
        self.assertEqual(result.returncode, 0)
        envelope, _, _ = self.only_message()
        self.assertFalse(envelope["authenticated"])


# The same dialogues against a server that offers PIPELINING: the envelope
# and DATA leave in one send, and each failure reads as without it.
class PipelinedPlainSend(PlainSend):
    server_options = ("--pipelining",)


class PipelinedRejectingServer(RejectingServer):
    server_options = ("--pipelining", "--reject", "nobody@example.test")

    def test_one_refused_recipient_of_two_delivers_nothing(self):
        result = self.send("alice@example.test", "bob@example.test, nobody@example.test",
                           b"x\n", "s")
        self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
        self.assertEqual(result.stderr, b"quillo: recipient failure: "
                                        b"RCPT TO:<nobody@example.test> rejected: "
                                        b"550 5.1.1 Recipient rejected; the message went to "
                                        b"nobody: correct or drop the address, or give "
                                        b"--allow-partial to send to the others\n")
        self.assertEqual(self.server.messages(), [])

    def test_allow_partial_delivers_to_the_recipient_taken(self):
        result = run_quillo("--allow-partial", "alice@example.test",
                            "bob@example.test, nobody@example.test",
                            body_file(self.tmp.name, b"x\n"), self.server.host, "s")
        self.assertEqual((result.returncode, result.stdout), (0, b""))
        self.assertEqual(result.stderr, b"quillo: warning: RCPT TO:<nobody@example.test> refused: "
                                        b"550 5.1.1 Recipient rejected; the message goes to the "
                                        b"other recipients\n")
        envelope, _, _ = self.only_message()
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.test"])

    def test_the_next_message_goes_through(self):
        result = self.send("alice@example.test", "nobody@example.test, bob@example.test",
                           b"x\n", "s")
        self.assertEqual(result.returncode, 2)
        result = self.send("alice@example.test", "bob@example.test", b"y\n", "s")
        self.assertEqual(result.returncode, 0)
        envelope, _, _ = self.only_message()
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.test"])


class PipelinedAuthServer(AuthServer):
    server_options = ("--pipelining", "--user", "demo", "--password", "s3cret!")


class SizeLimitedServer(ServerTest):
    server_options = ("--pipelining", "--size-limit", "2000")

    def test_a_message_within_the_limit_is_sent(self):
        result = self.send("alice@example.test", "bob@example.test", b"x" * 500 + b"\n", "s")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.only_message()

    def test_a_message_over_the_limit_fails_before_mail(self):
        result = self.send("alice@example.test", "bob@example.test", b"x" * 3000 + b"\n", "s")
        self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
        self.assertRegex(result.stderr, rb"^quillo: message failure: message of \d+ bytes is "
                                        rb"larger than the 2000 bytes the server takes\n$")
        self.assertEqual(self.server.messages(), [])


class NoServer(unittest.TestCase):
    def test_nothing_listening_gives_1(self):
        with socket.socket() as s:  # a port that was free a moment ago
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with tempfile.TemporaryDirectory() as tmp:
            result = run_quillo("a@x.test", "b@x.test", body_file(tmp, b"x\n"), f"127.0.0.1:{port}", "s")
        self.assertEqual((result.returncode, result.stdout), (1, b"error: 1\r\n"))
        self.assertEqual(result.stderr,
                         f"quillo: temporary failure: cannot connect to 127.0.0.1 port {port}: "
                         f"Connection refused\n"
                         .encode())


if __name__ == "__main__":
    QUILLO = sys.argv.pop(1)
    unittest.main(verbosity=2)
