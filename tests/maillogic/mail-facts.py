#!/usr/bin/env python3
"""Prints, as JSON, what Python's email module reads in one delivered mail
file: the raw header lines, decoded From/To/Subject, the body part's type,
charset, transfer encoding and text, the attachments with their sha256,
and the MD5 of the notice header values joined as the sender joins them
followed by the marker text given as the second argument."""
import email
import email.header
import email.policy
import hashlib
import json
import sys

raw = open(sys.argv[1], 'rb').read()
marker = sys.argv[2] if len(sys.argv) > 2 else ''
msg = email.message_from_bytes(raw, policy=email.policy.compat32)


def decoded(value):
    if value is None:
        return None
    return str(email.header.make_header(email.header.decode_header(value)))


facts = {
    'headers': [[k, v] for k, v in msg.items()],
    'from': decoded(msg.get('From')),
    'to': decoded(msg.get('To')),
    'subject': decoded(msg.get('Subject')),
    'attachments': [],
}
for part in msg.walk():
    if part.is_multipart():
        continue
    if part.get_filename() is not None:
        data = part.get_payload(decode=True) or b''
        facts['attachments'].append({'name': decoded(part.get_filename()),
                                     'sha256': hashlib.sha256(data).hexdigest(),
                                     'size': len(data)})
    elif 'body_type' not in facts:
        facts['body_type'] = part.get_content_type()
        facts['body_charset'] = part.get_content_charset()
        facts['body_cte'] = part.get('Content-Transfer-Encoding')
        payload = part.get_payload(decode=True) or b''
        facts['body'] = payload.decode(part.get_content_charset() or 'ascii', 'replace')

names = ['App-Name', 'App-Ver', 'App-URL', 'App-UniqueID', 'Date', 'Name', 'Subject', 'Abstract']
text = ''
for name in names:
    value = msg.get('X-Korvel-Notify-' + name)
    if value is None:
        continue
    # The value as written (folds are CR LF on the wire).
    text += value.replace('\r\n', '\n').replace('\n', '\r\n').lstrip(' \t\r\n') + '-'
facts['notify_digest'] = hashlib.md5((text + marker).encode('utf-8')).hexdigest()
print(json.dumps(facts))
