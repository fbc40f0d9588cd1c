#!/usr/bin/python3
"""The password prompt of --user without a password, on a pseudo-terminal.

Run: password_prompt_test.py QUILLO_BINARY. quillo runs in a session of its
own whose controlling terminal and standard input are a new pseudo-terminal;
standard output and standard error are pipes. The test types at the prompt
as a person would, and the storing server of scripts/smtp_server.py (through
the fixture of interop_test.py) checks the password that AUTH PLAIN carries.
"""

import fcntl
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import interop_test
from interop_test import Server, body_file, run_quillo

USER = "prompt-user"
PASSWORD = "Typed-s3cret!42"
# Only bounds a hang: a prompt that never shows fails the test.
HANG_LIMIT = 30


def quillo_environment():
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LC_", "LANG", "QUILLO_"))}
    env.update(LC_ALL="C.UTF-8", QUILLO_TIMEOUT="20")
    return env


class Terminal:
    """quillo on a pseudo-terminal of its own; the test holds both ends."""

    def __init__(self, args):
        self.controller, self.terminal = pty.openpty()
        self.shown = b""
        self.process = subprocess.Popen(
            [interop_test.QUILLO, *args], stdin=self.terminal, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=quillo_environment(), start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def read_until(self, text):
        end = time.monotonic() + HANG_LIMIT
        while text not in self.shown:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.controller], [], [], left)[0]:
                raise AssertionError(f"no {text!r} on the terminal; it shows {self.shown!r}")
            self.shown += os.read(self.controller, 4096)

    def echoes(self):
        return bool(termios.tcgetattr(self.terminal)[3] & termios.ECHO)

    def type(self, data):
        os.write(self.controller, data)

    def finish(self):
        """(exit code, standard output, standard error) once quillo has ended."""
        out, err = self.process.communicate(timeout=HANG_LIMIT)
        while select.select([self.controller], [], [], 0)[0]:
            self.shown += os.read(self.controller, 4096)
        return self.process.returncode, out, err

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        os.close(self.controller)
        os.close(self.terminal)


class PasswordPrompt(unittest.TestCase):
    def setUp(self):
        self.server = Server("--user", USER, "--password", PASSWORD)
        self.addCleanup(self.server.stop)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.prompt = f"Password for {USER} at 127.0.0.1: ".encode()

    def send_args(self):
        return ["--user", USER, "--auth", "plain", "a@x.test", "b@x.test",
                body_file(self.tmp.name, b"x\n"), self.server.host, "s"]

    def account_file(self):
        """A configuration file whose account p names the user and no secret."""
        path = os.path.join(self.tmp.name, "config.toml")
        with open(path, "w") as f:
            f.write(f'[account.p]\nuser = "{USER}"\n')
        os.chmod(path, 0o600)
        return path

    def on_terminal(self, args, typed):
        terminal = Terminal(args)
        self.addCleanup(terminal.close)
        terminal.read_until(self.prompt)
        self.assertFalse(terminal.echoes(), "echo is on at the prompt")
        terminal.type(typed)
        code, out, err = terminal.finish()
        for output in (terminal.shown, out, err):
            self.assertNotIn(PASSWORD.encode(), output)
        return code, out, err, terminal

    def test_typed_answers(self):
        # (name, arguments, typed, exit code, standard output, standard error)
        rows = [
            ("the password reaches the server", self.send_args(), PASSWORD.encode() + b"\n",
             0, b"", b""),
            ("--check logs in with it", ["--check", "--user", USER, "--auth", "plain",
                                          self.server.host], PASSWORD.encode() + b"\n",
             0, f"Login:       accepted for {USER} (PLAIN)\n".encode(), b""),
            ("for an account's user", ["--config", self.account_file(), "-a", "p",
                                        *self.send_args()[2:]], PASSWORD.encode() + b"\n",
             0, b"", b""),
            ("nothing typed", self.send_args(), b"\n", 1, b"error: 1\r\n",
             b"quillo: local failure: no password was typed at the prompt; type one, or give it with "
             b"QUILLO_PASSWORD, --password-file or --password-command\n"),
            ("a wrong one", self.send_args(), b"not-the-password\n", 3, b"error: 3\r\n",
             None),
        ]
        for name, args, typed, code, out, err in rows:
            with self.subTest(name):
                before = len(self.server.messages())
                result = self.on_terminal(args, typed)
                self.assertEqual(result[0], code, result[2])
                if args[0] == "--check":
                    self.assertIn(out, result[1])
                else:
                    self.assertEqual(result[1], out)
                if err is not None:
                    self.assertEqual(result[2], err)
                self.assertTrue(result[3].echoes())
                stored = self.server.messages()[before:]
                self.assertEqual(len(stored), 1 if code == 0 and args[0] != "--check" else 0)
                for envelope, _, _ in stored:
                    self.assertTrue(envelope["authenticated"])

    def test_an_interrupt_at_the_prompt_gives_the_echo_back(self):
        terminal = Terminal(self.send_args())
        self.addCleanup(terminal.close)
        terminal.read_until(self.prompt)
        self.assertFalse(terminal.echoes())
        terminal.type(b"half-typ\x03")  # ^C: SIGINT to quillo
        code, out, err = terminal.finish()
        self.assertEqual((code, out, err), (-signal.SIGINT, b"", b""))
        self.assertTrue(terminal.echoes())
        self.assertNotIn(b"half-typ", terminal.shown)
        self.assertEqual(self.server.messages(), [])

    def test_a_stop_at_the_prompt_asks_again(self):
        # ^Z: the terminal is put back before the process stops (here the
        # kernel lets a group without a parent in the session go on at
        # once), and the question comes again with echo off.
        terminal = Terminal(self.send_args())
        self.addCleanup(terminal.close)
        terminal.read_until(self.prompt)
        terminal.type(b"half-typ\x1a")
        terminal.read_until(self.prompt + b"\r\n" + self.prompt)
        self.assertFalse(terminal.echoes())
        terminal.type(PASSWORD.encode() + b"\n")
        code, out, err = terminal.finish()
        self.assertEqual((code, out, err), (0, b"", b""))
        self.assertNotIn(b"half-typ", terminal.shown)
        self.assertNotIn(PASSWORD.encode(), terminal.shown)
        [(envelope, _, _)] = self.server.messages()
        self.assertTrue(envelope["authenticated"])

    def test_without_a_terminal_the_password_is_still_required(self):
        result = run_quillo(*self.send_args(), stdin=b"")
        self.assertEqual((result.returncode, result.stdout), (1, b"error: 1\r\n"))
        self.assertEqual(result.stderr,
                         b"quillo: local failure: --user needs a password (QUILLO_PASSWORD, --password-file or "
                         b"--password-command) or an OAuth token (QUILLO_OAUTH2_TOKEN, "
                         b"--oauth2-token-file or --oauth2-token-command)\n")


if __name__ == "__main__":
    interop_test.QUILLO = sys.argv.pop(1)
    unittest.main(verbosity=2)
