#!/usr/bin/python3
"""A small SMTP server on loopback that stores every message it accepts.

Used by the demo command and the interop tests. Each accepted message becomes
two files in the store folder: N.eml (the message as received) and N.json (the
envelope: sender, recipients, whether the client authenticated and whether
the message came over TLS). The server prints "PORT <n>" on standard output
once it listens, and runs until it is terminated or its standard input closes.

TLS: --starttls offers STARTTLS and refuses every command but EHLO, HELO,
NOOP, QUIT and STARTTLS before it (AUTH is offered only after it);
--implicit-tls speaks TLS from the first byte (port 465 style). Both need
--cert and --key. --user accepts AUTH LOGIN and AUTH PLAIN for that user.
--no-8bitmime leaves 8BITMIME out of the EHLO reply and refuses BODY=8BITMIME.
--refuse-until FILE answers MAIL with 421 until FILE exists (a server that
recovers); --hold-reply FILE, once a message is stored, answers its end of
data only when FILE exists (a client killed between the two).
"""

import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class StoringHandler:
    def __init__(self, store, reject, refuse_until=None, hold_reply=None):
        self.store = store
        self.reject = {r.lower() for r in reject}
        self.count = 0
        self.refuse_until = refuse_until
        self.hold_reply = hold_reply

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.refuse_until and not os.path.exists(self.refuse_until):
            return "421 4.7.0 Try again later"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 Recipient rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.store, str(self.count))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        tls = session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "authenticated": bool(session.authenticated), "tls": tls,
                       "mail_options": envelope.mail_options}, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        while self.hold_reply and not os.path.exists(self.hold_reply):
            await asyncio.sleep(0.01)
        return "250 Message accepted"


class PipeliningHandler(StoringHandler):
    """Also advertises PIPELINING; aiosmtpd reads pipelined commands in order anyway."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # With this hook, aiosmtpd leaves remembering the client's name to it.
        session.host_name = hostname
        return responses[:-1] + ["250-PIPELINING"] + responses[-1:]


class Without8BitMime:
    """Offers no 8BITMIME and refuses BODY=8BITMIME, as a 7-bit server does."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        responses = [r for r in responses if r[4:].upper() != "8BITMIME"]
        later = getattr(super(), "handle_EHLO", None)
        return await later(server, session, envelope, hostname, responses) if later else responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if "BODY=8BITMIME" in mail_options:
            return "555 5.5.4 BODY=8BITMIME is not offered here"
        return await super().handle_MAIL(server, session, envelope, address, mail_options)


class OneUser:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        # handled=False: the server itself answers a failure with 535.
        return AuthResult(success=ok, handled=False)


class IntrospectedTokens:
    """XOAUTH2 and OAUTHBEARER, in place of the password mechanisms: the
    bearer token is good when the authorization server's introspection
    endpoint calls it active. A refused token gets the error challenge
    (status 401), then 535, as the big providers answer an expired token."""

    def __init__(self, url, client, close_after_refusal=False):
        self.url = url
        self.client = client.encode()
        self.tokens_seen = 0
        self.close_after_refusal = close_after_refusal

    def active(self, token):
        import base64
        import urllib.parse
        import urllib.request
        request = urllib.request.Request(self.url, data=urllib.parse.urlencode(
            {"token": token}).encode())
        request.add_header("Authorization", "Basic " + base64.b64encode(self.client).decode())
        with urllib.request.urlopen(request, timeout=30) as response:
            return json.load(response).get("active") is True

    async def check(self, server, args, mechanism):
        import base64
        if len(args) > 1:
            response = base64.b64decode(args[1])
        else:
            response = await server.challenge_auth("")
        fields = dict(part.split("=", 1) for part in response.decode().split("\x01") if "=" in part)
        token = fields.get("auth", "").removeprefix("Bearer ")
        self.tokens_seen += 1
        if token and self.active(token):
            return AuthResult(success=True, auth_data=mechanism)
        await server.challenge_auth(json.dumps({"status": "401", "schemes": "bearer"}))
        if self.close_after_refusal:
            # As some providers do: no second AUTH on this connection.
            await server.push("535 5.7.8 Authentication unsuccessful")
            server.transport.close()
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False)


