#!/usr/bin/env python3
"""growth-mails.py <folder> <first> <count>: writes mails number first ..
first+count-1 as "<n>.eml" into the folder: plain text, half in UTF-8 and
half in ISO-2022-JP, a few hundred bytes of body each, every one carrying
the ten words below ("invoice" among them) and one in 50 the word
"zanzibar" (the body search benchmarks count both). Mail n is dated
n minutes after 2024-01-01, as mail arrives: in the order it is stored."""
import email.utils
import os
import sys

folder, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
words = ("order", "invoice", "shipping", "chair", "table", "refund", "delivery", "question", "support", "account")
for n in range(first, first + count):
    body_words = " ".join(words[(n * 7 + i) % len(words)] for i in range(40))
    marker = " zanzibar" if n % 50 == 0 else ""
    if n % 2:
        charset, cte = "utf-8", "8bit"
        text = "こんにちは。注文 %d についてのお問い合わせです。\n%s%s\n" % (n, body_words, marker)
        raw = text.encode("utf-8")
    else:
        charset, cte = "iso-2022-jp", "7bit"
        text = "お世話になっております。見積 %d の件です。\n%s%s\n" % (n, body_words, marker)
        raw = text.encode("iso-2022-jp")
    head = ("From: Customer %d <customer%d@example.org>\r\n"
            "To: support@example.com\r\n"
            "Subject: Question %d about order %d\r\n"
            "Date: %s\r\n"
            "Message-ID: <growth-%d@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"%s\"\r\n"
            "Content-Transfer-Encoding: %s\r\n\r\n") % (
        n % 997, n % 997, n, n, email.utils.formatdate(1704067200 + 60 * n), n, charset, cte)
    with open(os.path.join(folder, "%08d.eml" % n), "wb") as f:
        f.write(head.encode("ascii") + raw.replace(b"\n", b"\r\n"))
