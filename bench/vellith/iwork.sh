#!/bin/sh
# iWork reader benchmark: a Numbers workbook of 200,000 cells (one table, 2000 rows by 100
# columns of text and number cells) and a 300-slide Keynote show (a title, five body paragraphs
# and a speaker note on every slide), both in the XML storage form, written here with Python's
# zipfile. Each goes through ours (`vellith_probe convert FILE --json OUT`, and --md) beside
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
