#!/usr/bin/python3
"""HTML messages, inline parts and named attachments, read back by two readers.

Run: html_test.py QUILLO_BINARY. Python's email package and reformime
(Debian's maildrop) take each message apart on their own; both must give back
exactly the files given, under the names and Content-IDs given, nested as
mail readers expect.
"""

import email
import email.policy
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import interop_test
from interop_test import Server, run_quillo

PNG = bytes(range(256)) * 3
JPEG = b"\xff\xd8\xff" + bytes(reversed(range(256))) * 2
TEXT = "Grüße aus Köln,\n.a line with a dot\nthe report is attached.\n"
HTML = ('<html><body><p>Grüße aus Köln</p>\n<img src="cid:logo.png">\n'
        '<div style="background: url(CID:part1%40example.org)">x</div>\n</body></html>\n')
HTML_WITHOUT_IMAGES = "<html><body><p>Grüße aus Köln</p>\n</body></html>\n"
CSV = b"month,total\njan,1\n"


def outline(part):
    """The nesting in one line: multiparts by subtype, leaves by type."""
    if not part.is_multipart():
        return part.get_content_type()
    return part.get_content_subtype() + "(" + ",".join(outline(p) for p in part.iter_parts()) + ")"


def related_of(msg):
    """The multipart/related of a message, wherever it stands; None without one."""
    return next((p for p in msg.walk() if p.get_content_type() == "multipart/related"), None)


def lf(text):
    return text.replace("\r\n", "\n")


def reformime_leaves(raw):
    """(fields, bytes) of every part that is no multipart, as reformime reads
    them: its -i fields and the content -e extracts."""
    info = subprocess.run(["reformime", "-i"], input=raw, capture_output=True, check=True)
    leaves = []
    for block in info.stdout.decode().strip().split("\n\n"):
        fields = dict(line.split(": ", 1) for line in block.splitlines() if ": " in line)
        if fields["content-type"].startswith("multipart/"):
            continue
        data = subprocess.run(["reformime", "-e", "-s", fields["section"]], input=raw,
                              capture_output=True, check=True).stdout
        leaves.append((fields, data))
    return leaves


class Files:
    """The files of one test in a temporary folder."""

    def __init__(self, test):
        tmp = tempfile.TemporaryDirectory()
        test.addCleanup(tmp.cleanup)
        self.folder = pathlib.Path(tmp.name)

    def __call__(self, name, data):
        path = self.folder / name
        path.write_bytes(data.encode() if isinstance(data, str) else data)
        return str(path)


