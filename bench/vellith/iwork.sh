#!/bin/sh
# iWork reader benchmark: a Numbers workbook of 200,000 cells (one table, 2000 rows by 100
# columns of text and number cells) and a 300-slide Keynote show (a title, five body paragraphs
# and a speaker note on every slide), both in the XML storage form, written here with Python's
# zipfile (the same two documents in the archive form are converted by ours alone at the end). Each goes through ours (`vellith_probe convert FILE --json OUT`, and --md) beside
# `libreoffice --headless --convert-to csv` (Numbers) and `--convert-to pdf` (Keynote) on the same
# file in the same run. Prints cells or slides per second and the peak memory of one run, and,
# where LibreOffice read the file, how our rate and memory compare with its own. Where it read
# nothing (an empty CSV, a PDF without the slides' words) its time and memory are still shown,
# with the reason no comparison is made.
# Usage: iwork.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
command -v python3 > /dev/null || { echo "bench: python3 is needed to write the documents" >&2; exit 1; }
name_width=38 rate_places=1 show_cpu=1
. "$here/measure.sh"

rows=2000 cols=100 slides=300
python3 - "$out" "$rows" "$cols" "$slides" << 'EOF'
import sys, zipfile
out, rows, cols, slides = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
sf = ('xmlns:sf="http://developer.apple.com/namespaces/sf" '
      'xmlns:sfa="http://developer.apple.com/namespaces/sfa"')

def write(path, member, text):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(member, text)

# Numbers: even columns hold text, odd ones numbers.
cells = []
for r in range(rows):
    for c in range(cols):
        if c % 2 == 0:
            cells.append('<sf:t><sf:ct sfa:s="r%dc%d"/></sf:t>' % (r, c))
        else:
            cells.append('<sf:n sf:v="%d.25"/>' % (r * cols + c))
grid_rows = ''.join('<sf:grid-row sf:nc="%d"/>' % cols for _ in range(rows))
numbers = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<ls:document ' + sf + ' xmlns:ls="http://developer.apple.com/namespaces/ls">'
           '<ls:workspace ls:workspace-name="Sheet 1"><sf:tabular-info>'
           '<sf:tabular-model sf:name="Table 1" sf:num-header-rows="0">'
           '<sf:grid sf:numrows="%d" sf:numcols="%d"><sf:datasource>' % (rows, cols) + ''.join(cells) +
           '</sf:datasource><sf:rows>' + grid_rows + '</sf:rows></sf:grid></sf:tabular-model>'
           '</sf:tabular-info></ls:workspace></ls:document>')
write(out + '/cells.numbers', 'index.xml', numbers)

def text_of(paragraphs):
    return ('<sf:text><sf:text-storage><sf:text-body>' +
            ''.join('<sf:p>%s</sf:p>' % p for p in paragraphs) +
            '</sf:text-body></sf:text-storage></sf:text>')

def geometry(x, y, w, h):
    return ('<sf:geometry><sf:position sfa:x="%d" sfa:y="%d"/><sf:size sfa:w="%d" sfa:h="%d"/>'
            '</sf:geometry>' % (x, y, w, h))

show = []
for s in range(1, slides + 1):
    body = ['Point %d of slide %d reads like a sentence of a talk' % (k, s) for k in range(1, 6)]
    show.append('<key:slide><key:title-placeholder sfa:ID="title-%d">' % s + geometry(50, 20, 900, 100) +
                text_of(['Slide %d title' % s]) + '</key:title-placeholder>'
                '<key:body-placeholder sfa:ID="body-%d">' % s + geometry(50, 200, 900, 400) + text_of(body) +
                '</key:body-placeholder><key:notes><sf:text-storage><sf:text-body>'
                '<sf:p>Note for slide %d</sf:p></sf:text-body></sf:text-storage></key:notes>'
                '</key:slide>' % s)
keynote = ('<?xml version="1.0" encoding="UTF-8"?>'
           '<key:presentation ' + sf + ' xmlns:key="http://developer.apple.com/namespaces/keynote2">'
           '<key:size sfa:w="1024" sfa:h="768"/><key:slide-list>' + ''.join(show) +
           '</key:slide-list></key:presentation>')
write(out + '/talk.key', 'index.apxl', keynote)

