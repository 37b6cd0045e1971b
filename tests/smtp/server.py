#!/usr/bin/python3
"""A real SMTP server on loopback for the error mail tests (aiosmtpd).

It speaks STARTTLS, implicit TLS or plain SMTP, offers a chosen set of login
mechanisms (PLAIN and LOGIN from aiosmtpd, CRAM-MD5 and a decoy DIGEST-MD5
here), and can misbehave on purpose: stall before the greeting, or close or
stall at the envelope sender.

Everything it sees goes into two JSON-lines files in --outdir, written before
the matching reply leaves, so a client that has finished can read them:
  events.jsonl    one object per connection, EHLO, STARTTLS, AUTH, MAIL, RCPT
  messages.jsonl  one object per accepted message: envelope and raw data

When listening it prints "READY <port>" on stdout.
"""

import argparse
import asyncio
import hmac
import json
import logging
import os
import secrets
import signal
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, outdir):
        self.events = open(os.path.join(outdir, "events.jsonl"), "a", encoding="utf-8")
        self.messages = open(os.path.join(outdir, "messages.jsonl"), "a", encoding="utf-8")

    def event(self, **fields):
        fields["time"] = time.time()
        self.events.write(json.dumps(fields) + "\n")
        self.events.flush()

    def message(self, **fields):
        self.messages.write(json.dumps(fields) + "\n")
        self.messages.flush()


class Handler:
    def __init__(self, args, recorder):
        self.args = args
        self.recorder = recorder

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.recorder.event(event="ehlo", name=hostname, tls=server.tls_mode())
        if not server.offered_mechanisms():
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.recorder.event(event="rcpt", address=address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.recorder.message(
            mail_from=envelope.mail_from,
            rcpt_tos=envelope.rcpt_tos,
            data=envelope.original_content.decode("utf-8", "surrogateescape"),
            ehlo=session.host_name,
            tls=server.tls_mode(),
            login=server.login_name,
            mechanism=server.mechanism,
        )
        return "250 OK"

    def check(self, mechanism, login, password):
        ok = login == self.args.user.encode() and password == self.args.password.encode()
        return ok

    # Named so that aiosmtpd offers it as "CRAM-MD5".
    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{secrets.token_hex(8)}@localhost>".encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False)
        login, _, digest = answer.rpartition(b" ")
        expected = hmac.new(self.args.password.encode(), challenge, "md5").hexdigest().encode()
        ok = login == self.args.user.encode() and hmac.compare_digest(digest, expected)
        return server.record_login("CRAM-MD5", login, ok)

    # Offered only to see that the client does not pick it; always refused.
    async def auth_DIGEST__MD5(self, server, args):
        return server.record_login("DIGEST-MD5", b"", False)


class Server(SMTP):
    mail_from_count = 0  # across connections, for the close-once behaviour

    def __init__(self, handler, args, recorder, **kwargs):
        self.args = args
        self.recorder = recorder
        self.login_name = None
        self.mechanism = None
        super().__init__(handler, authenticator=self.authenticate, **kwargs)

    def tls_mode(self):
        if self.args.tls == "implicit":
            return "implicit"
        return "starttls" if self._tls_protocol else None

    def offered_mechanisms(self):
        if self._auth_require_tls and not self._tls_protocol:
            return []
        return sorted(self._auth_methods)

    def record_login(self, mechanism, login, ok):
        login = login.decode("utf-8", "replace")
        self.recorder.event(event="auth", mechanism=mechanism, login=login, ok=ok)
        if ok:
            self.login_name, self.mechanism = login, mechanism
            return AuthResult(success=True, auth_data=LoginPassword(login.encode(), b""))
        return AuthResult(success=False, handled=False)

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = self.event_handler.check(mechanism, auth_data.login, auth_data.password)
        result = self.record_login(mechanism, auth_data.login, ok)
        return result

    def connection_made(self, transport):
        if self._original_transport is None and self.transport is None:
            self.recorder.event(event="connect")
        super().connection_made(transport)

    async def _handle_client(self):
        if self.args.stall_greeting:
            await asyncio.sleep(self.args.stall_greeting)
        await super()._handle_client()

    async def smtp_STARTTLS(self, arg):
        self.recorder.event(event="starttls")
        await super().smtp_STARTTLS(arg)

    async def smtp_MAIL(self, arg):
        Server.mail_from_count += 1
        self.recorder.event(event="mail", arg=arg)
        behaviour = self.args.mail_from
        if behaviour == "close-once" and Server.mail_from_count == 1:
            self.transport.close()
            return
        if behaviour == "stall":
            await asyncio.sleep(3600)
        await super().smtp_MAIL(arg)


def tls_context(args):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    return context


async def serve(args):
    recorder = Recorder(args.outdir)
    handler = Handler(args, recorder)
    wanted = set(m for m in args.auth.split(",") if m) if args.auth else set()
    every = {"PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5"}
    kwargs = dict(
        hostname="localhost",
        auth_exclude_mechanism=sorted(every - wanted),
        auth_required=args.auth_required,
        # With implicit TLS the whole connection is encrypted from the start.
        auth_require_tls=args.tls != "implicit",
        timeout=60,
    )
    if args.tls == "starttls":
        kwargs.update(tls_context=tls_context(args), require_starttls=True)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: Server(handler, args, recorder, **kwargs),
        host="127.0.0.1",
        port=args.port,
        ssl=tls_context(args) if args.tls == "implicit" else None,
    )
    port = server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set_result, None)
    await stop
    server.close()


def main():
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", choices=["starttls", "implicit", "none"], default="starttls")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth", default="", help="comma-separated mechanisms to offer")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--stall-greeting", type=float, default=0)
    parser.add_argument("--mail-from", choices=["accept", "close-once", "stall"], default="accept")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())
