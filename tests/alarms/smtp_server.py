#!/usr/bin/python3
"""A mail server on loopback for the alarm mail tests: implicit TLS with the given
certificate, AUTH with one login and password, every accepted message written to the
mailbox folder as JSON. Prints "PORT <n>" once it accepts connections and runs until its
standard input closes."""
import argparse
import json
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Mailbox:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "mail-%d.json" % self.count)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump({"mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos,
                       "content": envelope.original_content.decode("utf-8", "replace")}, f)
        os.rename(path + ".part", path)
        return "250 Message accepted for delivery"


class Authenticator:
    def __init__(self, login, password):
        self.login = login.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.login
              and auth_data.password == self.password)
        # handled=False: a refusal gets the ordinary 535 reply.
        return AuthResult(success=ok, handled=False)


class RefusingQuit(SMTP):
    """A server that answers QUIT with an error (and leaves the closing to the client)."""

    async def smtp_QUIT(self, arg):
        await self.push("500 5.5.1 QUIT not now")


class RefusingQuitController(Controller):
    def factory(self):
        return RefusingQuit(self.handler, **self.SMTP_kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--login", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--mailbox", required=True)
    p.add_argument("--refuse-quit", action="store_true")
    a = p.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    port = free_port()
    # Implicit TLS counts as TLS here, so AUTH is offered without STARTTLS.
    kind = RefusingQuitController if a.refuse_quit else Controller
    controller = kind(Mailbox(a.mailbox), hostname="127.0.0.1", port=port,
                            ssl_context=context, authenticator=Authenticator(a.login, a.password),
                            auth_require_tls=False, auth_required=True)
    controller.start()
    print("PORT %d" % port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
