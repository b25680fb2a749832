#!/usr/bin/env python3
"""Seeds a test-environment maildir for the IMAP benchmarks: writes message files directly.

Usage: imap_seed.py MAILDIR_ROOT [COUNT FOLDER]
Creates, under MAILDIR_ROOT (the user's mail home):
  .Bench10k   10,000 messages in mixed charsets, some with attachments
  .BenchBig   one 20 MiB message with a text body, an inline image and attachments
  .F000-.F199 200 empty folders
With COUNT and FOLDER, only .FOLDER with COUNT messages of the same kind.
"""
import base64
import os
import sys
import time

root = sys.argv[1]
count, only = (int(sys.argv[2]), sys.argv[3]) if len(sys.argv) > 3 else (10000, None)


def folder(name):
    path = os.path.join(root, "." + name) if name else root
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(path, sub), exist_ok=True)
    return path


def write(path, n, data):
    name = f"{1700000000 + n}.M{n}P1.bench:2,{'S' if n % 3 else ''}"
    with open(os.path.join(path, "cur", name), "wb") as f:
        f.write(data)
    t = 1700000000 + n
    os.utime(os.path.join(path, "cur", name), (t, t))


folder("")
box = folder(only or "Bench10k")
bodies = [
    ("utf-8", "8bit", "你好，这是第 {n} 封测试邮件。".encode() + b" The quick brown fox jumps over the lazy dog. " * 20),
    ("gbk", "base64", base64.encodebytes(("第 {n} 封：中文预览测试。" * 30).encode("gbk"))),
    ("us-ascii", "7bit", b"Plain ASCII body number {n}. " * 40),
]
for n in range(1, count + 1):
    charset, encoding, body = bodies[n % len(bodies)]
    body = body.replace(b"{n}", str(n).encode())
    headers = (f"From: Sender {n % 50} <sender{n % 50}@example.test>\r\nTo: bench@example.test\r\n"
               f"Subject: =?utf-8?B?{base64.b64encode(f'测试邮件 {n}'.encode()).decode()}?=\r\n"
               f"Date: {time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime(1700000000 + n * 60))}\r\n"
               f"Message-ID: <bench-{n}@example.test>\r\nReferences: <bench-{max(1, n - 1)}@example.test>\r\n"
               f"MIME-Version: 1.0\r\n").encode()
    if n % 10 == 0:
        msg = headers + (b"Content-Type: multipart/mixed; boundary=xx\r\n\r\n--xx\r\n"
                         b"Content-Type: text/plain; charset=" + charset.encode() +
                         b"\r\nContent-Transfer-Encoding: " + encoding.encode() + b"\r\n\r\n" + body +
                         b"\r\n--xx\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                         b"Content-Transfer-Encoding: base64\r\n\r\n" + base64.encodebytes(os.urandom(3000)) + b"--xx--\r\n")
    else:
        msg = headers + (b"Content-Type: text/plain; charset=" + charset.encode() +
                         b"\r\nContent-Transfer-Encoding: " + encoding.encode() + b"\r\n\r\n" + body + b"\r\n")
    write(box, n, msg)

if only:
    sys.exit(0)

big = folder("BenchBig")
parts = [b"--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + "大邮件正文。".encode() * 100000 + b"\r\n",
         b"--b\r\nContent-Type: image/png\r\nContent-ID: <img1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         + base64.encodebytes(os.urandom(1 << 20))]
for i in range(6):
    parts.append(b"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=f%d.bin\r\n"
                 b"Content-Transfer-Encoding: base64\r\n\r\n" % i + base64.encodebytes(os.urandom(int(2.2 * (1 << 20)))))
msg = (b"From: a@example.test\r\nTo: b@example.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
       b"Content-Type: multipart/mixed; boundary=b\r\n\r\n" + b"".join(parts) + b"--b--\r\n")
write(big, 1, msg)
print(f"big message: {len(msg)} bytes")

for i in range(200):
    folder(f"F{i:03d}")
