#!/usr/bin/env python3
"""Prints, as JSON, every leaf part of one delivered mail file as Python's
email module (policy.default) reads it: its type, charset, transfer
encoding, file name, defects, whether its payload decodes strictly in its
charset, and the decoded text (with LF line ends) of text parts."""
import email
import email.policy
import json
import sys

msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
parts = []
defects = [str(d) for d in msg.defects]
for part in msg.walk():
    defects += [str(d) for d in part.defects]
    if part.is_multipart():
        continue
    item = {'type': part.get_content_type(), 'charset': part.get_content_charset(),
            'cte': part.get('Content-Transfer-Encoding'), 'name': part.get_filename()}
    if part.get_content_maintype() == 'text':
        payload = part.get_payload(decode=True) or b''
        try:
            item['text'] = payload.decode(part.get_content_charset() or 'ascii').replace('\r\n', '\n')
            item['strict'] = True
        except (UnicodeDecodeError, LookupError) as error:
            item['text'] = str(error)
            item['strict'] = False
    parts.append(item)
print(json.dumps({'defects': defects, 'parts': parts}))