class HtmlMessages(unittest.TestCase):
    def setUp(self):
        self.files = Files(self)
        self.body = self.files("body.txt", TEXT)
        self.empty = self.files("empty.txt", b"")
        self.html = self.files("report.html", HTML)
        self.logo = self.files("logo.png", PNG)
        self.photo = self.files("photo.jpg", JPEG)
        self.csv = self.files("data.csv", CSV)

    def dry_run(self, *args, body=None, stderr=b""):
        result = run_quillo("--dry-run", *args, "Me <me@example.test>", "you@example.test",
                            body or self.body, "localhost", "Report")
        self.assertEqual((result.returncode, result.stderr), (0, stderr), result.stderr)
        return result.stdout

    def check(self, raw, shape, html, text, inline, attachments):
        """Both readers give back text (None: no text part), the html, each
        inline (cid, type, bytes) and each attachment (name, type, bytes)."""
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual([type(d).__name__ for part in msg.walk() for d in part.defects], [])
        self.assertEqual(outline(msg), shape)
        self.assertEqual(lf(msg.get_body(preferencelist=("html",)).get_content()), html)
        plain = msg.get_body(preferencelist=("plain",))
        self.assertEqual(None if plain is None else lf(plain.get_content()), text)
        related = related_of(msg)
        found = [] if related is None else [
            (p["Content-ID"][1:-1], p.get_content_type(), p.get_content())
            for p in list(related.iter_parts())[1:]]
        self.assertEqual(found, inline)
        # Every cid: of the HTML names one Content-ID, and each is named.
        references = {urllib.parse.unquote(r) for r in re.findall(r"(?i)cid:([^\"')\s]+)", html)}
        self.assertEqual(references, {cid for cid, _, _ in inline})
        # Of a related message Python lists the inline parts too.
        self.assertEqual([(p.get_filename(), p.get_content_type(), p.get_payload(decode=True))
                          for p in msg.iter_attachments()
                          if p.get_content_disposition() == "attachment"], attachments)

        expected = ([("text/plain", None, None, text.encode())] if text is not None else []) + [
            ("text/html", None, None, html.encode())] + [
            (kind, None, "<%s>" % cid, data) for cid, kind, data in inline] + [
            (kind, name, None, data) for name, kind, data in attachments]
        got = []
        for fields, data in reformime_leaves(raw):
            kind = fields["content-type"]
            if "content-disposition-filename" not in fields:
                data = data.replace(b"\r\n", b"\n")
            name = None if "content-id" in fields else fields.get("content-disposition-filename")
            got.append((kind, name, fields.get("content-id"), data))
        self.assertEqual(got, expected)

    def test_each_structure_read_back_by_both_readers(self):
        plain_html = self.files("plain.html", HTML_WITHOUT_IMAGES)
        inline = [("logo.png", "image/png", PNG), ("part1@example.org", "image/jpeg", JPEG)]
        inline_args = ["--inline", self.logo, "--inline", self.photo + "=part1@example.org"]
        attach = [("Q1; \"final\" \\ Grüße.csv", "text/csv", CSV)]
        attach_args = ["--attach", self.csv + ";name=Q1;; \"final\" \\ Grüße.csv"]
        cases = [
            ("text and HTML", plain_html, [], self.body, "alternative(text/plain,text/html)",
             [], []),
            ("HTML alone", plain_html, [], self.empty, "text/html", [], []),
            ("HTML and its images", self.html, inline_args, self.empty,
             "related(text/html,image/png,image/jpeg)", inline, []),
            ("all of it", self.html, inline_args + attach_args, self.body,
             "mixed(alternative(text/plain,related(text/html,image/png,image/jpeg)),text/csv)",
             inline, attach),
            ("HTML and an attachment", plain_html, attach_args, self.empty,
             "mixed(text/html,text/csv)", [], attach),
        ]
        for name, html, args, body, shape, inline_parts, attachments in cases:
            with self.subTest(name):
                raw = self.dry_run("--html", html, *args, body=body)
                self.check(raw, shape, pathlib.Path(html).read_text(),
                           TEXT if body == self.body else None, inline_parts, attachments)

    def test_attachment_names_and_types_come_back_exactly(self):
        names = ['say "hi".txt', "back\\slash.txt", "Grüße ☃.csv", "semi; colon (1) = x.txt",
                 "it's 100%.pdf", "é" * 80 + ".txt", "a;;b.txt"]
        for name in names:
            with self.subTest(name=name):
                raw = self.dry_run("--attach", self.csv + ";type=application/x-report;name=" +
                                   name.replace(";", ";;"))
                msg = email.message_from_bytes(raw, policy=email.policy.default)
                self.assertEqual([type(d).__name__ for p in msg.walk() for d in p.defects], [])
                (part,) = msg.iter_attachments()
                self.assertEqual((part.get_filename(), part.get_param("name"),
                                  part.get_content_type(), part.get_payload(decode=True)),
                                 (name, name, "application/x-report", CSV))
                fields, data = reformime_leaves(raw)[1]
                self.assertEqual((fields["content-disposition-filename"], fields["content-name"],
                                  data), (name, name, CSV))

    def test_a_file_name_with_a_semicolon_is_sent_with_it_doubled(self):
        path = self.files("odd;name.csv", CSV)
        raw = self.dry_run("--attach", path.replace(";", ";;"))
        (part,) = email.message_from_bytes(raw, policy=email.policy.default).iter_attachments()
        self.assertEqual((part.get_filename(), part.get_content_type(), part.get_content()),
                         ("odd;name.csv", "text/csv", CSV.decode()))

    def test_a_reference_without_an_inline_part_stops_before_connecting(self):
        result = run_quillo("--html", self.html, "--inline", self.logo, "Me <me@example.test>",
                            "you@example.test", self.body, "127.0.0.1:1", "Report")
        self.assertEqual((result.returncode, result.stdout), (1, b"error: 1\r\n"))
        self.assertEqual(result.stderr,
                         b"quillo: local failure: the HTML refers to cid:part1@example.org, and no --inline file "
                         b"has that Content-ID: add --inline FILE=part1@example.org\n")

    def test_an_inline_part_nothing_refers_to_is_sent_with_a_warning(self):
        raw = self.dry_run("--html", self.html, "--inline", self.logo, "--inline",
                           self.photo + "=part1@example.org", "--inline", self.csv,
                           stderr=b"quillo: warning: --inline " + self.csv.encode() +
                          b": the HTML refers to no cid:data.csv; it is sent all the same\n")
        related = related_of(email.message_from_bytes(raw, policy=email.policy.default))
        self.assertEqual([p["Content-ID"] for p in related.iter_parts()][1:],
                         ["<logo.png>", "<part1@example.org>", "<data.csv>"])

    def test_the_tree_shows_each_part(self):
        tree = self.dry_run("--tree", "--html", self.html, "--inline", self.logo, "--inline",
                            self.photo + "=part1@example.org", "--attach",
                            self.csv + ";name=Q1 \"final\".csv")
        html_size = len(HTML.encode()) + HTML.count("\n")
        text_size = len(TEXT.encode()) + TEXT.count("\n")
        self.assertEqual(tree.decode(), f"""multipart/mixed
  multipart/alternative
    text/plain  charset=UTF-8  quoted-printable  {text_size} bytes
    multipart/related
      text/html  charset=UTF-8  quoted-printable  {html_size} bytes
      image/png  base64  {len(PNG)} bytes  cid:logo.png  name="logo.png"
      image/jpeg  base64  {len(JPEG)} bytes  cid:part1@example.org  name="photo.jpg"
  text/csv  base64  {len(CSV)} bytes  name="Q1 \\"final\\".csv"
""")
        plain = self.dry_run("--tree", body=self.files("ascii.txt", "Hi\n"))
        self.assertEqual(plain, b"text/plain  7bit  4 bytes\n")

    def test_reply_to_and_threading_headers(self):
        ids = ["<%d.thread@example.org>" % n for n in range(40)]
        raw = self.dry_run("--reply-to", "Team Köln <team@example.org>, desk@example.org",
                           "--header", "In-Reply-To: " + ids[-1],
                           "--header", "References: " + " ".join(ids))
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual([(a.display_name, a.addr_spec) for a in msg["Reply-To"].addresses],
                         [("Team Köln", "team@example.org"), ("", "desk@example.org")])
        self.assertEqual(msg["In-Reply-To"], ids[-1])
        self.assertEqual(msg["References"].split(), ids)
        self.assertTrue(all(len(line) <= 78 for line in raw.split(b"\r\n\r\n")[0].split(b"\r\n")))


