#!/usr/bin/python3
"""What arrives: quillo's messages read back with Python's email package.

Run: message_format_test.py QUILLO_BINARY. One table of inputs is sent to the
storing aiosmtpd server (with and without 8BITMIME) and to a scripted peer
that keeps the bytes of the wire; every message must parse without defects
and give back the file's text.
"""

import email
import email.policy
import pathlib
import re
import socket
import sys
import tempfile
import threading
import unittest

import interop_test
from interop_test import Server, decoded, run_quillo

GRUESSE = "Grüße aus Köln\nZweite Zeile, ein Schneemann ☃\n.ein Punkt vorn\n"


class ScriptedPeer:
    """Answers one session with fixed replies and keeps every byte it gets."""

    def __init__(self, offer_8bitmime):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.ehlo = [b"250-peer", b"250-8BITMIME", b"250 SMTPUTF8"] if offer_8bitmime else [
            b"250-peer", b"250 PIPELINING"]
        self.received = b""
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def serve(self):
        self.listener.settimeout(30)
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.settimeout(30)
            reader = connection.makefile("rb")

            def reply(*lines):
                connection.sendall(b"".join(line + b"\r\n" for line in lines))

            reply(b"220 peer ready")
            for line in reader:
                self.received += line
                verb = line[:4].upper()
                if verb == b"EHLO":
                    reply(*self.ehlo)
                elif verb == b"DATA":
                    reply(b"354 go ahead")
                    for data in reader:
                        self.received += data
                        if data == b".\r\n":
                            break
                    reply(b"250 queued")
                elif verb == b"QUIT":
                    reply(b"221 bye")
                    break
                else:
                    reply(b"250 ok")

    def stop(self):
        self.listener.close()
        self.thread.join(timeout=30)

    def message(self):
        """The MAIL FROM line and the message as the server would store it."""
        mail_from = re.search(rb"^MAIL FROM:[^\r\n]*", self.received, re.M).group(0).decode()
        data = self.received.split(b"DATA\r\n", 1)[1].split(b"\r\n.\r\n", 1)[0] + b"\r\n"
        # Un-stuff as a server does.
        lines = [line[1:] if line.startswith(b".") else line for line in data.split(b"\r\n")]
        return mail_from, b"\r\n".join(lines)


def text_of(body):
    """The text a reader should get back from a body file: cut at a NUL, any
    line end read as one."""
    body = body.split(b"\0", 1)[0].decode("utf-8")
    return body.replace("\r\n", "\n").replace("\r", "\n")


def wire_lines(raw):
    return raw.split(b"\r\n")


# name, body, subject, sender, locale, attachment, what the body declares
# (None: nothing, as before) to a server with and without 8BITMIME.
CASES = [
    ("ASCII body", b"Hello\n.dot\n" + b"x" * 998 + b"\n", "Plain", "alice@example.test", "C.UTF-8",
     False, (None, None)),
    ("UTF-8 body", GRUESSE.encode(), "Gruss", "alice@example.test", "C.UTF-8", False,
     ("8bit", "quoted-printable")),
    ("a 5,000-character line", b"a" * 2500 + "ü".encode() * 2500 + b"\nshort\n", "Long",
     "alice@example.test", "C.UTF-8", False, ("quoted-printable", "quoted-printable")),
    ("a NUL and bare CRs as before", b"one\rtwo\r\nthree\n\0after the NUL\n", "Nul",
     "alice@example.test", "C.UTF-8", False, (None, None)),
    ("a UTF-8 subject and body in the C locale", GRUESSE.encode(), "Grüße ☃", "alice@example.test",
     "C", False, ("8bit", "quoted-printable")),
    ("an accented display name", b"Hi\n", "Name", "Jörg Müller-Lüdenscheidt <jorg@example.test>",
     "C.UTF-8", False, (None, None)),
    ("a 5,000-character subject and display name", b"Hi\n", " ".join(["Wort"] * 1000),
     "Ä" + "b" * 5000 + " <alice@example.test>", "C.UTF-8", False, (None, None)),
    ("an attachment beside a UTF-8 body", GRUESSE.encode(), "Attached", "alice@example.test",
     "C.UTF-8", True, ("8bit", "quoted-printable")),
]


