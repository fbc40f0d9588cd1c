#!/usr/bin/python3
"""quillo against Debian's Postfix, started on a loopback port for the test.

Run: postfix_test.py QUILLO_BINARY (as root: Postfix's master starts as root
and runs its daemons as the postfix user). The instance has its own
configuration and queue under a temporary folder, offers PIPELINING and
CHUNKING, refuses one recipient and takes at most three per message. It runs
no queue manager, so an accepted message stays in the incoming queue, where
the test reads it with postcat. Exits 77 (skipped) when Postfix is missing or
the test is not root.
"""

import os
import pathlib
import pwd
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

QUILLO = None  # set from the command line
POSTFIX = "/usr/sbin/postfix"
SKIPPED = 77

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
mail_owner = postfix
setgid_group = postdrop
maillog_file = /dev/stdout
myhostname = mx.quillo.test
mydomain = quillo.test
mydestination =
local_recipient_maps =
relay_domains =
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
smtpd_recipient_restrictions = check_recipient_access texthash:{root}/conf/recipients,
    permit_mynetworks, reject
smtpd_recipient_limit = 3
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
"""

# Only what a message needs to reach the incoming queue: no queue manager.
MASTER_CF = """\
127.0.0.1:{port} inet n - n - - smtpd
cleanup unix n - n - 0 cleanup
rewrite unix - - n - - trivial-rewrite
anvil unix - - n - 1 anvil
postlog unix-dgram n - n - 1 postlogd
"""

REFUSED = "nobody@example.test"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Postfix:
    """One Postfix instance, started and stopped by the test class."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quillo-postfix-")
        root = pathlib.Path(self.dir.name)
        self.root = root
        self.conf = root / "conf"
        self.queue = root / "queue"
        self.port = free_port()
        self.conf.mkdir()
        (self.conf / "main.cf").write_text(MAIN_CF.format(root=root))
        (self.conf / "master.cf").write_text(MASTER_CF.format(port=self.port))
        (self.conf / "recipients").write_text(f"{REFUSED} 550 5.1.1 no such user\n")
        postfix = pwd.getpwnam("postfix")
        os.chmod(root, 0o755)
        (root / "data").mkdir()
        os.chown(root / "data", postfix.pw_uid, postfix.pw_gid)
        self.queue.mkdir(mode=0o755)
        for name in ("active", "bounce", "corrupt", "defer", "deferred", "flush", "hold",
                     "incoming", "private", "saved", "trace", "maildrop", "public"):
            path = self.queue / name
            path.mkdir(mode=0o700)
            os.chown(path, postfix.pw_uid, postfix.pw_gid)
        (self.queue / "pid").mkdir(mode=0o755)
        # The log (maillog_file is standard output) goes to a file, not to a
        # pipe the test would have to drain.
        self.log = open(root / "start.log", "wb")
        self.process = subprocess.Popen([POSTFIX, "-c", str(self.conf), "start-fg"],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("Postfix did not start: " + self.logs())
                time.sleep(0.1)

    def logs(self):
        texts = []
        for name in ("start.log", "maillog"):
            path = self.root / name
            if path.exists():
                texts.append(path.read_text(errors="replace"))
        return "\n".join(texts)

    def master_running(self, pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def stop(self):
        # The master runs on as a daemon of its own: stop it through its pid file.
        pid_file = self.queue / "pid" / "master.pid"
        master = int(pid_file.read_text().split()[0]) if pid_file.exists() else None
        subprocess.run([POSTFIX, "-c", str(self.conf), "stop"], capture_output=True, timeout=30)
        deadline = time.monotonic() + 20
        while master and self.master_running(master) and time.monotonic() < deadline:
            time.sleep(0.1)
        if master and self.master_running(master):
            os.kill(master, 9)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        self.dir.cleanup()

    def queued(self):
        """The files of the incoming queue: (path, whether cleanup finished it)."""
        return [(p, bool(p.stat().st_mode & stat.S_IXUSR))
                for p in (self.queue / "incoming").rglob("*") if p.is_file()]

    def settled_queue(self):
        """The finished queue files, once no unfinished one is left (at most 5 s)."""
        deadline = time.monotonic() + 5
        while True:
            files = self.queued()
            if all(done for _, done in files) or time.monotonic() > deadline:
                return [path for path, done in files if done]
            time.sleep(0.05)

    def recipients(self, path):
        out = subprocess.run(["postcat", "-c", str(self.conf), "-e", str(path)],
                             capture_output=True, text=True, timeout=30, check=True).stdout
        return [line.split(":", 1)[1].strip() for line in out.splitlines()
                if line.startswith("recipient:")]

    def clear(self):
        for path, _ in self.queued():
            path.unlink()


class PostfixTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Postfix()
        cls.tmp = tempfile.TemporaryDirectory(prefix="quillo-postfix-body-")
        cls.body = pathlib.Path(cls.tmp.name) / "body.txt"
        cls.body.write_bytes(b"RCPT TO:<nobody@example.test>\nsecond line\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def tearDown(self):
        self.server.clear()

    def send(self, recipients, *options):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "LANG"))}
        env["LC_ALL"] = "C.UTF-8"
        env["QUILLO_TIMEOUT"] = "20"
        return subprocess.run(
            [QUILLO, *options, "alice@example.org", recipients, str(self.body),
             f"127.0.0.1:{self.server.port}", "s"],
            env=env, capture_output=True, timeout=60)

    def test_chunking_is_offered(self):
        result = self.send("bob@example.test", "-v")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"S: 250-PIPELINING\n", result.stderr)
        self.assertIn(b"S: 250 CHUNKING\n", result.stderr)
        self.assertIn(b" LAST\n", result.stderr)
        [queued] = self.server.settled_queue()
        self.assertEqual(self.server.recipients(queued), ["bob@example.test"])

    def test_a_refused_recipient_stores_nothing(self):
        result = self.send(f"bob@example.test, {REFUSED}")
        self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
        self.assertTrue(result.stderr.startswith(
            b"quillo: recipient failure: RCPT TO:<nobody@example.test> rejected: 550 5.1.1 "),
            result.stderr)
        self.assertEqual(self.server.settled_queue(), [])

    def test_allow_partial_stores_it_for_the_recipient_taken(self):
        result = self.send(f"bob@example.test, {REFUSED}", "--allow-partial")
        self.assertEqual((result.returncode, result.stdout), (0, b""), result.stderr)
        self.assertTrue(result.stderr.startswith(
            b"quillo: warning: RCPT TO:<nobody@example.test> refused: 550 5.1.1 "),
            result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1)
        [queued] = self.server.settled_queue()
        self.assertEqual(self.server.recipients(queued), ["bob@example.test"])

    def test_past_the_recipient_limit_stores_nothing(self):
        result = self.send("a@example.test, b@example.test, c@example.test, d@example.test")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.startswith(
            b"quillo: temporary failure: RCPT TO:<d@example.test> rejected: 452 4.5.3 "),
            result.stderr)
        self.assertEqual(self.server.settled_queue(), [])

    def test_past_the_recipient_limit_allow_partial_stores_it_for_the_first(self):
        result = self.send("a@example.test, b@example.test, c@example.test, d@example.test",
                           "--allow-partial")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stderr.startswith(
            b"quillo: warning: RCPT TO:<d@example.test> refused: 452 4.5.3 "), result.stderr)
        [queued] = self.server.settled_queue()
        self.assertEqual(self.server.recipients(queued),
                         ["a@example.test", "b@example.test", "c@example.test"])


def main():
    global QUILLO
    QUILLO = sys.argv.pop(1)
    if os.geteuid() != 0 or not os.path.exists(POSTFIX) or not shutil.which("postcat"):
        print("skipped: needs root and Debian's postfix")
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
