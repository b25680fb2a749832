#!/usr/bin/env python3
"""Fills a mailbox of the test server with the mail a new user meets: plain and rich mail, remote and
inline images, attachments (one of them a program), Chinese in UTF-8 and GB18030, a conversation, and
hostile text in the places the window shows.

usage: seed_mailbox.py HOST PORT CA_FILE USER PASSWORD
"""
import base64
import datetime
import email.policy
import imaplib
import ssl
import struct
import sys
import zlib
from email.headerregistry import Address
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid

SELF = "example.test"


def png(width, height, rgb):
    """A solid-colour PNG, so the inline image shows as something a human can see."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def date(minutes_ago):
    return format_datetime(datetime.datetime.now().astimezone() - datetime.timedelta(minutes=minutes_ago))


def base(subject, sender, minutes_ago, to=("我", "me@" + SELF)):
    m = EmailMessage(policy=email.policy.SMTP)
    m["From"] = Address(sender[0], addr_spec=sender[1])
    m["To"] = Address(to[0], addr_spec=to[1])
    m["Subject"] = subject
    m["Date"] = date(minutes_ago)
    m["Message-ID"] = make_msgid(domain=SELF)
    return m


def messages():
    out = []

    m = base("周五的项目例会改到下午三点", ("王芳", "wangfang@" + SELF), 300)
    m.set_content("大家好：\n\n周五的项目例会改到下午三点，地点不变（3 楼会议室）。\n"
                  "议程见 https://wiki.example.test/meeting 。\n\n王芳\n")
    out.append(m)

    # GB18030: the body and the subject in the legacy encoding a user still receives.
    text = "您好，\n\n附上本季度的报销说明，请在月底前提交。\n\n财务部 李雷\n"
    raw = ("From: =?GB18030?B?{}?= <lilei@{}>\r\nTo: me@{}\r\nSubject: =?GB18030?B?{}?=\r\n"
           "Date: {}\r\nMessage-ID: {}\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=GB18030\r\nContent-Transfer-Encoding: base64\r\n\r\n").format(
        base64.b64encode("李雷".encode("gb18030")).decode(), SELF, SELF,
        base64.b64encode("报销说明（季度）".encode("gb18030")).decode(), date(240), make_msgid(domain=SELF))
    out.append(raw.encode() + base64.encodebytes(text.encode("gb18030")).replace(b"\n", b"\r\n"))

    m = base("本周精选：十个提高效率的小技巧", ("资讯周刊", "news@" + SELF), 200)
    m.set_content("本周精选（纯文本版）")
    m.add_alternative("""<html><body style="font-family:sans-serif">
<h2>本周精选</h2>
<p><img src="https://images.test/img/size/600/banner.png" width="600" alt="横幅"></p>
<p>十个提高效率的小技巧，<a href="https://news.example.test/tips">点此阅读全文</a>。</p>
<table><tr><td style="background:#eef">一、整理收件箱</td><td>二、善用星标</td></tr></table>
<img src="https://images.test/pixel.png?u=tracking" width="1" height="1">
</body></html>""", subtype="html")
    out.append(m)

    m = base("团建照片", ("陈晨", "chenchen@" + SELF), 150)
    m.set_content("照片见正文。")
    m.add_alternative('<p>上周团建的合影：</p><p><img src="cid:photo1"></p><p>陈晨</p>', subtype="html")
    m.get_payload()[1].add_related(png(240, 120, (80, 140, 220)), "image", "png", cid="<photo1>",
                                   filename="合影.png")
    out.append(m)

    m = base("合同与安装程序", ("赵强", "zhaoqiang@" + SELF), 100)
    m.set_content("合同和客户端安装程序在附件里，请查收。\n")
    m.add_attachment(b"%PDF-1.4\n% trial\n" + b"0" * 40000, maintype="application", subtype="pdf",
                     filename="合同（草案）.pdf")
    m.add_attachment(b"MZ\x90\x00" + b"\x00" * 2000, maintype="application", subtype="x-msdownload",
                     filename="setup.exe")
    m.add_attachment(png(32, 32, (200, 60, 60)), maintype="image", subtype="png", filename="截图.png",
                     disposition="inline")
    out.append(m)

    # A conversation of three.
    first = base("下季度预算", ("刘洋", "liuyang@" + SELF), 90)
    first.set_content("预算初稿已上传，请大家看看。\n")
    out.append(first)
    reply = base("回复：下季度预算", ("我", "me@" + SELF), 60, to=("刘洋", "liuyang@" + SELF))
    reply["In-Reply-To"] = first["Message-ID"]
    reply["References"] = first["Message-ID"]
    reply.set_content("市场部分还需要再加 10%。\n\n> 预算初稿已上传，请大家看看。\n")
    out.append(reply)
    third = base("回复：下季度预算", ("刘洋", "liuyang@" + SELF), 30)
    third["In-Reply-To"] = reply["Message-ID"]
    third["References"] = first["Message-ID"] + " " + reply["Message-ID"]
    third.set_content("好的，我改一下再发。\n")
    out.append(third)

    # Hostile text where the window shows mail data: markup, "&", and a bidi override in a file name.
    m = base("<b>紧急</b> & <img src=x> 账户验证", ("<i>客服</i> & 支持", "support@" + SELF), 10)
    m.set_content("请勿点击：javascript:alert(1)\n")
    m.add_attachment(b"not really a picture", maintype="application", subtype="octet-stream",
                     filename="invoice\u202egpj.exe")
    out.append(m)
    return out


def main():
    host, port, ca, user, password = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca)
    with imaplib.IMAP4_SSL(host, int(port), ssl_context=context) as imap:
        imap.login(user, password)
        for m in messages():
            data = m if isinstance(m, bytes) else m.as_bytes()
            status, _ = imap.append("INBOX", "", None, data)
            if status != "OK":
                sys.exit("seed_mailbox: append refused")
    print(f"seed_mailbox: {len(messages())} messages in INBOX of {user}")


if __name__ == "__main__":
    main()