class MessageFormat(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.attachment = pathlib.Path(self.tmp.name) / "data.bin"
        self.attachment.write_bytes(bytes(range(256)) * 8)

    def send(self, host, case):
        name, body, subject, sender, locale, attach, _ = case
        path = pathlib.Path(self.tmp.name) / "body.txt"
        path.write_bytes(body)
        extra = ["--attach", str(self.attachment)] if attach else []
        result = run_quillo(*extra, sender, "bob@example.test", str(path), host, subject,
                            locale=locale)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""), name)

    def check(self, case, offered, mail_from, raw):
        name, body, subject, sender, _, attach, transfers = case
        transfer = transfers[0 if offered else 1]
        where = f"{name} ({'with' if offered else 'without'} 8BITMIME)"
        self.assertEqual(mail_from.endswith(" BODY=8BITMIME"), transfer == "8bit", where)
        self.assertTrue(all(len(line) <= 998 for line in wire_lines(raw)), where)
        if not offered:
            self.assertTrue(all(b < 128 for b in raw), where)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual([type(d).__name__ for part in msg.walk() for d in part.defects], [],
                         where)
        self.assertEqual(decoded(msg["Subject"]), subject, where)
        self.assertEqual(str(msg["Sender"]), re.sub(r".*<(.*)>", r"\1", sender), where)
        if "<" in sender:
            # Read with the RFC 2047 decoder: the structured-header parser of
            # the email package keeps the blank between adjacent encoded
            # words of a display name.
            raw_from = email.message_from_bytes(raw, policy=email.policy.compat32)["From"]
            self.assertEqual(decoded(raw_from), sender, where)
        self.assertRegex(msg["Message-ID"], r"^<[^<>@\s]+@example\.test>$", where)
        parts = [p for p in msg.walk() if not p.is_multipart()]
        text = parts[0]
        self.assertEqual(text.get_content().replace("\r\n", "\n"), text_of(body), where)
        self.assertEqual(text.get("Content-Transfer-Encoding"), transfer, where)
        if transfer is None:
            self.assertIsNone(msg["MIME-Version"], where)
        else:
            self.assertEqual(text.get_content_charset(), "utf-8", where)
        if attach:
            self.assertEqual(len(parts), 2, where)
            self.assertEqual(parts[1].get_content(), self.attachment.read_bytes(), where)
        return msg["Message-ID"]

    def test_the_table_through_aiosmtpd(self):
        for offered in (True, False):
            server = Server(*(() if offered else ("--no-8bitmime",)))
            try:
                for case in CASES:
                    self.send(server.host, case)
                ids = []
                for case, (envelope, _, raw) in zip(CASES, server.messages(), strict=True):
                    options = " ".join(envelope["mail_options"])
                    ids.append(self.check(case, offered, "MAIL FROM:<> " + options, raw))
                self.assertEqual(len(set(ids)), len(ids))
            finally:
                server.stop()

    def test_the_table_through_a_scripted_peer(self):
        for offered in (True, False):
            for case in CASES:
                peer = ScriptedPeer(offered)
                try:
                    self.send(peer.host, case)
                finally:
                    peer.stop()
                self.check(case, offered, *peer.message())

    def test_message_ids_differ_between_two_sends_of_one_message(self):
        ids = []
        for _ in range(2):
            peer = ScriptedPeer(True)
            try:
                self.send(peer.host, CASES[0])
            finally:
                peer.stop()
            ids.append(email.message_from_bytes(peer.message()[1])["Message-ID"])
        self.assertNotEqual(ids[0], ids[1])

    def test_dry_run_plans_as_for_a_server_without_8bitmime(self):
        path = pathlib.Path(self.tmp.name) / "body.txt"
        path.write_bytes(GRUESSE.encode())
        result = run_quillo("--dry-run", "alice@example.test", "bob@example.test", str(path),
                            "localhost", "Grüße")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(all(b < 128 for b in result.stdout))
        msg = email.message_from_bytes(result.stdout, policy=email.policy.default)
        self.assertEqual([type(d).__name__ for d in msg.defects], [])
        self.assertEqual(msg["Content-Transfer-Encoding"], "quoted-printable")
        self.assertEqual(msg.get_content().replace("\r\n", "\n"), GRUESSE)

    def test_size_is_never_below_a_quoted_printable_body(self):
        # Both go quoted-printable: 8-bit text to a server without 8BITMIME,
        # and lines longer than 998 octets; "=" and 8-bit bytes triple and
        # each full line gains a soft break.
        bodies = [("8-bit text", "Grüße ☃ =\n".encode() * 20000),
                  ("long lines of \"=\"", (b"=" * 5000 + b"\n") * 100)]
        server = Server("--no-8bitmime", "--size-limit", "100000000")
        try:
            path = pathlib.Path(self.tmp.name) / "body.txt"
            for name, body in bodies:
                path.write_bytes(body)
                result = run_quillo("alice@example.test", "bob@example.test", str(path),
                                    server.host, name)
                self.assertEqual((result.returncode, result.stderr), (0, b""), name)
            messages = server.messages()
        finally:
            server.stop()
        for (name, _), (envelope, msg, raw) in zip(bodies, messages, strict=True):
            self.assertEqual(msg["Content-Transfer-Encoding"], "quoted-printable", name)
            sizes = [int(o[5:]) for o in envelope["mail_options"] if o.upper().startswith("SIZE=")]
            self.assertEqual(len(sizes), 1, name)
            self.assertGreaterEqual(sizes[0], len(raw), name)
            self.assertLessEqual(sizes[0], len(raw) + 64, name)

    def test_extra_headers_and_recipient_forms_as_readers_get_them(self):
        words = " ".join(f"word{i}" for i in range(300))
        unbroken = ("abc,def;=?" * 10001)[:100001]
        text = "Grüße aus Köln, " + words[:150]
        path = pathlib.Path(self.tmp.name) / "body.txt"
        path.write_bytes(b"Hi\n")
        server = Server()
        try:
            result = run_quillo(
                "--header", "X-Words: " + words, "--header", "X-Unbroken: " + unbroken,
                "--header", "X-Text: " + text, "--cc", "Undisclosed recipients:;",
                "alice@example.test",
                "bob@example.test (Bob Smith), Team: t1@example.test, t2@example.test;",
                str(path), server.host, "s")
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            [(envelope, _, raw)] = server.messages()
        finally:
            server.stop()
        self.assertEqual(envelope["rcpt_tos"],
                         ["bob@example.test", "t1@example.test", "t2@example.test"])
        self.assertTrue(all(len(line) <= 998 for line in wire_lines(raw)))
        head = raw.split(b"\r\n\r\n", 1)[0].decode("ascii")
        words_lines = re.search(r"^X-Words:.*?(?=\r\n\S)", head, re.M | re.S).group(0)
        self.assertTrue(all(len(line) <= 78 for line in words_lines.split("\r\n")))
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual([type(d).__name__ for part in msg.walk() for d in part.defects], [])
        self.assertEqual(msg["X-Words"], words)
        self.assertEqual(msg["X-Unbroken"], unbroken)
        self.assertEqual(msg["X-Text"], text)
        self.assertEqual([(a.display_name, a.addr_spec) for a in msg["To"].addresses],
                         [("Bob Smith", "bob@example.test"), ("", "t1@example.test"),
                          ("", "t2@example.test")])
        self.assertIsNone(msg["Cc"])

    def test_a_non_ascii_address_needs_smtputf8(self):
        path = pathlib.Path(self.tmp.name) / "body.txt"
        path.write_bytes(b"Hi\n")
        for offered in (True, False):
            peer = ScriptedPeer(offered)
            try:
                result = run_quillo("jörg@example.test", "bob@example.test", str(path), peer.host,
                                    "s")
            finally:
                peer.stop()
            if offered:
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"MAIL FROM:<j\xc3\xb6rg@example.test> SMTPUTF8\r\n", peer.received)
            else:
                self.assertEqual((result.returncode, result.stdout), (2, b"error: 2\r\n"))
                self.assertIn(b"SMTPUTF8", result.stderr)
                self.assertIn("jörg@example.test".encode(), result.stderr)
                self.assertNotIn(b"MAIL FROM", peer.received)


