#!/usr/bin/python3
"""Ready-made messages and the sendmail personality against aiosmtpd.

Run: sendmail_test.py QUILLO_BINARY. The storing server of
scripts/smtp_server.py takes the messages; each is read back with Python's
email package and compared with what the caller wrote. The real callers
(git send-email, PHP's mail(), cron's command line, s-nail) run their own
code against a "sendmail" link to quillo made in a temporary folder, with a
configuration file there that points at the server.
"""

import base64
import email
import email.policy
import email.utils
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import interop_test  # noqa: E402  (the server fixture)

QUILLO = None  # set from the command line


def run(args, stdin=b"", env=None, cwd=None):
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("LC_", "LANG", "QUILLO_"))}
    environment.update({"LC_ALL": "C.UTF-8", "QUILLO_TIMEOUT": "20", **(env or {})})
    return subprocess.run(args, env=environment, input=stdin, capture_output=True, timeout=60,
                          cwd=cwd)


def crlf(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class RawServerTest(unittest.TestCase):
    server_options = ()

    def setUp(self):
        self.server = interop_test.Server(*self.server_options)
        self.addCleanup(self.server.stop)
        tmp = tempfile.TemporaryDirectory(prefix="quillo-raw-")
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)

    def raw(self, message, *options):
        path = self.tmp / "message.eml"
        path.write_bytes(message)
        return run([QUILLO, "--raw", str(path), "--host", self.server.host, *options])

    def stored(self):
        """The envelope, the parsed message and the raw bytes of each message taken."""
        return self.server.messages()