# The same two documents in the archive form: protobuf messages by field number in archives,
# the stream cut into 64 KiB chunks of raw Snappy blocks holding one literal each.
import struct
def varint(v):
    b = bytearray()
    while v >= 0x80:
        b.append((v & 0x7F) | 0x80)
        v >>= 7
    b.append(v)
    return bytes(b)
def fv(n, v): return varint(n << 3) + varint(v)
def fb(n, p):
    p = p.encode() if isinstance(p, str) else p
    return varint((n << 3) | 2) + varint(len(p)) + p
def f32(n, v): return varint((n << 3) | 5) + struct.pack('<f', v)
def ref(n, ident): return fb(n, fv(1, ident))
def frame(x, y, w, h):
    return fb(1, fb(1, f32(1, x) + f32(2, y)) + fb(2, f32(1, w) + f32(2, h)))
def iwa(objects):
    stream = bytearray()
    for ident, (kind, payload) in objects:
        header = fv(1, ident) + fb(2, fv(1, kind) + fv(3, len(payload)))
        stream += varint(len(header)) + header + payload
    chunks = bytearray()
    for at in range(0, len(stream), 65536):
        piece = bytes(stream[at:at + 65536])
        n = len(piece) - 1
        tag = bytes([n << 2]) if n < 60 else bytes([61 << 2]) + struct.pack('<H', n)
        block = varint(len(piece)) + tag + piece
        chunks += bytes([0]) + struct.pack('<I', len(block))[:3] + block
    return bytes(chunks)
def write_archive(path, objects):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('Index/Document.iwa', iwa(objects))

# Numbers: a document (1), one sheet (2), a table drawable (6000), its model (6001) with one
# tile (6002) of row records and the string list (6005) that the text cells name.
def cell(kind, flags, value): return bytes([5, kind, 0, 0, 0, 0, 0, 0]) + struct.pack('<I', flags) + value
strings, tile = bytearray(), bytearray()
for r in range(rows):
    buf, offsets = bytearray(), bytearray()
    for c in range(cols):
        offsets += struct.pack('<H', len(buf))
        if c % 2 == 0:
            key = r * cols + c + 1
            strings += fb(3, fv(1, key) + fb(3, 'r%dc%d' % (r, c)))
            buf += cell(3, 0x8, struct.pack('<I', key))
        else:
            buf += cell(2, 0x2, struct.pack('<d', r * cols + c + 0.25))
    tile += fb(5, fv(1, r) + fb(3, bytes(buf)) + fb(4, bytes(offsets)))
store = fb(3, fb(1, fv(1, 0) + ref(2, 12))) + ref(4, 13)
write_archive(out + '/cells-archive.numbers', [
    (1, (1, ref(1, 2))), (2, (2, fb(1, 'Sheet 1') + ref(2, 10))),
    (10, (6000, frame(0, 0, 800, 600) + ref(2, 11))),
    (11, (6001, fb(4, store) + fv(6, rows) + fv(7, cols) + fb(8, 'Table 1'))),
    (12, (6002, bytes(tile))), (13, (6005, bytes(strings)))])

# Keynote: a document (1), the show (2) listing slide nodes (4), each slide (5) with a title and
# a body placeholder (7) over text storages (2001) and a note (15).
def placeholder(y, storage): return fb(1, frame(50, y, 900, 100) + ref(2, storage))
objects, nodes = [(1, (1, ref(2, 2)))], bytearray()
for k in range(slides):
    base = 100 + 10 * k
    nodes += ref(2, base)
    body = '\n'.join('Point %d of slide %d reads like a sentence of a talk' % (j, k + 1) for j in range(1, 6))
    objects += [(base, (4, fb(2, fv(1, base + 1)))),
                (base + 1, (5, ref(5, base + 2) + ref(6, base + 3) + ref(27, base + 4))),
                (base + 2, (7, placeholder(20, base + 5))), (base + 3, (7, placeholder(200, base + 6))),
                (base + 4, (15, ref(1, base + 7))),
                (base + 5, (2001, fb(3, 'Slide %d title' % (k + 1)))), (base + 6, (2001, fb(3, body))),
                (base + 7, (2001, fb(3, 'Note for slide %d' % (k + 1))))]
