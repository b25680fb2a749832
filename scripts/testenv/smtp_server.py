#!/usr/bin/python3
"""SMTP test server: implicit TLS, STARTTLS-required and plain listeners on 127.0.0.1.

AUTH PLAIN, LOGIN, CRAM-MD5 and XOAUTH2 accept any user name with the test environment's password
(XOAUTH2: with its OAuth access token). Accepted mail is handed to Dovecot's LDA, so it lands in the
recipient's INBOX on the "full" Dovecot instance (the local part is the Dovecot user).

Recipients whose local part starts with these words make the server misbehave on purpose:
  refuse...            RCPT is refused with 550
  drop-after-data...   the connection is closed after the message data, without a reply
  slow...              the reply to the message data comes after 30 seconds
"""
import argparse
import asyncio
import base64
import hmac
import json
import os
import secrets
import signal
import ssl
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# A failed AuthResult must say handled=False, or the library sends no reply at all.

MAX_MESSAGE_BYTES = 26214400  # 25 MiB, announced as SIZE


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--ssl-port", type=int, required=True)
    p.add_argument("--starttls-port", type=int, required=True)
    p.add_argument("--plain-port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--password-file", required=True)
    p.add_argument("--oauth-token-file", required=True)
    p.add_argument("--dovecot-conf", required=True)
    return p.parse_args()


class Handler:
    def __init__(self, password, oauth_token, dovecot_conf):
        self.password = password
        self.oauth_token = oauth_token
        self.dovecot_conf = dovecot_conf

    # --- authentication -------------------------------------------------------------------------------
    def authenticator(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login
              and hmac.compare_digest(auth_data.password, self.password.encode()))
        return AuthResult(success=bool(ok), handled=False)

    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{secrets.token_hex(8)}.{int(time.time())}@ostra.test>".encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.rsplit(b" ", 1)
        want = hmac.new(self.password.encode(), challenge, "md5").hexdigest().encode()
        return AuthResult(success=bool(user) and hmac.compare_digest(digest, want), handled=False)

    async def auth_XOAUTH2(self, server, args):
        if len(args) > 1:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except Exception:
                return AuthResult(success=False, handled=False)
        else:
            blob = await server.challenge_auth("")
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=False)
        fields = dict(part.split(b"=", 1) for part in blob.split(b"\x01") if b"=" in part)
        token = fields.get(b"auth", b"")
        if fields.get(b"user") and hmac.compare_digest(token, b"Bearer " + self.oauth_token.encode()):
            return AuthResult(success=True)
        # The provider's style: a JSON challenge, then the final refusal after the client's empty answer.
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "https://mail.google.com/"})
        await server.challenge_auth(error)
        return AuthResult(success=False, handled=False)

    # --- envelope and delivery ------------------------------------------------------------------------
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].startswith("refuse"):
            return f"550 5.1.1 <{address}>: Recipient address rejected: User unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        locals_ = [r.split("@")[0] for r in envelope.rcpt_tos]
        if any(l.startswith("drop-after-data") for l in locals_):
            server.transport.abort()
            return "250 OK"
        if any(l.startswith("slow") for l in locals_):
            await asyncio.sleep(30)
        for local in locals_:
            proc = await asyncio.create_subprocess_exec(
                "/usr/lib/dovecot/dovecot-lda", "-c", self.dovecot_conf, "-d", local,
                "-f", envelope.mail_from or "MAILER-DAEMON",
                "-o", "postmaster_address=postmaster@ostra.test",
                stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.DEVNULL,
                stderr=asyncio.subprocess.PIPE)
            _, err = await proc.communicate(envelope.original_content)
            if proc.returncode != 0:
                return "451 4.3.0 Local delivery failed: " + err.decode(errors="replace").strip()[:200]
        return "250 2.0.0 OK: delivered"


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


async def main():
    args = parse_args()
    password = open(args.password_file).read().strip()
    oauth_token = open(args.oauth_token_file).read().strip()
    handler = Handler(password, oauth_token, args.dovecot_conf)
    ctx = tls_context(args.cert, args.key)
    loop = asyncio.get_running_loop()

    def factory(**kwargs):
        return lambda: SMTP(handler, hostname="smtp.ostra.test", data_size_limit=MAX_MESSAGE_BYTES,
                            authenticator=handler.authenticator, auth_required=True, **kwargs)

    servers = [
        # The implicit-TLS listener is encrypted from the first byte, which the library does not notice by
        # itself; AUTH is allowed there as on the upgraded connection.
        await loop.create_server(factory(auth_require_tls=False), "127.0.0.1", args.ssl_port, ssl=ctx),
        await loop.create_server(factory(tls_context=ctx, require_starttls=True), "127.0.0.1", args.starttls_port),
        await loop.create_server(factory(auth_require_tls=False), "127.0.0.1", args.plain_port),
    ]
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    for s in servers:
        s.close()


if __name__ == "__main__":
    os.umask(0o077)
    asyncio.run(main())