class ThroughAServer(unittest.TestCase):
    """The whole message through aiosmtpd, offering 8BITMIME and not."""

    def test_with_and_without_8bitmime(self):
        files = Files(self)
        html = files("report.html", HTML)
        body = files("body.txt", TEXT)
        logo = files("logo.png", PNG)
        csv = files("data.csv", CSV)
        for offered in (True, False):
            with self.subTest(offered=offered):
                server = Server(*(() if offered else ("--no-8bitmime",)))
                try:
                    html_plain = files("plain.html", HTML.replace("CID:part1%40example.org", "x"))
                    result = run_quillo("--html", html_plain, "--inline", logo, "--attach",
                                        csv + ";name=Zahlen Grüße.csv", "--reply-to",
                                        "team@example.org", "me@example.test", "you@example.test",
                                        body, server.host, "Report")
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, b"", b""))
                    (envelope, _, raw) = server.messages()[0]
                finally:
                    server.stop()
                self.assertEqual("BODY=8BITMIME" in envelope["mail_options"], offered)
                if not offered:
                    self.assertTrue(all(b < 128 for b in raw))
                msg = email.message_from_bytes(raw, policy=email.policy.default)
                self.assertEqual([type(d).__name__ for p in msg.walk() for d in p.defects], [])
                self.assertEqual(
                    outline(msg),
                    "mixed(alternative(text/plain,related(text/html,image/png)),text/csv)")
                self.assertEqual(str(msg["Reply-To"]), "team@example.org")
                html_part = msg.get_body(preferencelist=("html",))
                self.assertEqual(html_part["Content-Transfer-Encoding"],
                                 "8bit" if offered else "quoted-printable")
                self.assertEqual(lf(html_part.get_content()),
                                 pathlib.Path(html_plain).read_text())
                self.assertEqual(lf(msg.get_body(preferencelist=("plain",)).get_content()), TEXT)
                (attachment,) = msg.iter_attachments()
                self.assertEqual((attachment.get_filename(), attachment.get_content()),
                                 ("Zahlen Grüße.csv", CSV.decode()))
                leaves = reformime_leaves(raw)
                self.assertEqual([(f.get("content-id"), d) for f, d in leaves[2:]],
                                 [("<logo.png>", PNG), (None, CSV)])


if __name__ == "__main__":
    interop_test.QUILLO = sys.argv.pop(1)
    unittest.main(verbosity=2)
