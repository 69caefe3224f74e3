# What Python's email package (policy.default) reads in mails, written for
# the mail reader tests to compare with: one JSON object, each file given
# on the command line mapped to what it holds:
#
#   subject, from, to, date   the header as policy.default folds and decodes
#                             it ("" when absent)
#   date_time                 the date as [year, month, day, hour, minute,
#                             UTC offset in minutes], null when unreadable
#   body                      the first text/plain part as get_body finds
#                             it, line ends "\n", trailing line ends left out
#   body_raw                  the same as decoded, line ends and all
#   body_leaf                 the body's place among the leaves (below), -1
#                             when there is no body
#   html_leaf                 the HTML body's place there
#   html                      the first text/html part as get_body finds
#                             it, null when there is none
#   attachments               the leaves of the tree in order, less the
#                             body (an enclosed message counts as one leaf):
#                             {name, size, hex, type, disposition, cte,
#                             text}: size and hex null for an enclosed
#                             message; disposition and cte the headers'
#                             values ("" when absent), text the decoded text
#                             of a text/plain part (else null)
#
# Texts are written in UTF-8; bytes of the mail that are not UTF-8 stay
# as they are, so that a test sees them as the mail has them.
import email
import email.policy
import json
import sys


def text_value(text):
    return text.replace("\r\n", "\n").rstrip("\n")


def leaves(part):
    if part.get_content_maintype() == "multipart":
        for sub in part.iter_parts():
            yield from leaves(sub)
    else:
        yield part


def header(mail, name):
    value = mail[name]
    return str(value) if value is not None else ""


def date_time(mail):
    value = mail["date"]
    when = getattr(value, "datetime", None) if value is not None else None
    if when is None:
        return None
    offset = when.utcoffset()
    minutes = int(offset.total_seconds() // 60) if offset is not None else None
    return [when.year, when.month, when.day, when.hour, when.minute, minutes]


def body_text(part):
    try:
        return part.get_content()
    except LookupError:
        # A charset Python does not know: its bytes as they are.
        data = part.get_payload(decode=True) or b""
        return data.decode("utf-8", "surrogateescape")


def view(path):
    with open(path, "rb") as source:
        mail = email.message_from_binary_file(source, policy=email.policy.default)
    body = mail.get_body(preferencelist=("plain",))
    html = mail.get_body(preferencelist=("html",))
    attachments = []
    body_leaf = html_leaf = -1
    for n, part in enumerate(leaves(mail)):
        if part is html:
            html_leaf = n
        if part is body:
            body_leaf = n
            continue
        about = {
            "type": part.get_content_type(),
            "disposition": str(part.get("content-disposition", "")),
            "cte": str(part.get("content-transfer-encoding", "")).strip().lower(),
            "text": body_text(part) if part.get_content_type() == "text/plain" else None,
        }
        if part.get_content_type() == "message/rfc822":
            attachments.append({"name": part.get_filename() or "notitle.eml", "size": None, "hex": None, **about})
            continue
        data = part.get_payload(decode=True) or b""
        attachments.append({"name": part.get_filename() or "notitle", "size": len(data), "hex": data.hex(), **about})
    return {
        "subject": header(mail, "subject"),
        "from": header(mail, "from"),
        "to": header(mail, "to"),
        "date": header(mail, "date"),
        "date_time": date_time(mail),
        "body": text_value(body_text(body)) if body is not None else "",
        "body_raw": body_text(body) if body is not None else "",
        "body_leaf": body_leaf,
        "html_leaf": html_leaf,
        "html": body_text(html) if html is not None else None,
        "attachments": attachments,
    }


out = json.dumps({path: view(path) for path in sys.argv[1:]}, ensure_ascii=False)
sys.stdout.buffer.write(out.encode("utf-8", "surrogateescape"))