objects.insert(1, (2, (2, fb(3, bytes(nodes)) + fb(4, f32(1, 1024) + f32(2, 768)))))
write_archive(out + '/talk-archive.key', objects)
EOF

have_lo=
command -v soffice > /dev/null && have_lo=1
# Prints the ratios and the verdict for the last LibreOffice and our measure.
compare() { # LibreOffice seconds, its peak KB, our seconds, our peak KB
  awk -v ls="$1" -v lp="$2" -v os="$3" -v op="$4" 'BEGIN {
    rate = (os > 0 ? ls / os : 0); mem = (op > 0 ? lp / op : 0)
    printf "  ours: %.1fx LibreOffice'"'"'s rate, %.1fx less peak memory", rate, mem
    printf " (target: 20x the rate at a quarter of the memory: %s)\n", (rate >= 20 && mem >= 4 ? "met" : "not met") }'
}

bench_heading
cells=$((rows * cols))
f="$out/cells.numbers"
echo "cells.numbers: $cells cells, $(wc -c < "$f") bytes (the MB/s columns below count cells as megabytes: cells per second)"
units=$((cells * 1048576))
measure "  vellith_probe convert --json" "$units" "$probe" convert "$f" --json "$out/n.json"
ours=$last ours_peak=$peak
measure "  vellith_probe convert --md" "$units" "$probe" convert "$f" --md "$out/n.md"
if [ -n "$have_lo" ]; then
  measure "  libreoffice --convert-to csv" "$units" \
    soffice --headless "-env:UserInstallation=file://$out/lo" --convert-to csv --outdir "$out/lo-out" "$f"
  lo=$last lo_peak=$peak
  csv="$out/lo-out/cells.csv"
  if [ -f "$csv" ] && grep -q "r$((rows - 1))c$((cols - 2))" "$csv"; then
    compare "$lo" "$lo_peak" "$ours" "$ours_peak"
  else
    echo "  LibreOffice read no cells from this file ($( [ -f "$csv" ] && wc -c < "$csv" || echo 0) bytes of CSV): no comparison"
  fi
else
  echo "  LibreOffice is not installed: no comparison"
fi

f="$out/talk.key"
echo "talk.key: $slides slides, $(wc -c < "$f") bytes (the MB/s columns below count slides as megabytes: slides per second)"
units=$((slides * 1048576))
measure "  vellith_probe convert --json" "$units" "$probe" convert "$f" --json "$out/k.json"
ours=$last ours_peak=$peak
measure "  vellith_probe convert --md" "$units" "$probe" convert "$f" --md "$out/k.md"
if [ -n "$have_lo" ]; then
  measure "  libreoffice --convert-to pdf" "$units" \
    soffice --headless "-env:UserInstallation=file://$out/lo" --convert-to pdf --outdir "$out/lo-out" "$f"
  lo=$last lo_peak=$peak
  pdf="$out/lo-out/talk.pdf"
  words=0
  if [ -f "$pdf" ] && command -v pdftotext > /dev/null; then
    pdftotext "$pdf" "$out/lo.txt" 2> /dev/null || true
    words=$(grep -c "Slide [0-9]* title" "$out/lo.txt" 2> /dev/null || true)
  fi
  if [ "${words:-0}" -gt 0 ]; then
    compare "$lo" "$lo_peak" "$ours" "$ours_peak"
  else
    echo "  LibreOffice's PDF holds no slide title of this file: no comparison"
  fi
else
  echo "  LibreOffice is not installed: no comparison"
fi

# The archive form: ours only. LibreOffice is not run on these, as they are not complete documents
# of the applications (no metadata, styles or the other archives a saved file has).
for f in cells-archive.numbers talk-archive.key; do
  case "$f" in
    *.numbers) n=$cells what=cells format=numbers ;;
    *) n=$slides what=slides format=key ;;
  esac
  echo "$f: $n $what, $(wc -c < "$out/$f") bytes (archive form; the MB/s columns count $what as megabytes)"
  units=$((n * 1048576))
  # The format is named: a package of one archive member says too little for the sniffing.
  measure "  vellith_probe convert --json" "$units" "$probe" convert "$out/$f" --format "$format" --json "$out/a.json"
  measure "  vellith_probe convert --md" "$units" "$probe" convert "$out/$f" --format "$format" --md "$out/a.md"
done
