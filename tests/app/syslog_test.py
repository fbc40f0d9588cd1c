#!/usr/bin/python3
"""The --syslog line of the quillo binary, read from a datagram socket the
test owns: the binary runs in a private mount namespace whose /dev/log leads
there, so the machine's log sees nothing.

Run: syslog_test.py QUILLO_BINARY. Exits 77 (skipped) where no mount
namespace can be made (not root, or no unshare).
"""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER = ROOT / "scripts" / "smtp_server.py"
QUILLO = None  # set from the command line
PASSWORD = "pw-9313-secret"
# Facility mail (2) times 8, plus the severity: info 6, err 3.
MAIL_INFO = 2 * 8 + 6
MAIL_ERR = 2 * 8 + 3


def can_unshare():
    unshare = shutil.which("unshare")
    if os.geteuid() != 0 or unshare is None:
        return False
    return subprocess.run([unshare, "--mount", "mount", "-t", "tmpfs", "tmpfs", "/mnt"],
                          capture_output=True).returncode == 0


class Server:
    """The storing aiosmtpd server of scripts/smtp_server.py."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory(prefix="quillo-syslog-")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(SERVER), "--store", self.dir.name + "/store", "--stdin-stop",
             *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("server did not start")
        self.host = f"127.0.0.1:{int(line.split()[1])}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()
        self.dir.cleanup()


class SyslogLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quillo-log-")
        self.socket_path = self.dir.name + "/log"
        self.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.log.bind(self.socket_path)
        self.log.settimeout(10)
        self.body = pathlib.Path(self.dir.name) / "body.txt"
        self.body.write_bytes(b"the body\n")

    def tearDown(self):
        self.log.close()
        self.dir.cleanup()

    def run_quillo(self, *args, environment=None):
        # /dev as a fresh tmpfs in the namespace, its log a link to our socket.
        script = 'mount -t tmpfs tmpfs /dev && ln -s "$1" /dev/log && shift && exec "$@"'
        return subprocess.run(
            ["unshare", "--mount", "/bin/sh", "-c", script, "sh", self.socket_path, QUILLO,
             "--syslog", "--timeout", "10", *args],
            capture_output=True, timeout=60, env={**os.environ, **(environment or {})})

    def received(self):
        datagram = self.log.recv(65536).decode()
        match = re.fullmatch(r"<(\d+)>.*?quillo\[\d+\]: (.*)", datagram.rstrip("\n"))
        self.assertIsNotNone(match, datagram)
        return int(match.group(1)), match.group(2)

    def test_a_send_logs_one_info_line(self):
        server = Server("--user", "demo", "--password", PASSWORD)
        try:
            run = self.run_quillo("--user", "demo", "a@x.test", "b@x.test, c@x.test",
                                  str(self.body), server.host, "s",
                                  environment={"QUILLO_PASSWORD": PASSWORD})
        finally:
            server.stop()
        self.assertEqual(run.returncode, 0, run.stderr)
        priority, line = self.received()
        self.assertEqual(priority, MAIL_INFO)
        self.assertRegex(line, rf"^host={re.escape(server.host.split(':')[0])} tls=off auth=on "
                               r"from=a@x\.test recipients=b@x\.test,c@x\.test mailsize=\d+ "
                               r"smtpstatus=2\d\d smtpmsg='2\d\d .*' exitcode=0$")
        self.assertNotIn(PASSWORD, line)
        self.assertNotIn("demo", line)

    def test_a_failure_logs_one_error_line(self):
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.close()
        run = self.run_quillo("--exit-codes", "sysexits", "a@x.test", "b@x.test", str(self.body),
                              f"127.0.0.1:{port}", "s")
        self.assertEqual(run.returncode, 75, run.stderr)
        priority, line = self.received()
        self.assertEqual(priority, MAIL_ERR)
        self.assertEqual(line, f"host=127.0.0.1 tls=off auth=off from=a@x.test "
                               f"recipients=b@x.test mailsize=0 errormsg='temporary failure: "
                               f"cannot connect to 127.0.0.1 port {port}: Connection refused' "
                               f"exitcode=75")


def main():
    global QUILLO
    QUILLO = sys.argv.pop(1)
    if not can_unshare():
        print("skipped: needs root and unshare to give the program a /dev/log of the test's own")
        sys.exit(77)
    unittest.main()


if __name__ == "__main__":
    main()
