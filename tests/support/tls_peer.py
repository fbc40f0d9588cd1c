#!/usr/bin/python3
"""A one-connection TLS server on loopback for TLS client tests.

Prints "PORT <n>" once it listens, serves one connection, and ends. After the
handshake it prints "SNI <name>" ("SNI -" when the client sent none) and
"VERSION <protocol>". Modes:
  echo          sends back every byte until the client's close_notify, answers
                it with its own close_notify, then closes
  close-notify  sends the greeting, then close_notify, then closes
  eof           sends the greeting, then closes TCP without close_notify
  plain         no TLS: sends the greeting as plain text, then waits for the
                client to close
  smtp          a small SMTP server: the greeting, 354 to DATA, 250 to the end of
                data and to every other command, 221 to QUIT; then it ends as
                --end says: close-notify (its own close_notify, then close) or eof
                (TCP closed without close_notify); data-eof closes TCP without
                close_notify as soon as bytes of the message arrive. Prints
                "END <how>". EHLO lists AUTH LOGIN, answered 334, 334, 235.
                With --starttls it greets in plain text, lists only STARTTLS
                before TLS and answers it 220; after the handshake EHLO lists
                STARTTLS again and AUTH LOGIN. Prints "CMD <line>" for every
                command line, in plain text or not.
"""

import argparse
import socket
import ssl
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", help="server certificate (PEM)")
    parser.add_argument("--key", help="its private key (PEM)")
    parser.add_argument("--listen", default="127.0.0.1", choices=("127.0.0.1", "::1"))
    parser.add_argument("--mode", default="echo",
                        choices=("echo", "close-notify", "eof", "plain", "smtp"))
    parser.add_argument("--end", default="close-notify",
                        choices=("close-notify", "eof", "data-eof"), help="how the smtp mode ends")
    parser.add_argument("--greeting", default="220 tls-peer.invalid ready\r\n")
    parser.add_argument("--starttls", action="store_true", help="smtp mode: STARTTLS first")
    args = parser.parse_args()

    family = socket.AF_INET6 if ":" in args.listen else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as listener:
        listener.bind((args.listen, 0))
        listener.listen(1)
        print(f"PORT {listener.getsockname()[1]}", flush=True)
        raw, _ = listener.accept()
        with raw:
            raw.settimeout(30)
            if args.mode == "plain":
                raw.sendall(args.greeting.encode())
                while raw.recv(65536):
                    pass
                return
            if args.starttls and not plain_until_starttls(raw, args):
                return
            serve_tls(raw, args)


def plain_until_starttls(raw, args):
    """The plain-text part of a STARTTLS session; True once 220 went out."""
    raw.sendall(args.greeting.encode())
    pending = b""
    while True:
        newline = pending.find(b"\r\n")
        if newline < 0:
            data = raw.recv(65536)
            if not data:
                print("END client closed", flush=True)
                return False
            pending += data
            continue
        line = pending[:newline]
        pending = pending[newline + 2:]
        print(f"CMD {line.decode(errors='replace')}", flush=True)
        verb = line.split(b" ")[0].upper()
        if verb == b"EHLO":
            raw.sendall(b"250-tls-peer.invalid\r\n250 STARTTLS\r\n")
        elif verb == b"STARTTLS":
            raw.sendall(b"220 go ahead\r\n")
            return True
        elif verb == b"QUIT":
            raw.sendall(b"221 bye\r\n")
            return False
        else:
            raw.sendall(b"530 STARTTLS first\r\n")


def serve_tls(raw, args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    sni = []
    context.sni_callback = lambda sock, name, ctx: sni.append(name)
    try:
        conn = context.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError) as e:
        print(f"HANDSHAKE-FAILED {e}", flush=True)
        return
    name = sni[0] if sni and sni[0] else "-"
    print(f"SNI {name}", flush=True)
    print(f"VERSION {conn.version()}", flush=True)
    if args.mode == "echo":
        while True:
            try:
                data = conn.recv(65536)
            except ssl.SSLEOFError:
                print("END without close_notify", flush=True)
                return
            if not data:
                break
            conn.sendall(data)
        print("END close_notify", flush=True)
        unwrap(conn)
    elif args.mode == "smtp":
        serve_smtp(conn, args)
    elif args.mode == "close-notify":
        conn.sendall(args.greeting.encode())
        unwrap(conn)
    else:
        conn.sendall(args.greeting.encode())
        end_without_close_notify(conn)


def serve_smtp(conn, args):
    def reply(line):
        conn.sendall(line.encode() + b"\r\n")

    if not args.starttls:
        conn.sendall(args.greeting.encode())
    pending = b""
    in_data = False
    auth_steps = 0
    while True:
        while True:
            if in_data:
                # More than the CR LF put in front: bytes of the message.
                if len(pending) > 2 and args.end == "data-eof":
                    print("END cut in data", flush=True)
                    end_without_close_notify(conn)
                    return
                end = pending.find(b"\r\n.\r\n")
                if end < 0:
                    break
                pending = pending[end + 5:]
                in_data = False
                reply("250 accepted")
                continue
            newline = pending.find(b"\r\n")
            if newline < 0:
                break
            line = pending[:newline]
            verb = line.split(b" ")[0].upper()
            pending = pending[newline + 2:]
            print(f"CMD {line.decode(errors='replace')}", flush=True)
            if auth_steps:
                auth_steps -= 1
                reply("334 UGFzc3dvcmQ6" if auth_steps else "235 ok")
            elif verb == b"AUTH":
                auth_steps = 2
                reply("334 VXNlcm5hbWU6")
            elif verb == b"EHLO" and args.starttls:
                reply("250-tls-peer.invalid\r\n250-STARTTLS\r\n250 AUTH LOGIN")
            elif verb == b"EHLO":
                reply("250-tls-peer.invalid\r\n250 AUTH LOGIN")
            elif verb == b"DATA":
                reply("354 go ahead")
                # The terminator search wants the CR LF before the first line.
                pending = b"\r\n" + pending
                in_data = True
            elif verb == b"QUIT":
                reply("221 bye")
                if args.end == "eof":
                    print("END eof after QUIT", flush=True)
                    end_without_close_notify(conn)
                else:
                    print("END close_notify after QUIT", flush=True)
                    unwrap(conn)
                return
            else:
                reply("250 ok")
        try:
            data = conn.recv(65536)
        except (ssl.SSLError, OSError):
            print("END client gone", flush=True)
            return
        if not data:
            print("END client closed", flush=True)
            return
        pending += data


def end_without_close_notify(conn):
    """Ends TCP under the TLS session: an SSLSocket's shutdown sends no close_notify."""
    # Not the raw socket's: wrapping detached it from its descriptor.
    conn.shutdown(socket.SHUT_RDWR)


def unwrap(conn):
    """Sends close_notify; waits for the client's only while it stays connected."""
    try:
        conn.unwrap()
    except (ssl.SSLError, OSError):
        pass


if __name__ == "__main__":
    sys.exit(main())
