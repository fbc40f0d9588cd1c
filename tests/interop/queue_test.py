#!/usr/bin/python3
"""The queue against a real SMTP server (aiosmtpd) on a loopback port.

Run: queue_test.py QUILLO_BINARY. The server of scripts/smtp_server.py
answers MAIL with 421 until a flag file exists (--refuse-until), and can
hold its answer to the end of data until another file exists
(--hold-reply), so that a test kills quillo between the server's taking the
message and the removal from the queue. No test waits for a backoff.
"""

import email
import email.policy
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import interop_test  # noqa: E402  (the storing server)
import jsonschema  # noqa: E402

QUILLO = None  # set from the command line
WAIT = 20  # seconds: the most a test waits for the server to store a message


def run(*args, wait=True, config=None, stdin=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LC_", "LANG", "QUILLO_", "XDG_CONFIG_HOME"))}
    env.update(LC_ALL="C.UTF-8", QUILLO_TIMEOUT="20")
    # No configuration file of this machine's user; only the test's own.
    env["HOME"] = "/nonexistent"
    if config:
        env["QUILLO_CONFIG"] = str(config)
    # Text mode reads "error: N" CR LF as "error: N" LF.
    process = subprocess.Popen([QUILLO, *args], env=env,
                               stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if not wait:
        return process
    out, err = process.communicate(stdin, timeout=60)
    return process.returncode, out, err


class QueueTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quillo-queue-")
        self.addCleanup(self.tmp.cleanup)
        work = pathlib.Path(self.tmp.name)
        self.queue = work / "queue"
        self.flag = work / "recovered"
        self.release = work / "release"
        self.body = work / "body.txt"
        self.body.write_text("a line\n")

    def start_server(self, *options):
        self.server = interop_test.Server("--refuse-until", str(self.flag), *options)
        self.addCleanup(self.server.stop)

    def send(self, to="bob@example.test", subject="queued"):
        return run("--queue", str(self.queue), "alice@example.test", to, str(self.body),
                   self.server.host, subject)

    def queued(self):
        return sorted(p.name for p in self.queue.iterdir() if p.is_file() and "." not in p.name)

    def message_ids(self):
        return [msg["Message-ID"] for _, msg, _ in self.server.messages()]

    def enqueue(self, to="bob@example.test"):
        code, out, err = self.send(to)
        self.assertEqual((code, out), (0, ""), err)
        return err

    def test_queued_while_refused_then_sent_once_as_first_written(self):
        self.start_server("--reject", "nobody@example.test")
        err = self.enqueue()
        [entry] = self.queued()
        self.assertRegex(err, f"^quillo: warning: queued as {re.escape(str(self.queue))}/{entry} "
                              r"\(temporary failure: MAIL FROM:<alice@example.test> SIZE=\d+ rejected: 421 4.7.0 "
                              r"Try again later\)\n$")
        self.enqueue("nobody@example.test")
        stored_id = email.message_from_bytes(
            (self.queue / entry).read_bytes().split(b"\n\n", 1)[1])["Message-ID"]

        code, out, err = run("--queue-list", str(self.queue))
        self.assertEqual((code, err), (0, ""))
        lines = [line.split("\t") for line in out.splitlines()]
        self.assertEqual([(f[0], f[2], f[3]) for f in lines],
                         [(entry, "alice@example.test", "bob@example.test"),
                          (self.queued()[1], "alice@example.test", "nobody@example.test")])
        self.assertIn("421 4.7.0 Try again later", lines[0][4])

        # Still refusing: everything stays, nothing arrives, the run fails.
        code, out, err = run("--queue-run", str(self.queue))
        self.assertEqual((code, out), (2, "error: 2\n"), err)
        self.assertEqual(len(self.queued()), 2)
        self.assertEqual(self.server.messages(), [])

        self.flag.touch()
        code, out, err = run("--queue", str(self.queue), "--queue-run")
        self.assertEqual((code, out), (2, "error: 2\n"))
        # The refused recipient's message goes to failed/ with the reason.
        [failed] = [p for p in (self.queue / "failed").iterdir() if "." not in p.name]
        self.assertIn("550", (self.queue / "failed" / (failed.name + ".reason")).read_text())
        self.assertIn(f"moved to {self.queue}/failed/{failed.name}", err)
        self.assertEqual(self.queued(), [])
        # The message as it was first written: its Message-ID, not a new one.
        self.assertEqual(self.message_ids(), [stored_id])

        self.assertEqual(run("--queue-run", str(self.queue)), (0, "", ""))
        self.assertEqual(len(self.server.messages()), 1)

    def test_json_result_names_the_queued_message(self):
        self.start_server()
        code, out, err = run("--json", "--queue", str(self.queue), "alice@example.test",
                             "bob@example.test", str(self.body), self.server.host, "queued")
        self.assertEqual(code, 0, err)
        result = json.loads(out)
        schema = json.loads((interop_test.ROOT / "docs" / "result.schema.json").read_text())
        jsonschema.validate(result, schema)
        [entry] = self.queued()
        self.assertEqual((result["outcome"], result["queued_as"]),
                         ("queued", f"{self.queue}/{entry}"))

    def test_killed_between_the_servers_reply_and_the_removal(self):
        self.start_server("--hold-reply", str(self.release))
        self.enqueue()
        self.flag.touch()
        first = run("--queue-run", str(self.queue), wait=False)
        try:
            deadline = time.monotonic() + WAIT
            while not self.server.messages() and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(len(self.server.messages()), 1)
            first.send_signal(signal.SIGKILL)
            first.communicate(timeout=60)
        finally:
            if first.poll() is None:
                first.kill()
                first.communicate()
        self.release.touch()
        # Not lost: the entry is still there, and the dead run's lock is gone.
        self.assertEqual(len(self.queued()), 1)
        self.assertEqual(run("--queue-run", str(self.queue)), (0, "", ""))
        self.assertEqual(self.queued(), [])
        ids = self.message_ids()
        self.assertEqual(len(ids), 2)
        self.assertEqual(ids[0], ids[1])

    def test_concurrent_runs_send_each_message_once(self):
        self.start_server()
        for n in range(6):
            self.enqueue(f"r{n}@example.test")
        self.flag.touch()
        runs = [run("--queue-run", str(self.queue), wait=False) for _ in range(3)]
        for process in runs:
            out, err = process.communicate(timeout=60)
            self.assertEqual((process.returncode, out), (0, ""), err)
        self.assertEqual(self.queued(), [])
        recipients = sorted(envelope["rcpt_tos"][0] for envelope, _, _ in self.server.messages())
        self.assertEqual(recipients, [f"r{n}@example.test" for n in range(6)])

    def test_an_account_queues_and_its_server_of_the_run_sends(self):
        self.start_server()
        later = interop_test.Server()
        self.addCleanup(later.stop)
        config = pathlib.Path(self.tmp.name) / "config.toml"
        account = '[account.work]\nhost = "127.0.0.1"\nport = {}\nqueue = "{}"\n'
        config.write_text(account.format(self.server.port, self.queue))
        code, out, err = run("-a", "work", "--from", "alice@example.test", "--to",
                             "bob@example.test", "--subject", "via work", "--body",
                             str(self.body), config=config)
        self.assertEqual((code, out), (0, ""), err)
        self.assertIn("queued as", err)
        # The account now names another server: the run takes the file as it is.
        config.write_text(account.format(later.port, self.queue))
        self.assertEqual(run("--queue-run", "-a", "work", config=config), (0, "", ""))
        self.assertEqual(self.queued(), [])
        self.assertEqual(self.server.messages(), [])
        [(envelope, msg, _)] = later.messages()
        self.assertEqual((envelope["rcpt_tos"], msg["Subject"]), (["bob@example.test"], "via work"))

    def test_sendmail_callers_lose_nothing_while_the_server_refuses(self):
        # A cron job's mail through the sendmail personality with a queue:
        # kept while the server is down, each message delivered once after.
        self.start_server()
        config = pathlib.Path(self.tmp.name) / "config.toml"
        config.write_text(f'default_account = "relay"\n[defaults]\nqueue = "{self.queue}"\n'
                          f'[account.relay]\nhost = "127.0.0.1"\nport = {self.server.port}\n')
        for n in range(3):
            message = f"From: cron@example.test\nSubject: job {n}\n\noutput {n}\n"
            code, out, err = run("--sendmail", "-FCronDaemon", "-i", "-oem", "root@example.test",
                                 config=config, stdin=message)
            self.assertEqual((code, out), (0, ""), err)
            self.assertIn("queued as", err)
        code, out, err = run("--sendmail", "-bp", config=config)
        self.assertEqual((code, len(out.splitlines())), (0, 3), err)
        self.flag.touch()
        self.assertEqual(run("--sendmail", "-q", config=config), (0, "", ""))
        self.assertEqual(run("--sendmail", "-q", config=config), (0, "", ""))
        self.assertEqual(self.queued(), [])
        subjects = sorted(msg["Subject"] for _, msg, _ in self.server.messages())
        self.assertEqual(subjects, ["job 0", "job 1", "job 2"])

    def test_expired_entry_goes_to_failed_unsent(self):
        self.start_server()
        self.enqueue()
        [entry] = self.queued()
        path = self.queue / entry
        head, message = path.read_bytes().split(b"\n\n", 1)
        six_days = int((time.time() - 6 * 86400) * 1_000_000)
        lines = [b"created %d" % six_days if line.startswith(b"created ") else line
                 for line in head.split(b"\n")]
        path.write_bytes(b"\n".join(lines) + b"\n\n" + message)
        self.flag.touch()
        code, out, err = run("--queue-run", str(self.queue))
        self.assertEqual((code, out), (2, "error: 2\n"))
        self.assertEqual(self.queued(), [])
        self.assertEqual(self.server.messages(), [])
        reason = (self.queue / "failed" / (entry + ".reason")).read_text()
        self.assertTrue(reason.startswith("permanent failure: expired after 5 days in the queue; "
                                          "the last attempt: temporary failure: MAIL FROM:"
                                          "<alice@example.test>"), reason)


if __name__ == "__main__":
    QUILLO = sys.argv.pop(1)
    unittest.main()
