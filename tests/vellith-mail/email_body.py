"""Prints the body text that Python's email package picks for one message file: policy.default,
get_body preferring plain text, then HTML (as its source text)."""
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as f:
    message = BytesParser(policy=policy.default).parse(f)
body = message.get_body(preferencelist=("plain", "html"))
if body is not None:
    sys.stdout.write(body.get_content())