# Lines that close or open a part where a fixed boundary once stood.
BOUNDARY_LINES = b"".join(line + b"\n" for line in [
    b"--=_NextPart_2rfkqzmxsadvnqw3nerasdf",
    b"Content-Type: text/html",
    b"",
    b"<p>forged</p>",
    b"--=_NextPart_2relrfksadvnqqzmxw3nerasdf",
    b"--=_NextPart_2altrfkqzmxsadvnqw3nerasdf--",
    b"--=_NextPart_",
    b"--=_NextPart_2rfkqzmxsadvnqw3nerasdf--",
])


class PartsAndNames(unittest.TestCase):
    """What the sender puts in the body or a file name stays in its place."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = pathlib.Path(self.tmp.name)

    def dry_run(self, body, *attachments, expect=0):
        path = self.folder / "body.txt"
        path.write_bytes(body)
        # ";;" stands for a ";" of the file name in --attach.
        extra = [arg for a in attachments for arg in ("--attach", str(a).replace(";", ";;"))]
        result = run_quillo("--dry-run", *extra, "alice@example.test", "bob@example.test",
                            str(path), "localhost", "s")
        self.assertEqual((result.returncode, result.stderr), (expect, b""), result.stderr)
        return email.message_from_bytes(result.stdout, policy=email.policy.default)

    def leaves(self, msg):
        self.assertEqual([type(d).__name__ for part in msg.walk() for d in part.defects], [])
        return [p for p in msg.walk() if not p.is_multipart()]

    def test_body_lines_like_boundaries_stay_text(self):
        attachment = self.folder / "data.bin"
        attachment.write_bytes(bytes(range(256)))
        for body in (BOUNDARY_LINES, GRUESSE.encode() + BOUNDARY_LINES):
            with self.subTest(body=body[:20]):
                parts = self.leaves(self.dry_run(body, attachment))
                self.assertEqual(len(parts), 2)
                self.assertEqual(parts[0].get_content().replace("\r\n", "\n"), text_of(body))
                self.assertEqual(parts[1].get_filename(), "data.bin")
                self.assertEqual(parts[1].get_content(), attachment.read_bytes())

    def test_boundaries_differ_between_two_messages(self):
        attachment = self.folder / "data.bin"
        attachment.write_bytes(b"x")
        first, second = (self.dry_run(b"Hi\n", attachment) for _ in range(2))
        self.assertRegex(first.get_boundary(), r"^=_NextPart_mix_[a-z2-7]{26}$")
        self.assertNotEqual(first.get_boundary(), second.get_boundary())

    def test_file_names_come_back_exactly(self):
        names = [
            'say "hi".txt',
            "back\\slash \\\".txt",
            "report: final.pdf",
            "semi;colon=equals (1).txt",
            "--=_NextPart_2rfkqzmxsadvnqw3nerasdf",
            "Grüße ☃.txt",
            "naïve 'quote\" mix.pdf",
            "%41 percent.txt",
            "é" * 120 + ".txt",
        ]
        for name in names:
            with self.subTest(name=name):
                folder = self.folder / "in"
                folder.mkdir(exist_ok=True)
                path = folder / name
                path.write_bytes(b"content of " + name.encode())
                parts = self.leaves(self.dry_run(b"Hi\n", path))
                self.assertEqual(len(parts), 2)
                self.assertEqual(parts[1].get_filename(), name)
                self.assertEqual(parts[1].get_param("name"), name)
                self.assertEqual(parts[1].get_payload(decode=True), path.read_bytes())
                path.unlink()

    def test_control_characters_in_a_file_name_are_refused(self):
        for name in ["a\r\nContent-Type: text-html.txt", "tab\there.txt", "bell\x07.txt",
                     "del\x7f.txt"]:
            with self.subTest(name=name):
                path = self.folder / name
                path.write_bytes(b"x")
                body = self.folder / "body.txt"
                body.write_bytes(b"Hi\n")
                result = run_quillo("--attach", str(path), "alice@example.test",
                                    "bob@example.test", str(body), "127.0.0.1:1", "s")
                self.assertEqual((result.returncode, result.stdout), (1, b"error: 1\r\n"))
                shown = re.sub(r"[\x00-\x1f\x7f]", lambda m: f"\\x{ord(m[0]):02x}", str(path))
                self.assertEqual(result.stderr.decode().count("\n"), 1, result.stderr)
                self.assertIn(shown, result.stderr.decode())
                path.unlink()


if __name__ == "__main__":
    interop_test.QUILLO = sys.argv.pop(1)
    unittest.main(verbosity=2)
