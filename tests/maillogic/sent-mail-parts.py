#!/usr/bin/env python3
"""Prints, as JSON, every leaf part of one delivered mail file as Python's
email module (policy.default) reads it: its type, charset, transfer
encoding, file name, defects, whether its payload decodes strictly in its
charset, the decoded text (with LF line ends) of text parts and what glibc's
iconv makes of the same bytes, and the sha256 of every other part; also the
envelope recipients Postfix wrote in front of the message."""
import email
import email.policy
import hashlib
import json
import subprocess
import sys

raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
parts = []
defects = [str(d) for d in msg.defects]
for part in msg.walk():
    defects += [str(d) for d in part.defects]
    if part.is_multipart():
        continue
    item = {'type': part.get_content_type(), 'charset': part.get_content_charset(),
            'cte': part.get('Content-Transfer-Encoding'), 'name': part.get_filename()}
    payload = part.get_payload(decode=True) or b''
    if part.get_content_maintype() == 'text':
        charset = part.get_content_charset() or 'us-ascii'
        try:
            item['text'] = payload.decode(charset).replace('\r\n', '\n')
            item['strict'] = True
        except (UnicodeDecodeError, LookupError) as error:
            item['text'] = str(error)
            item['strict'] = False
        done = subprocess.run(['iconv', '-f', charset, '-t', 'UTF-8'], input=payload, capture_output=True)
        item['iconv'] = (done.stdout.decode('utf-8', 'replace').replace('\r\n', '\n') if done.returncode == 0
                         else 'iconv failed: ' + done.stderr.decode('utf-8', 'replace'))
    else:
        item['sha256'] = hashlib.sha256(payload).hexdigest()
    parts.append(item)
header = raw.split(b'\n\n', 1)[0].split(b'\n')
recipients = sorted({line.split(b':', 1)[1].strip().strip(b'<>').decode() for line in header
                     if line.startswith(b'X-Original-To:')})
print(json.dumps({'defects': defects, 'parts': parts, 'envelope': recipients}))