class RawMode(RawServerTest):
    def test_a_dkim_signature_stays_valid(self):
        import dkim
        key = subprocess.run(["openssl", "genrsa", "2048"], capture_output=True,
                             check=True).stdout
        public = subprocess.run(["openssl", "rsa", "-pubout", "-outform", "DER"], input=key,
                                capture_output=True, check=True).stdout
        record = b"v=DKIM1; k=rsa; p=" + base64.b64encode(public)
        # Blanks at line ends, a leading dot and a long folded header: each
        # changed byte would break the simple canonicalisation.
        message = crlf(b"From: Alice <alice@example.org>\n"
                       b"To: bob@example.net\n"
                       b"Subject: signed,\n\t folded   and spaced \n"
                       b"Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
                       b"\n"
                       b"trailing blanks   \n"
                       b".a leading dot\n"
                       b"\n"
                       b"tab\tinside\n")
        signature = dkim.sign(message, b"sel", b"example.org", key,
                              canonicalize=(b"simple", b"simple"),
                              include_headers=[b"From", b"To", b"Subject", b"Date"])
        result = self.raw(signature + message, "--read-recipients")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        [(envelope, parsed, stored)] = self.stored()
        self.assertEqual(envelope["mail_from"], "alice@example.org")
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.net"])
        self.assertTrue(dkim.verify(stored, dnsfunc=lambda name, timeout=5: record))
        # The message as written, a Message-ID added after its headers.
        head, body = stored.split(b"\r\n\r\n", 1)
        self.assertEqual(body, message.split(b"\r\n\r\n", 1)[1])
        self.assertTrue(head.startswith((signature + message).split(b"\r\n\r\n", 1)[0]))
        self.assertRegex(head.split(b"\r\n")[-1], rb"^Message-ID: <[^@>]+@example\.org>$")

    def test_what_is_added_and_what_is_left_out(self):
        cases = [
            # (name, message, options, recipients, header checks)
            ("nothing missing",
             b"From: a@example.org\nTo: b@example.net\nDate: Tue, 2 Jan 2024 00:00:00 +0000\n"
             b"Message-ID: <given@example.org>\n\nbody\n",
             ["--to", "b@example.net"], ["b@example.net"],
             {"Date": "Tue, 2 Jan 2024 00:00:00 +0000", "Message-ID": "<given@example.org>"}),
            ("Date and Message-ID missing",
             b"From: a@example.org\nSubject: s\n\nbody\n",
             ["--to", "b@example.net"], ["b@example.net"], {"From": "a@example.org"}),
            ("From added for --from",
             b"Subject: s\n\nbody\n",
             ["--from", "Ann <ann@example.org>", "--to", "b@example.net"], ["b@example.net"],
             {"From": "Ann <ann@example.org>"}),
            ("recipients from To, Cc and Bcc, Bcc removed, --cc added",
             b"From: a@example.org\nTo: b@example.net\nCc: Carol <c@example.net>\n"
             b"Bcc: d@example.net,\n e@example.net\nSubject: s\n\nbody\n",
             ["--read-recipients", "--cc", "f@example.net"],
             ["f@example.net", "b@example.net", "c@example.net", "d@example.net",
              "e@example.net"],
             {"Bcc": None, "Cc": "Carol <c@example.net>"}),
        ]
        for name, message, options, recipients, headers in cases:
            with self.subTest(name):
                before = len(self.stored())
                result = self.raw(message, *options)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                envelope, parsed, stored = self.stored()[before]
                self.assertEqual(envelope["rcpt_tos"], recipients)
                for header, value in headers.items():
                    if header == "From":
                        self.assertEqual(email.utils.parseaddr(parsed[header]),
                                         email.utils.parseaddr(value))
                    else:
                        self.assertEqual(parsed[header], value)
                self.assertIsNotNone(email.utils.parsedate_tz(parsed["Date"]))
                self.assertRegex(parsed["Message-ID"], r"^<[^@>]+@example\.org>$")
                self.assertEqual(len(parsed.get_all("Date")), 1)
                self.assertEqual(parsed.get_payload(), "body\r\n")

    def test_refusals_name_the_line(self):
        long_line = b"x" * 999
        cases = [
            (b"From: a@example.org\nSubject: s\n", 1, rb"Message line 3: no blank line after"),
            (b"From: a@example.org\nnot a header\n\nbody\n", 1,
             rb"Message line 2: a header line that is neither"),
            (b"From: a@example.org\n\nok\n" + long_line + b"\n", 1,
             rb"Message line 4: longer than 998 octets"),
            (b"From: a@example.org\n\nnul\0byte\n", 1, rb"Message line 3: a NUL byte"),
            # aiosmtpd here offers no SMTPUTF8.
            (b"From: a@example.org\nSubject: K\xc3\xb6ln\n\nbody\n", 2,
             rb"non-ASCII text and the server does not offer SMTPUTF8"),
        ]
        for message, code, reason in cases:
            with self.subTest(reason.decode()):
                result = self.raw(message, "--to", "b@example.net")
                self.assertEqual((result.returncode, result.stdout),
                                 (code, f"error: {code}\r\n".encode()))
                self.assertRegex(result.stderr, b"^quillo: .*" + reason)
                self.assertEqual(result.stderr.count(b"\n"), 1)
        self.assertEqual(self.stored(), [])


class RawModeWithout8BitMime(RawServerTest):
    server_options = ("--no-8bitmime",)

    def test_an_8bit_body_is_refused_not_converted(self):
        result = self.raw(b"From: a@example.org\n\nK\xc3\xb6ln\n", "--to", "b@example.net")
        self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
        self.assertRegex(result.stderr, rb"8-bit bytes and the server does not offer 8BITMIME")
        self.assertEqual(self.stored(), [])


class SendmailTest(RawServerTest):
    """A "sendmail" link to quillo and an account file that points at the server."""

    def setUp(self):
        super().setUp()
        (self.tmp / "bin").mkdir()
        self.sendmail = self.tmp / "bin" / "sendmail"
        self.sendmail.symlink_to(QUILLO)
        (self.tmp / "aliases").write_text("# as in /etc/aliases\n"
                                          "root: admin@example.org\n"
                                          "postmaster: root\n")
        (self.tmp / "quillo").mkdir()
        (self.tmp / "quillo" / "config.toml").write_text(
            'default_account = "relay"\n'
            "[account.relay]\n"
            f'host = "127.0.0.1"\nport = {self.server.port}\n'
            'from = "machine@example.org"\n'
            f'aliases = "{self.tmp / "aliases"}"\n'
            'domain = "host.example"\n'
            "rewrite_from = true\n")
        # The account file is found as the user's own, whoever calls.
        self.env = {"XDG_CONFIG_HOME": str(self.tmp), "HOME": str(self.tmp),
                    "PATH": f"{self.tmp / 'bin'}:{os.environ['PATH']}"}

    def call(self, args, stdin=b"", cwd=None):
        return run(args, stdin=stdin, env=self.env, cwd=cwd)


