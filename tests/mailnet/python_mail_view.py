# What Python's email package (policy.default) reads in a mail, written for
# the mail reader tests to compare with: one line per field, each value in
# hex (UTF-8 for text) so that no byte needs quoting.
#
#   subject|from|to|date|body <hex>
#   attachment <hex name> <size> <hex bytes, or "-" for an enclosed message>
#
# The body is the first text/plain part as get_body finds it, line ends made
# "\n" and trailing line ends left out. Attachments are the leaves of the
# tree in order (an enclosed message counts as one leaf), less the body.
import email
import email.policy
import sys


def hexed(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return data.hex() or "-"


def text_value(text):
    return text.replace("\r\n", "\n").rstrip("\n")


def leaves(part):
    if part.get_content_maintype() == "multipart":
        for sub in part.iter_parts():
            yield from leaves(sub)
    else:
        yield part


def main():
    with open(sys.argv[1], "rb") as source:
        mail = email.message_from_binary_file(source, policy=email.policy.default)
    for name in ("subject", "from", "to", "date"):
        value = mail[name]
        print(name, hexed(str(value) if value is not None else ""))
    body = mail.get_body(preferencelist=("plain",))
    print("body", hexed(text_value(body.get_content()) if body is not None else ""))
    for part in leaves(mail):
        if part is body:
            continue
        if part.get_content_type() == "message/rfc822":
            print("attachment", hexed(part.get_filename() or "notitle.eml"), "-", "-")
            continue
        data = part.get_payload(decode=True) or b""
        print("attachment", hexed(part.get_filename() or "notitle"), len(data), hexed(data))


main()
