# Reads one message from stdin with Python's standard e-mail parser and prints what it
# understood as JSON: headers, the part tree, each leaf's decoded bytes, and any defects.
import base64
import email
import email.errors
import email.policy
import json
import sys


def fix(text):
    # Raw UTF-8 in headers arrives surrogate-escaped; turn it back into text.
    if text is None:
        return None
    try:
        return text.encode("ascii", "surrogateescape").decode("utf-8")
    except UnicodeError:
        return text


def tree(part):
    node = {"type": part.get_content_type()}
    if part.is_multipart():
        node["boundary"] = part.get_boundary()
        node["parts"] = [tree(p) for p in part.iter_parts()]
    return node


def leaves(part, out):
    if part.is_multipart():
        for p in part.iter_parts():
            leaves(p, out)
        return
    payload = part.get_payload(decode=True) or b""
    out.append({
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "filename": fix(part.get_filename()),
        "contentID": part.get("Content-ID"),
        "disposition": part.get_content_disposition(),
        "transferEncoding": part.get("Content-Transfer-Encoding"),
        "data": base64.b64encode(payload).decode("ascii"),
    })


def addresses(message, name):
    header = message.get(name)
    if header is None:
        return None
    return [[fix(a.display_name), a.addr_spec] for a in header.addresses]


def defects(part, out):
    out.extend(type(d).__name__ for d in part.defects)
    for name, value in part.items():
        for d in getattr(value, "defects", ()):
            # Raw UTF-8 in a header (RFC 6532) is reported as undecodable by this ASCII
            # parser; the values themselves are compared after decoding.
            if not isinstance(d, email.errors.UndecodableBytesDefect):
                out.append(name + ": " + type(d).__name__)
    if part.is_multipart():
        for p in part.iter_parts():
            defects(p, out)


data = sys.stdin.buffer.read()
message = email.message_from_bytes(data, policy=email.policy.default)
found_defects = []
defects(message, found_defects)
parts = []
leaves(message, parts)
print(json.dumps({
    "headerNames": list(message.keys()),
    "subject": fix(str(message.get("Subject", ""))),
    "from": addresses(message, "From"),
    "to": addresses(message, "To"),
    "cc": addresses(message, "Cc"),
    "bcc": addresses(message, "Bcc"),
    "inReplyTo": message.get("In-Reply-To"),
    "references": message.get("References"),
    "tree": tree(message),
    "leaves": parts,
    "defects": found_defects,
}))
