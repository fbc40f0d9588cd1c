#!/usr/bin/python3
"""The --json result of the quillo binary, read with Python's json module and
checked against docs/result.schema.json, for a send and each kind of failure.

Run: result_json_test.py QUILLO_BINARY.
"""

import json
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import jsonschema

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER = ROOT / "scripts" / "smtp_server.py"
SCHEMA = json.loads((ROOT / "docs" / "result.schema.json").read_text())
CERTIFICATES = ROOT / "tests" / "support" / "make_test_certificates.sh"
QUILLO = None  # set from the command line
PASSWORD = "pw-4471-secret"


class Server:
    """The storing aiosmtpd server of scripts/smtp_server.py."""

    def __init__(self, *options):
        self.dir = tempfile.TemporaryDirectory(prefix="quillo-json-")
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


class ClosingAfterData:
    """Takes a message and closes the connection instead of answering its end;
    or, given rcpt_reply, answers RCPT with it."""

    def __init__(self, rcpt_reply=None):
        self.rcpt_reply = rcpt_reply
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.host = f"127.0.0.1:{self.listener.getsockname()[1]}"
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection, connection.makefile("rwb") as stream:
            stream.write(b"220 ready\r\n")
            stream.flush()
            in_data = False
            for line in stream:
                if in_data:
                    if line == b".\r\n":
                        return
                    continue
                answer = b"354 go\r\n" if line.startswith(b"DATA") else b"250 ok\r\n"
                if self.rcpt_reply and line.startswith(b"RCPT"):
                    answer = self.rcpt_reply
                in_data = line.startswith(b"DATA")
                stream.write(answer)
                stream.flush()

    def stop(self):
        self.thread.join(timeout=10)
        self.listener.close()


def run_quillo(*args):
    with tempfile.NamedTemporaryFile(suffix=".txt") as body:
        body.write(b"the body\n")
        body.flush()
        full = [a if a != "{body}" else body.name for a in args]
        return subprocess.run([QUILLO, "--json", "--timeout", "10", *full],
                              capture_output=True, timeout=60)


