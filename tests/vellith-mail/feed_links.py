"""Prints what python3-feedparser reads from one feed file: the feed title, then per entry its
title and the link targets of its summary and content, one per line as "feed|", "title|" and
"link|" records. A target the peer leaves relative is joined with urljoin against the entry's
link, else the feed's link (the base the feed itself names)."""
import re
import sys
from urllib.parse import urljoin

import feedparser

d = feedparser.parse(sys.argv[1])
print("feed|" + " ".join(d.feed.get("title", "").split()))
for e in d.entries:
    print("title|" + " ".join(e.get("title", "").split()))
    base = e.get("link") or d.feed.get("link") or ""
    htmls = []
    if "summary_detail" in e and e.summary_detail.type in ("text/html", "application/xhtml+xml"):
        htmls.append(e.summary_detail.value)
    for c in e.get("content", []):
        if c.type in ("text/html", "application/xhtml+xml") and c.value not in htmls:
            htmls.append(c.value)
    for h in htmls:
        for m in re.finditer(r'(?i)\b(?:href|src)\s*=\s*["\']([^"\']*)["\']', h):
            target = m.group(1)
            if not re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target) and not target.startswith("#"):
                target = urljoin(base, target)
            print("link|" + target)