def oauth_mechanisms(handler, tokens):
    """handler with the two token mechanisms of tokens added."""
    async def auth_XOAUTH2(self, server, args):
        return await tokens.check(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await tokens.check(server, args, "OAUTHBEARER")

    kind = type(type(handler).__name__ + "WithTokens", (type(handler),),
                {"auth_XOAUTH2": auth_XOAUTH2, "auth_OAUTHBEARER": auth_OAUTHBEARER})
    handler.__class__ = kind
    return handler


def tls_context(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    return context


async def serve(args):
    handler_class = PipeliningHandler if args.pipelining else StoringHandler
    if args.no_8bitmime:
        handler_class = type("Without8BitMimeHandler", (Without8BitMime, handler_class), {})
    handler = handler_class(args.store, args.reject or [], args.refuse_until, args.hold_reply)
    smtp_options = {"hostname": "quillo-test-server", "decode_data": False}
    if args.size_limit is not None:
        smtp_options.update(data_size_limit=args.size_limit)
    if args.user is not None:
        # Over STARTTLS, AUTH waits for TLS; elsewhere it is offered at once
        # (implicit TLS included: aiosmtpd does not count it as TLS).
        smtp_options.update(authenticator=OneUser(args.user, args.password),
                            auth_require_tls=bool(args.starttls))
    if args.oauth_introspect is not None:
        handler = oauth_mechanisms(handler, IntrospectedTokens(
            args.oauth_introspect, args.oauth_client, args.oauth_close_after_refusal))
        smtp_options.update(auth_exclude_mechanism=["LOGIN", "PLAIN"],
                            auth_require_tls=bool(args.starttls))
    server_ssl = None
    if args.starttls:
        smtp_options.update(tls_context=tls_context(args), require_starttls=True)
    elif args.implicit_tls:
        server_ssl = tls_context(args)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, **smtp_options),
                                      host=args.listen, port=args.port, ssl=server_ssl)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.stdin_stop:
        loop.add_reader(sys.stdin, lambda: stop.set() if not sys.stdin.read(1) else None)
    await stop.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--store", required=True, help="folder for received messages")
    parser.add_argument("--port", type=int, default=0, help="0: an ephemeral port")
    parser.add_argument("--listen", default="127.0.0.1", choices=("127.0.0.1", "::1"),
                        help="loopback address to listen on")
    parser.add_argument("--user", help="accept AUTH LOGIN and AUTH PLAIN for this user")
    parser.add_argument("--password", default="")
    parser.add_argument("--oauth-introspect", metavar="URL",
                        help="accept XOAUTH2 and OAUTHBEARER tokens that this introspection "
                             "endpoint calls active")
    parser.add_argument("--oauth-client", default="smtp-server:introspection-secret-value",
                        metavar="ID:SECRET", help="how the server signs in to introspect")
    parser.add_argument("--oauth-close-after-refusal", action="store_true",
                        help="close the connection after refusing a token")
    tls = parser.add_mutually_exclusive_group()
    tls.add_argument("--starttls", action="store_true", help="offer and require STARTTLS")
    tls.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--cert", help="server certificate (PEM), for TLS")
    parser.add_argument("--key", help="its private key (PEM), for TLS")
    parser.add_argument("--pipelining", action="store_true", help="advertise PIPELINING")
    parser.add_argument("--no-8bitmime", action="store_true",
                        help="offer no 8BITMIME and refuse BODY=8BITMIME")
    parser.add_argument("--size-limit", type=int, help="the SIZE the server offers and enforces")
    parser.add_argument("--reject", action="append", help="answer RCPT TO for this address with 550")
    parser.add_argument("--refuse-until", help="answer MAIL with 421 until this file exists")
    parser.add_argument("--hold-reply", help="answer the end of data only once this file exists")
    parser.add_argument("--stdin-stop", action="store_true", help="stop when standard input closes")
    args = parser.parse_args()
    if (args.starttls or args.implicit_tls) and not (args.cert and args.key):
        parser.error("--starttls and --implicit-tls need --cert and --key")
    os.makedirs(args.store, exist_ok=True)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
