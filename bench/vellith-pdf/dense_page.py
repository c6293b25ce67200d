#!/usr/bin/env python3
# Writes a one-page PDF of LINES lines of CHARS characters each (standard Helvetica, 0.5 pt, so
# the page holds them all): the dense page of bench_dense_page.sh.
# Usage: dense_page.py OUT.pdf [LINES [CHARS]]
import sys
n_lines = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
per_line = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
lines = []
lines.append("BT /F1 0.5 Tf 0.6 TL 10 780 Td")
import itertools
wi = itertools.cycle(words)
for i in range(n_lines):
    s = ""
    while len(s) < per_line:
        s += next(wi) + " "
    s = s[:per_line]
    lines.append("(%s) Tj T*" % s)
lines.append("ET")
content = ("\n".join(lines) + "\n").encode()
objs = []
objs.append(b"<< /Type /Catalog /Pages 2 0 R >>")
objs.append(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>")
objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream")
objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
out = bytearray(b"%PDF-1.4\n")
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offs:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(out)
