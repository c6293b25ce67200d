#!/usr/bin/env python3
"""Writes a Pages document in the XML form with Python's zipfile, converts it with vellith_probe and
with `libreoffice --headless --convert-to txt`, and prints how many of LibreOffice's words ours
holds in the same order (longest common subsequence). Run by hand:
    tests/vellith-iwork/compare_libreoffice.py build/release/tools/vellith_probe/vellith_probe
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

SF = ('xmlns:sf="http://developer.apple.com/namespaces/sf" '
      'xmlns:sfa="http://developer.apple.com/namespaces/sfa"')
PARAGRAPHS = [
    "Field notes from the river survey",
    "We measured the depth of the river every morning for three weeks and recorded the results below.",
    "The water was clear and cold, and the current grew stronger after the heavy rain on the fourth day.",
    "Depth at the bridge rose from one metre to almost two metres during that week.",
    "Next season we will repeat the survey with two more stations downstream of the old mill.",
]


def words(text):
    return re.findall(r"[\w']+", text.lower())


def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        body = "".join(f'<sf:p sf:style="p1">{p}<sf:br/></sf:p>' for p in PARAGRAPHS)
        xml = ('<?xml version="1.0"?><sl:document xmlns:sl="http://developer.apple.com/namespaces/sl" '
               f'{SF} sl:version="72007061400"><sf:text-storage sf:kind="body"><sf:text-body><sf:section>'
               f'<sf:layout>{body}</sf:layout></sf:section></sf:text-body></sf:text-storage></sl:document>')
        path = os.path.join(tmp, "survey.pages")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("index.xml", xml)
        subprocess.run(["libreoffice", "--headless", "--convert-to", "txt", "--outdir", tmp, path],
                       check=True, capture_output=True, timeout=180)
        ours = os.path.join(tmp, "ours.md")
        subprocess.run([probe, "convert", path, "--format", "pages", "--md", ours], check=True, capture_output=True)
        theirs = words(open(os.path.join(tmp, "survey.txt"), encoding="utf-8-sig").read())
        mine = words(open(ours, encoding="utf-8").read())
        common = lcs(theirs, mine)
        print(f"libreoffice {len(theirs)} words, ours {len(mine)}, in order {common} "
              f"({100.0 * common / max(len(theirs), 1):.1f}%)")


if __name__ == "__main__":
    main()
