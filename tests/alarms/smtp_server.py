#!/usr/bin/python3
"""A mail server on loopback for the alarm mail tests: implicit TLS with the given
certificate, AUTH with one login and password, every accepted message written to the
mailbox folder as JSON
(with the name the client greeted with). Prints "PORT <n>" once it accepts connections and runs until its
standard input closes. Options make it refuse recipients, offer other logins or none, fall
silent after a message's data, or greet with control characters.

A caller that can neither wait for it nor talk to its standard streams (a Windows program
under Wine) passes --make-cert (the certificate is made here, by openssl), --port-file (the
"PORT <n>" line goes there, written whole, and the file is removed when the server ends) and
--stop-file (the server ends once that file exists, or after an hour)."""
import argparse
import asyncio
import json
import os
import socket
import ssl
import subprocess
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, auth_mechanism


class Mailbox:
    def __init__(self, folder, refused=(), silent_after_data=False):
        self.folder = folder
        self.count = 0
        self.refused = set(refused)
        self.silent_after_data = silent_after_data

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.silent_after_data:
            # The message's data has come in; the reply never goes out.
            await asyncio.sleep(3600)
        self.count += 1
        path = os.path.join(self.folder, "mail-%d.json" % self.count)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump({"helo": session.host_name,
                       "mail_from": envelope.mail_from,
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


class CramMd5Only(SMTP):
    """A server whose only login is CRAM-MD5 (LOGIN and PLAIN are left out)."""

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        return AuthResult(success=False, handled=False)


class CramMd5OnlyController(Controller):
    def factory(self):
        return CramMd5Only(self.handler, auth_exclude_mechanism=["LOGIN", "PLAIN"], **self.SMTP_kwargs)


class NoAuthMailbox(Mailbox):
    """Offers no AUTH at all: a relay that needs no login."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return [r for r in responses if not r.startswith("250-AUTH")]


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
    p.add_argument("--refuse-recipient", action="append", default=[])
    p.add_argument("--silent-after-data", action="store_true")
    p.add_argument("--auth", choices=["login", "cram-md5", "none"], default="login")
    p.add_argument("--require-login", action="store_true")
    p.add_argument("--noisy-greeting", action="store_true")
    p.add_argument("--make-cert", metavar="NAME")
    p.add_argument("--port-file")
    p.add_argument("--stop-file")
    a = p.parse_args()
    if a.make_cert:
        names = ("subjectAltName=DNS:localhost,IP:127.0.0.1" if a.make_cert == "localhost"
                 else "subjectAltName=DNS:" + a.make_cert)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=" + a.make_cert, "-addext", names, "-keyout", a.key, "-out", a.cert],
                       check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    port = free_port()
    # Implicit TLS counts as TLS here, so AUTH is offered without STARTTLS.
    kind = RefusingQuitController if a.refuse_quit else Controller
    mailbox_kind = Mailbox
    extra = {}
    if a.auth == "cram-md5":
        kind = CramMd5OnlyController
    elif a.auth == "none":
        mailbox_kind = NoAuthMailbox
    if a.noisy_greeting:
        # Escape, bell, backspace, tab, DEL and a C1 control inside the greeting.
        extra["ident"] = "ESMTP \x1b[2J\x07ready\x08\tnow\x7f\u0085 here"
        extra["enable_SMTPUTF8"] = True
    controller = kind(mailbox_kind(a.mailbox, a.refuse_recipient, a.silent_after_data), hostname="127.0.0.1",
                      port=port, ssl_context=context, authenticator=Authenticator(a.login, a.password),
                      auth_require_tls=False, auth_required=(a.auth == "login" or a.require_login), **extra)
    controller.start()
    if a.port_file:
        with open(a.port_file + ".part", "w") as f:
            f.write("PORT %d\n" % port)
        os.replace(a.port_file + ".part", a.port_file)
    else:
        print("PORT %d" % port, flush=True)
    if a.stop_file:
        end = time.monotonic() + 3600
        while not os.path.exists(a.stop_file) and time.monotonic() < end:
            time.sleep(0.05)
    else:
        sys.stdin.read()
    controller.stop()
    if a.port_file:
        os.remove(a.port_file)


if __name__ == "__main__":
    main()
