#!/usr/bin/python3
"""HTTPS test server for discovery, OAuth and remote-image fixtures.

Every test host name resolves to this one server through the client's connection rules; the Host
header picks the fixture. The certificate (made by start-smtp-http-dns.sh from the run's CA) names
every domain below and its subdomains. `--print-domains` lists them for the certificate.

Fixtures by host:
  autoconfig.ac-host.test, ac-wellknown.test, ispdb.test/v1.1/ac-ispdb.test   autoconfig documents
  ac-fail.test and its subdomains                 every candidate fails in a different way
  ac-size.test / ac-oversize.test                 bodies of exactly 524,288 / 524,289 bytes
  ac-redirect.test / ac-toomany.test / ac-httpredirect.test   two, three and an http redirect
  ac-dovecot.test / ac-plain.test                 the test Dovecot itself, over implicit TLS / unencrypted
  ad-ok.test, ad-redirect.test (-> ad-target.test), ad-published.test, ad-loop.test, ad-http.test
  oauth.test/token                                token endpoint answering by refresh token
  images.test/..., images.test/img/...           image fixtures (image_fixture lists the latter)
  control.test/requests?domain=D                  the requests seen for D (GET), or forget them (DELETE)
  updates.test/MODE/PATH                          files the update tests put under --update-dir (update_fixture)
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import struct
import threading
import time
import urllib.parse
import zlib

DOMAINS = [
    "ac-host.test", "ac-wellknown.test", "ac-ispdb.test", "ac-fail.test", "ac-size.test", "ac-oversize.test",
    "ac-redirect.test", "ac-toomany.test", "ac-httpredirect.test", "ad-ok.test", "ad-redirect.test",
    "ad-target.test", "ad-published.test", "ad-loop.test", "ad-http.test", "srv-ok.test", "srv-fallback.test",
    "srv-dot.test", "nothing.test", "ac-dovecot.test", "ac-plain.test", "ispdb.test", "oauth.test",
    "images.test", "control.test", "updates.test",
]

AD_REQUEST_NS = "http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006"


def autoconfig_doc(imap_host, smtp_host, username="%EMAILADDRESS%", imap_auth="password-cleartext",
                   incoming_type="imap", padding="", imap_port=993, imap_socket="SSL", smtp_port=587,
                   smtp_socket="STARTTLS"):
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="fixture">
    <displayName>Fixture</displayName>
    <incomingServer type="pop3">
      <hostname>pop.fixture.test</hostname><port>995</port><socketType>SSL</socketType>
    </incomingServer>
    <incomingServer type="{incoming_type}">
      <hostname>{imap_host}</hostname>
      <port>{imap_port}</port>
      <socketType>{imap_socket}</socketType>
      <authentication>{imap_auth}</authentication>
      <username>{username}</username>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>{smtp_host}</hostname>
      <port>{smtp_port}</port>
      <socketType>{smtp_socket}</socketType>
      <authentication>password-cleartext</authentication>
      <username>{username}</username>
    </outgoingServer>
  </emailProvider>{padding}
</clientConfig>
"""


def sized_doc(size):
    base = autoconfig_doc("imap.%EMAILDOMAIN%", "smtp.%EMAILDOMAIN%")
    fill = size - len(base.encode()) - len("<!--  -->")
    doc = autoconfig_doc("imap.%EMAILDOMAIN%", "smtp.%EMAILDOMAIN%", padding="<!-- " + "x" * fill + " -->")
    assert len(doc.encode()) == size
    return doc


def autodiscover_doc(imap_host, smtp_host, login=""):
    login_xml = f"<LoginName>{login}</LoginName>" if login else ""
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006">
  <Response xmlns="http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a">
    <Account>
      <AccountType>email</AccountType>
      <Action>settings</Action>
      <Protocol><Type>IMAP</Type><Server>{imap_host}</Server><Port>993</Port><SSL>on</SSL>{login_xml}</Protocol>
      <Protocol><Type>SMTP</Type><Server>{smtp_host}</Server><Port>587</Port><SSL>off</SSL><Encryption>TLS</Encryption></Protocol>
    </Account>
  </Response>