class Callers(SendmailTest):
    server_options = ("--reject", "nobody@example.net")

    def test_git_send_email_keeps_the_threading(self):
        repo = self.tmp / "repo"
        git_env = {"GIT_AUTHOR_NAME": "Ann Author", "GIT_AUTHOR_EMAIL": "ann@example.org",
                   "GIT_COMMITTER_NAME": "Ann Author", "GIT_COMMITTER_EMAIL": "ann@example.org"}
        self.env.update(git_env)
        self.assertEqual(self.call(["git", "init", "-q", str(repo)]).returncode, 0)
        for n in (1, 2):
            (repo / "file.txt").write_text(f"line {n}\n")
            self.call(["git", "add", "file.txt"], cwd=repo)
            self.assertEqual(self.call(["git", "commit", "-q", "-m", f"Change {n}"],
                                       cwd=repo).returncode, 0)
        self.call(["git", "format-patch", "-q", "--thread=shallow", "-2", "-o", "out",
                   "--to=bob@example.net"], cwd=repo)
        patches = sorted((repo / "out").glob("*.patch"))
        self.assertEqual(len(patches), 2)
        written = [email.message_from_bytes(p.read_bytes()) for p in patches]
        result = self.call(["git", "send-email", "--no-thread", "--confirm=never", "--quiet",
                            "--suppress-cc=all", f"--sendmail-cmd={self.sendmail}",
                            *map(str, patches)], cwd=repo)
        self.assertEqual(result.returncode, 0, result.stderr)
        stored = self.stored()
        self.assertEqual(len(stored), 2)
        for (envelope, parsed, _), mine in zip(stored, written):
            self.assertEqual(envelope["rcpt_tos"], ["bob@example.net"])
            self.assertEqual(parsed["Subject"], mine["Subject"])
            self.assertEqual(parsed["Message-ID"], mine["Message-ID"])
            self.assertEqual(parsed.get_payload(), mine.get_payload().replace("\n", "\r\n"))
        self.assertEqual(stored[1][1]["In-Reply-To"], written[0]["Message-ID"])
        self.assertEqual(stored[1][1]["References"], written[0]["Message-ID"])

    def test_php_mail_is_true_only_when_sent(self):
        path = f"{self.sendmail} -t -i"
        results = []
        for to in ("bob@example.net", "nobody@example.net"):
            script = (f'var_export(mail("{to}", "PHP subject", "Hello\\n.\\nafter the dot\\n",'
                      ' "From: web@example.org\\r\\nX-Extra: yes"));')
            results.append(self.call(["php", "-n", "-d", f"sendmail_path={path}", "-r", script]))
        self.assertEqual(results[0].stdout, b"true", results[0].stderr)
        # The server refuses that recipient: mail() hears of it.
        self.assertEqual(results[1].stdout, b"false", results[1].stderr)
        [(envelope, parsed, _)] = self.stored()
        self.assertEqual(envelope["mail_from"], "web@example.org")
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.net"])
        self.assertEqual(parsed["To"], "bob@example.net")
        self.assertEqual(parsed["Subject"], "PHP subject")
        self.assertEqual(parsed["X-Extra"], "yes")
        # PHP ends the message with a line end of its own.
        self.assertEqual(parsed.get_payload(), "Hello\r\n.\r\nafter the dot\r\n\r\n")

    def test_cron_line_with_an_alias_for_root(self):
        message = (b"From: root (Cron Daemon)\n"
                   b"To: root\n"
                   b"Subject: Cron <root@host> /usr/local/bin/backup\n"
                   b"MIME-Version: 1.0\n"
                   b"Content-Type: text/plain; charset=UTF-8\n"
                   b"Content-Transfer-Encoding: 8bit\n"
                   b"X-Cron-Env: <SHELL=/bin/sh>\n"
                   b"\n"
                   b"backup done: 3 files \xe2\x9c\x93\n")
        result = self.call([str(self.sendmail), "-FCronDaemon", "-i", "-B8BITMIME", "-oem",
                            "root"], stdin=message)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        [(envelope, parsed, stored)] = self.stored()
        # root has no domain: the account's from takes its place (rewrite_from).
        self.assertEqual(envelope["mail_from"], "machine@example.org")
        self.assertEqual(envelope["rcpt_tos"], ["admin@example.org"])
        self.assertIn("BODY=8BITMIME", envelope["mail_options"])
        self.assertEqual(parsed["From"], "root (Cron Daemon)")
        self.assertTrue(stored.endswith(b"backup done: 3 files \xe2\x9c\x93\r\n"))

    def test_s_nail_in_batch_mode(self):
        (self.tmp / ".mailrc").write_text("")
        result = self.call(["s-nail", "-n", "-#", "-Sv15-compat", f"-Smta={self.sendmail}",
                            "-Sfrom=Ann <ann@example.org>", "-s", "from s-nail",
                            "bob@example.net"], stdin=b"batch body\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        [(envelope, parsed, _)] = self.stored()
        self.assertEqual(envelope["mail_from"], "ann@example.org")
        self.assertEqual(envelope["rcpt_tos"], ["bob@example.net"])
        self.assertEqual(parsed["Subject"], "from s-nail")
        self.assertEqual(parsed.get_payload(), "batch body\r\n")


class Personality(SendmailTest):
    server_options = ("--reject", "nobody@example.net")

    def test_dot_lines_with_and_without_i(self):
        message = b"From: a@example.org\nSubject: dots\n\nbefore\n..two\n.\nafter\n"
        cases = [([], "before\r\n..two\r\n"),
                 (["-i"], "before\r\n..two\r\n.\r\nafter\r\n"),
                 (["-oi"], "before\r\n..two\r\n.\r\nafter\r\n")]
        for options, body in cases:
            with self.subTest(options):
                before = len(self.stored())
                result = self.call([QUILLO, "--sendmail", *options, "bob@example.net"],
                                   stdin=message)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, b"", b""))
                self.assertEqual(self.stored()[before][1].get_payload(), body)

    def test_the_file_and_account_of_the_command_line(self):
        other = self.tmp / "other.toml"
        other.write_text('[account.first]\nhost = "192.0.2.1"\n'
                         "[account.other]\n"
                         f'host = "127.0.0.1"\nport = {self.server.port}\n'
                         'from = "other@example.org"\ndomain = "other.example"\n')
        message = b"To: bob@example.net\nSubject: no sender here\n\nbody\n"
        cases = [([], "other@example.org"),       # the account's from, last of all
                 (["-f", "root"], "root@other.example")]  # a local name gets the domain
        for options, sender in cases:
            with self.subTest(options):
                before = len(self.stored())
                result = self.call([str(self.sendmail), "-C", str(other), "-a", "other", "-t",
                                    *options], stdin=message)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                envelope, parsed, _ = self.stored()[before]
                self.assertEqual(envelope["mail_from"], sender)
                self.assertEqual(envelope["rcpt_tos"], ["bob@example.net"])
                self.assertEqual(parsed["From"], sender if options else None)

    def test_exit_codes_and_reasons(self):
        good = b"From: a@example.org\nSubject: s\n\nbody\n"
        cases = [
            (["-bs"], good, 64, rb"-bs: this sendmail does not speak SMTP"),
            (["-bp"], good, 64, rb"-bp: no queue is configured"),
            (["-t"], b"From: a@example.org\nnot a header\n\n", 65, rb"Message line 2"),
            (["nobody@example.net"], good, 67, rb"550"),
            (["-a", "missing", "bob@example.net"], good, 78, rb"missing"),
        ]
        for options, message, code, reason in cases:
            with self.subTest(options):
                result = self.call([str(self.sendmail), *options], stdin=message)
                self.assertEqual((result.returncode, result.stdout), (code, b""))
                self.assertRegex(result.stderr, b"^sendmail: .*" + reason)
                self.assertEqual(result.stderr.count(b"\n"), 1)
        self.assertEqual(self.stored(), [])


if __name__ == "__main__":
    QUILLO = sys.argv.pop(1)
    interop_test.QUILLO = QUILLO
    unittest.main(verbosity=2)