class JsonResult(unittest.TestCase):
    def result(self, run, exit_code, outcome, failure_class):
        lines = run.stdout.decode().splitlines()
        self.assertEqual(len(lines), 1, run.stdout)
        result = json.loads(lines[0])
        jsonschema.validate(result, SCHEMA)
        self.assertEqual(run.returncode, exit_code, run.stderr)
        self.assertEqual(result["exit_code"], exit_code)
        self.assertEqual(result["outcome"], outcome)
        self.assertEqual(result["class"], failure_class)
        self.assertNotIn(b"error: ", run.stdout)
        self.assertNotIn(PASSWORD.encode(), run.stdout + run.stderr)
        return result

    def test_a_send_with_authentication(self):
        server = Server("--user", "demo", "--password", PASSWORD)
        try:
            run = run_quillo("--user", "demo", "--password-command", f"echo {PASSWORD}",
                             "a@x.test", "b@x.test, c@x.test", "{body}", server.host, "s")
        finally:
            server.stop()
        result = self.result(run, 0, "sent", "none")
        self.assertIsNone(result["reason"])
        self.assertEqual(result["phase"], "sent")
        self.assertRegex(result["message_id"], r"^<.+@x\.test>$")
        self.assertEqual([(r["address"], r["accepted"], r["code"]) for r in result["recipients"]],
                         [("b@x.test", True, 250), ("c@x.test", True, 250)])
        commands = [r["command"] for r in result["replies"]]
        self.assertEqual(commands[0], "")  # the greeting
        self.assertIn(".", commands)
        for command in commands:
            if command.upper().startswith("AUTH"):
                self.assertIn(command.upper(), ("AUTH LOGIN", "AUTH PLAIN"))
        self.assertIsNotNone(result["timings_ms"]["connect"])
        self.assertIsNotNone(result["timings_ms"]["authentication"])
        self.assertIsNotNone(result["timings_ms"]["transaction"])
        self.assertGreater(result["bytes_sent"], 0)
        self.assertEqual(result["retries"], 0)
        self.assertIsNone(result["tls"])

    def test_a_send_over_starttls_names_the_session(self):
        with tempfile.TemporaryDirectory(prefix="quillo-json-certs-") as certs:
            subprocess.run(["/bin/sh", str(CERTIFICATES), certs], check=True,
                           capture_output=True)
            server = Server("--starttls", "--cert", certs + "/server.pem",
                            "--key", certs + "/server.key")
            try:
                run = run_quillo("--starttls", "--ca-file", certs + "/ca.pem",
                                 "a@x.test", "b@x.test", "{body}", server.host, "s")
            finally:
                server.stop()
        result = self.result(run, 0, "sent", "none")
        self.assertRegex(result["tls"]["version"], r"^TLSv1\.[23]$")
        self.assertNotEqual(result["tls"]["cipher"], "")
        self.assertEqual(len(result["tls"]["certificate_sha256"].replace(":", "")), 64)
        self.assertIsNotNone(result["timings_ms"]["tls"])

    def test_server_text_is_escaped_and_kept_valid(self):
        server = ClosingAfterData(b"550 5.1.1 bad \x1b[31mred\x1b[0m \xff\xfe end\r\n")
        try:
            run = run_quillo("a@x.test", "b@x.test", "{body}", server.host, "s")
        finally:
            server.stop()
        result = self.result(run, 2, "failed", "recipient")
        [recipient] = result["recipients"]
        self.assertEqual(recipient["enhanced_code"], "5.1.1")
        self.assertFalse(recipient["accepted"])
        self.assertEqual(recipient["text"], "5.1.1 bad \x1b[31mred\x1b[0m \ufffd\ufffd end")
        self.assertIn(b"\\u001b", run.stdout, "a control character is escaped")

    def test_each_kind_of_failure(self):
        with tempfile.TemporaryDirectory() as empty:
            refused_port = socket.create_server(("127.0.0.1", 0))
            closed = f"127.0.0.1:{refused_port.getsockname()[1]}"
            refused_port.close()
            cases = [
                ("connection refused", None, [], 1, 75, "temporary", "connecting"),
                ("usage", None, ["--retry", "0"], 1, 64, "local", "preparing"),
                ("missing body", None, ["--body-missing"], 1, 78, "local", "preparing"),
                ("rejected recipient", ("--reject", "b@x.test"), [], 2, 67, "recipient",
                 "in session"),
                ("wrong password", ("--user", "demo", "--password", "right"),
                 ["--user", "demo", "--password-command", f"echo {PASSWORD}"], 3, 77,
                 "credentials", "in session"),
                ("message too large", ("--size-limit", "100"), [], 2, 65, "message",
                 "in session"),
                ("closed after the end of data", "closing", [], 2, 75, "unknown outcome",
                 "in session"),
            ]
            for name, server_options, options, code, sysexit, failure_class, phase in cases:
                for scheme, expected in (("default", code), ("sysexits", sysexit)):
                    with self.subTest(name, scheme=scheme):
                        server = None
                        host = closed
                        if server_options == "closing":
                            server = ClosingAfterData()
                            host = server.host
                        elif server_options:
                            server = Server(*server_options)
                            host = server.host
                        body = "{body}"
                        given = options
                        if "--body-missing" in options:
                            given = []
                            body = empty + "/missing.txt"
                        try:
                            run = run_quillo("--exit-codes", scheme, *given, "a@x.test",
                                             "b@x.test", body, host, "s")
                        finally:
                            if server:
                                server.stop()
                        result = self.result(run, expected, "failed", failure_class)
                        self.assertEqual(result["phase"], phase)
                        stderr = run.stderr.decode()
                        self.assertTrue(result["reason"].startswith(
                            "unknown outcome: " if failure_class == "unknown outcome"
                            else failure_class + " failure: "), result["reason"])
                        self.assertIn("quillo: " + result["reason"] + "\n", stderr)


def main():
    global QUILLO
    QUILLO = sys.argv.pop(1)
    unittest.main()


if __name__ == "__main__":
    main()