</Autodiscover>
"""


def autodiscover_redirect(url, action="redirect", element="RedirectURL"):
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Autodiscover xmlns="http://schemas.microsoft.com/exchange/autodiscover/responseschema/2006">
  <Response xmlns="http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a">
    <Account><Action>{action}</Action><{element}>{url}</{element}></Account>
  </Response>
</Autodiscover>
"""


def png_pixel(rgb=(0x2b, 0x6c, 0xb0)):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"\x00" + bytes(rgb)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


GIF_PIXEL = base64.b64decode("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==")
AD_PATH = "/autodiscover/autodiscover.xml"
AC_PATH = "/mail/config-v1.1.xml"
WK_PATH = "/.well-known/autoconfig/mail/config-v1.1.xml"
XML = "application/xml"


SVG_WITH_SCRIPT = (b'<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1" onload="alert(1)">'
                   b'<script>alert(document.cookie)</script><rect width="1" height="1"/></svg>')


def png_of_size(size, tag=b""):
    """A PNG signature and header followed by filler: exactly `size` bytes that are a PNG by their signature."""
    head = png_pixel()[:33] + tag
    return head + b"\0" * (size - len(head))


def trickle(total, every):
    """A streamed body: `total` bytes of a PNG, one byte every `every` seconds."""
    def write(wfile):
        body = png_of_size(total)
        for i in range(total):
            wfile.write(body[i:i + 1])
            wfile.flush()
            time.sleep(every)
    return write


def image_fixture(name):
    """Remote-image fixtures under https://images.test/img/: name -> answer, None for 404.

    size/N/TAG.png   a PNG of exactly N bytes (TAG keeps URLs distinct)
    hops/N/x.png     N redirects, then a PNG; loop: redirects to itself
    to-file, to-ftp, to-javascript, to-private   redirects to other schemes and into the user's network
    lying.png        an HTML page labelled image/png;  png-as-html: a PNG labelled text/html
    svg, svg-as-png  an SVG with a script, labelled as SVG and as PNG
    huge-length      announces far more than it sends;  trickle: a byte every 0.2 s
    status/N         a PNG with status N
    """
    redirect = lambda to: (302, "text/plain", b"moved", {"Location": to})
    parts = name.split("/")
    if parts[0] == "size" and len(parts) == 3 and parts[1].isdigit():
        return (200, "image/png", png_of_size(int(parts[1]), parts[2].encode()), {})
    if parts[0] == "hops" and len(parts) == 3 and parts[1].isdigit():
        n = int(parts[1])
        return redirect(f"/img/hops/{n - 1}/{parts[2]}") if n > 0 else (200, "image/png", png_pixel(), {})
    if parts[0] == "status" and len(parts) == 2 and parts[1].isdigit():
        return (int(parts[1]), "image/png", png_pixel(), {})
    fixed = {
        "loop": lambda: redirect("https://images.test/img/loop"),
        "to-file": lambda: redirect("file:///etc/passwd"),
        "to-ftp": lambda: redirect("ftp://images.test/img/pixel.png"),
        "to-javascript": lambda: redirect("javascript:alert(1)"),
        "to-private": lambda: redirect("https://10.0.0.1/img/size/100/p.png"),
        "lying.png": lambda: (200, "image/png", b"<html><script>alert(1)</script></html>", {}),
        "png-as-html": lambda: (200, "text/html", png_pixel(), {}),
        "IMAGE-PNG": lambda: (200, "IMAGE/PNG", png_pixel(), {}),
        "svg": lambda: (200, "image/svg+xml", SVG_WITH_SCRIPT, {}),
        "svg-as-png": lambda: (200, "image/png", SVG_WITH_SCRIPT, {}),
        "huge-length": lambda: (200, "image/png", png_pixel(), {"Content-Length": "99999999999999"}),
        "trickle": lambda: (200, "image/png", trickle(4096, 0.2), {"Content-Length": "4096"}),
    }
    handler = fixed.get(name)
    return handler() if handler else None


