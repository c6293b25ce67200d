#!/usr/bin/python3
"""Writes the Adobe Glyph List 2.0 text, as Debian's python3-fonttools ships it, as C++ string
literal pieces for glyph_list.cpp. Usage: embed_glyph_list.py OUT.inc"""
import sys

import fontTools.agl as agl

text = agl._aglText
pieces = []
step = 16000  # keep each literal well below compiler limits
for i in range(0, len(text), step):
    pieces.append('R"AGL(' + text[i:i + step] + ')AGL"')
with open(sys.argv[1], "w", encoding="utf-8") as out:
    out.write("// Generated from fontTools.agl; do not edit.\n")
    out.write("\n".join(pieces))
    out.write("\n")