def update_fixture(root, name):
    """updates.test/MODE/PATH for a file PATH under root:
    f/PATH         the file with its length
    chunked/PATH   the file in chunks, no length announced
    short/PATH     the whole length announced, half the bytes sent, then the connection closed
    trickle/PATH   the whole length announced, one byte every 0.05 s
    held/PATH      the whole length announced, the bytes sent once the file PATH.go exists (at most 60 s), so
                   a test sees the client mid-download for as long as it needs
    hop/PATH       a redirect to https://updates.test/f/PATH
    to-http/PATH   a redirect to http://updates.test/f/PATH
    status/N       an empty answer with status N
    """
    mode, _, rel = name.partition("/")
    if mode == "status" and rel.isdigit():
        return (int(rel), "text/plain", b"", {})
    if mode == "hop":
        return (302, "text/plain", b"moved", {"Location": "https://updates.test/f/" + rel})
    if mode == "to-http":
        return (302, "text/plain", b"moved", {"Location": "http://updates.test/f/" + rel})
    path = os.path.realpath(os.path.join(root, rel))
    if not root or not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    binary = "application/octet-stream"
    if mode == "f":
        return (200, binary, data, {})
    if mode == "chunked":
        def chunks(wfile):
            for i in range(0, len(data), 4096):
                piece = data[i:i + 4096]
                wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            wfile.write(b"0\r\n\r\n")
        return (200, binary, chunks, {"Transfer-Encoding": "chunked"})
    if mode == "short":
        return (200, binary, lambda wfile: wfile.write(data[:len(data) // 2]), {"Content-Length": str(len(data))})
    if mode == "trickle":
        def slow(wfile):
            for i in range(len(data)):
                wfile.write(data[i:i + 1])
                wfile.flush()
                time.sleep(0.05)
        return (200, binary, slow, {"Content-Length": str(len(data))})
    if mode == "held":
        def held(wfile):
            wfile.flush()
            end = time.monotonic() + 60
            while not os.path.exists(path + ".go") and time.monotonic() < end:
                time.sleep(0.05)
            wfile.write(data)
        return (200, binary, held, {"Content-Length": str(len(data))})
    return None


def id_token(claims):
    def seg(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()
    return seg({"alg": "RS256", "typ": "JWT"}) + "." + seg(claims) + ".c2lnbmF0dXJl"


class Fixtures:
    def __init__(self, oauth_token, imap_ssl_port=0, imap_plain_port=0, smtp_ssl_port=0, smtp_plain_port=0):
        self.oauth_token = oauth_token
        self.imap_ssl_port, self.imap_plain_port = imap_ssl_port, imap_plain_port
        self.smtp_ssl_port, self.smtp_plain_port = smtp_ssl_port, smtp_plain_port
        self.lock = threading.Lock()
        self.seen = []  # (method, host, path-with-query)
        self.update_dir = ""

    def record(self, method, host, path):
        with self.lock:
            self.seen.append((method, host, path))

    def requests_for(self, domain):
        def matches(host, path):
            return host == domain or host.endswith("." + domain) or (host == "ispdb.test" and path.endswith("/" + domain))
        with self.lock:
            return [f"{m} {h} {p}" for (m, h, p) in self.seen if matches(h, p)]

    def forget(self, domain):
        keep = set(self.requests_for(domain))
        with self.lock:
            self.seen = [s for s in self.seen if f"{s[0]} {s[1]} {s[2]}" not in keep]

    # Returns (status, content type, body, extra headers) or None for 404.
    def answer(self, method, host, path, query, body, headers):
        if method == "GET":
            return self.get(host, path, query)
        if method == "POST" and path == AD_PATH:
            return self.autodiscover(host, body)
        if method == "POST" and host == "oauth.test" and path == "/token":
            return self.token(body, headers)
        return None

    def get(self, host, path, query):
        redirect = lambda to: (302, "text/plain", b"moved", {"Location": to})
        ok = lambda doc: (200, XML, doc.encode(), {})
        if path in (AC_PATH, WK_PATH) and query.get("emailaddress", [""])[0] == "":
            return (400, "text/plain", b"missing emailaddress", {})
        table = {
            ("autoconfig.ac-host.test", AC_PATH): lambda: ok(autoconfig_doc(
                "imap.%EMAILDOMAIN%", "smtp.%EMAILDOMAIN%", username="%EMAILLOCALPART%")),
            ("ac-wellknown.test", WK_PATH): lambda: ok(autoconfig_doc(
                "mail.ac-wellknown.test", "mail.ac-wellknown.test", imap_auth="OAuth2")),
            ("ispdb.test", "/v1.1/ac-ispdb.test"): lambda: ok(autoconfig_doc("imap.isp.test", "smtp.isp.test")),
            ("autoconfig.ac-dovecot.test", AC_PATH): lambda: ok(autoconfig_doc(
                "127.0.0.1", "127.0.0.1", username="%EMAILLOCALPART%", imap_port=self.imap_ssl_port,
                smtp_port=self.smtp_ssl_port, smtp_socket="SSL")),
            ("autoconfig.ac-plain.test", AC_PATH): lambda: ok(autoconfig_doc(
                "127.0.0.1", "127.0.0.1", username="%EMAILLOCALPART%", imap_port=self.imap_plain_port,
                imap_socket="plain", smtp_port=self.smtp_plain_port, smtp_socket="plain")),
            ("autoconfig.ac-fail.test", AC_PATH): lambda: ok(autoconfig_doc("pop.x", "smtp.x", incoming_type="pop3")),
            ("ac-fail.test", WK_PATH): lambda: ok(autoconfig_doc("", "smtp.ac-fail.test")),
            ("ispdb.test", "/v1.1/ac-fail.test"): lambda: ok(sized_doc(600_000)),
            ("autoconfig.ac-size.test", AC_PATH): lambda: ok(sized_doc(524_288)),
            ("autoconfig.ac-oversize.test", AC_PATH): lambda: ok(sized_doc(524_289)),
            ("autoconfig.ac-redirect.test", AC_PATH): lambda: redirect("https://ac-redirect.test/hop1"),
            ("ac-redirect.test", "/hop1"): lambda: redirect("/final.xml"),
            ("ac-redirect.test", "/final.xml"): lambda: ok(autoconfig_doc("imap.redirected.test", "smtp.redirected.test")),
            ("autoconfig.ac-toomany.test", AC_PATH): lambda: redirect("https://ac-toomany.test/hop1"),
            ("ac-toomany.test", "/hop1"): lambda: redirect("https://ac-toomany.test/hop2"),
            ("ac-toomany.test", "/hop2"): lambda: redirect("https://ac-toomany.test/hop3"),
            ("ac-toomany.test", "/hop3"): lambda: ok(autoconfig_doc("imap.toomany.test", "smtp.toomany.test")),
            ("autoconfig.ac-httpredirect.test", AC_PATH): lambda: redirect("http://ac-httpredirect.test/plain.xml"),
            ("images.test", "/pixel.png"): lambda: (200, "image/png", png_pixel(), {}),
            ("images.test", "/pixel.gif"): lambda: (200, "image/gif", GIF_PIXEL, {}),
            ("images.test", "/redirect.png"): lambda: redirect("https://images.test/pixel.png"),
            ("images.test", "/not-an-image.png"): lambda: (200, "text/html", b"<html>hello</html>", {}),
        }
        handler = table.get((host, path))
        if handler:
            return handler()
        if host == "images.test" and path.startswith("/img/"):
            return image_fixture(path[len("/img/"):])
        if host == "updates.test":
            return update_fixture(self.update_dir, path[1:])
        return None

    def autodiscover(self, host, body):
        text = body.decode(errors="replace")
        if AD_REQUEST_NS not in text or "<EMailAddress>" not in text:
            return (400, "text/plain", b"not an Autodiscover request", {})
        ok = lambda doc: (200, "text/xml", doc.encode(), {})
        table = {
            "autodiscover.ad-ok.test": lambda: ok(autodiscover_doc("imap.ad-ok.test", "smtp.ad-ok.test", login="corp\\zs")),
            "autodiscover.ad-redirect.test": lambda: ok(autodiscover_redirect("https://ad-target.test" + AD_PATH)),
            "ad-target.test": lambda: ok(autodiscover_doc("imap.ad-target.test", "smtp.ad-target.test")),
            "autodiscover.ad-published.test": lambda: ok(autodiscover_redirect(
                "https://ad-target.test" + AD_PATH, action="redirectUrl", element="RedirectUrl")),
            "autodiscover.ad-loop.test": lambda: ok(autodiscover_redirect("https://ad-loop.test" + AD_PATH)),
            "ad-loop.test": lambda: ok(autodiscover_redirect("https://autodiscover.ad-loop.test" + AD_PATH)),
            "autodiscover.ad-http.test": lambda: ok(autodiscover_redirect("http://ad-target.test" + AD_PATH)),
            "autodiscover.ac-fail.test": lambda: ok("<Autodiscover><Response>"),
            "ac-fail.test": lambda: (500, "text/plain", b"internal error", {}),
        }
        handler = table.get(host)
        return handler() if handler else None

    def token(self, body, headers):
        form = urllib.parse.parse_qs(body.decode(), keep_blank_values=True)
        refresh = form.get("refresh_token", [""])[0]
        good = {"access_token": "at-" + refresh, "token_type": "Bearer", "expires_in": 3599,
                "id_token": id_token({"email": "user@oauth.test", "sub": "sub-1"})}
        answers = {
            "rt-good": (200, good),
            "rt-rotate": (200, dict(good, refresh_token="rt-rotated")),
            "rt-string-expiry": (200, dict(good, expires_in="3599")),
            "rt-null-expiry": (200, dict(good, expires_in=None)),
            "rt-letters-expiry": (200, dict(good, expires_in="soon")),
            "rt-revoked": (400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."}),
            "rt-500": (500, {}),
            "rt-no-access": (200, {"token_type": "Bearer", "expires_in": 3599}),
            "rt-two-segments": (200, dict(good, id_token="abc.def")),
            "rt-preferred": (200, dict(good, id_token=id_token({"preferred_username": "pu@oauth.test", "sub": "s"}))),
            "rt-smtp": (200, dict(good, access_token=self.oauth_token)),
            # The access token reports what the endpoint received, for checking the request itself.
            "rt-echo": (200, dict(good, access_token=body.decode(),
                                  token_type=headers.get("Content-Type", "") + "|" + headers.get("Accept", ""))),
        }
        if refresh == "rt-big":
            return (200, "application/json", b'{"access_token":"' + b"a" * (2 << 20) + b'"}', {})
        status, obj = answers.get(refresh, (400, {"error": "invalid_grant"}))
        return (status, "application/json", json.dumps(obj).encode(), {})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fixtures: Fixtures = None

    def log_message(self, *args):
        pass

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        if host == "control.test" and parsed.path == "/requests":
            domain = query.get("domain", [""])[0]
            if method == "DELETE":
                self.fixtures.forget(domain)
                return self.reply(204, "text/plain", b"", {})
            return self.reply(200, "text/plain", "\n".join(self.fixtures.requests_for(domain)).encode(), {})
        self.fixtures.record(method, host, self.path)
        answer = self.fixtures.answer(method, host, parsed.path, query, body, self.headers)
        if answer is None:
            return self.reply(404, "text/plain", b"not found", {})
        self.reply(*answer)

    def reply(self, status, content_type, body, headers):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        # A fixture may announce its own length (one that lies, or one for a streamed body).
        if "Content-Length" not in headers and "Transfer-Encoding" not in headers:
            self.send_header("Content-Length", str(len(body)))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if callable(body):
            try:
                body(self.wfile)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True
        elif body:
            self.wfile.write(body)
        if "Content-Length" in headers and not callable(body):
            self.close_connection = True

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--print-domains", action="store_true")
    p.add_argument("--port", type=int)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--oauth-token-file")
    p.add_argument("--update-dir", default="")
    for name in ("--imap-ssl-port", "--imap-plain-port", "--smtp-ssl-port", "--smtp-plain-port"):
        p.add_argument(name, type=int, default=0)
    args = p.parse_args()
    if args.print_domains:
        print("\n".join(DOMAINS))
        return
    Handler.fixtures = Fixtures(open(args.oauth_token_file).read().strip(), args.imap_ssl_port,
                                args.imap_plain_port, args.smtp_ssl_port, args.smtp_plain_port)
    Handler.fixtures.update_dir = args.update_dir
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    os.umask(0o077)
    main()
