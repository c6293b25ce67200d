#!/bin/sh
# PowerPoint reader benchmark: the deck `pandoc -t pptx` makes from commonmark-spec's spec.txt and
# officer's example.pptx, converted to the document JSON by ours (`vellith_probe convert FILE
# --json OUT`) beside `libreoffice --headless --convert-to pdf` on the same files in the same
# run; prints slides per second and peak memory of each. Then the hostile line, ours alone (it is
# a limit, not a comparison): 2,000 slides sharing one master of about 100 MB; the target is 2 s
# and 300 MB for the whole conversion.
# Usage: pptx.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-5}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v pandoc > /dev/null || { echo "bench: pandoc is not installed" >&2; exit 1; }
command -v soffice > /dev/null || { echo "bench: LibreOffice is not installed (scripts/packages/vellith-pptx.txt)" >&2; exit 1; }
spec="$(find "$here/.cache/corpus/vellith-packages/" -path '*commonmark-spec*' -name spec.txt 2>/dev/null | head -n1)"
example="$(find "$here/.cache/corpus/vellith-packages/" -path '*doc_examples*' -name example.pptx 2>/dev/null | head -n1)"
[ -n "$spec" ] && [ -n "$example" ] || { echo "bench: spec.txt or example.pptx not fetched yet (run the vellith-pptx corpus test once)" >&2; exit 1; }
name_width=34 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
pandoc -f commonmark "$spec" -t pptx -o "$out/spec.pptx"
cp "$example" "$out/example.pptx"
bench_heading
for f in spec.pptx example.pptx; do
  slides=$(unzip -l "$out/$f" | grep -c 'ppt/slides/slide[0-9]*\.xml$')
  echo "$f: $slides slides, $(wc -c < "$out/$f") bytes (the MB/s columns below count slides as megabytes)"
  units=$((slides * 1048576))
  measure "  libreoffice --convert-to pdf" "$units" \
    soffice --headless "-env:UserInstallation=file://$out/lo" --convert-to pdf --outdir "$out" "$out/$f"
  lo=$last
  measure "  vellith_probe convert" "$units" "$probe" convert "$out/$f" --json "$out/v.json"
  awk -v a="$lo" -v b="$last" 'BEGIN { if (b > 0) printf "  ours is %.1fx LibreOffice'"'"'s rate\n", a / b }'
done
python3 - "$out/master.pptx" << 'PY'
import sys, zipfile
ns = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
def rels(items):
    body = ''.join(f'<Relationship Id="{i}" Type="{rel}{k}" Target="{t}"/>' for i, k, t in items)
    return f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{body}</Relationships>'
def sp(text, ph=''):
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="s"/><p:cNvSpPr/><p:nvPr>{ph}</p:nvPr></p:nvSpPr><p:spPr/>'
            f'<p:txBody><a:bodyPr/><a:p><a:r><a:t>{text}</a:t></a:r></a:p></p:txBody></p:sp>')
def tree(x):
    return ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
            f'<p:grpSpPr/>{x}</p:spTree></p:cSld>')
body = '<p:ph type="body"/>'
n = 2000
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    ov = ''.join(f'<Override PartName="/ppt/slides/slide{k + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>' for k in range(n))
    z.writestr('[Content_Types].xml', f'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>{ov}</Types>')
    z.writestr('_rels/.rels', rels([('rP', 'officeDocument', 'ppt/presentation.xml')]))
    ids = ''.join(f'<p:sldId id="{256 + k}" r:id="rS{k + 1}"/>' for k in range(n))
    z.writestr('ppt/presentation.xml', f'<?xml version="1.0"?><p:presentation {ns}><p:sldIdLst>{ids}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/></p:presentation>')
    z.writestr('ppt/_rels/presentation.xml.rels', rels([(f'rS{k + 1}', 'slide', f'slides/slide{k + 1}.xml') for k in range(n)]))
    for k in range(n):
        z.writestr(f'ppt/slides/slide{k + 1}.xml', f'<?xml version="1.0"?><p:sld {ns}>{tree(sp(f"slide {k}", body))}</p:sld>')
        z.writestr(f'ppt/slides/_rels/slide{k + 1}.xml.rels', rels([('rL', 'slideLayout', '../slideLayouts/slideLayout1.xml')]))
    z.writestr('ppt/slideLayouts/slideLayout1.xml', f'<?xml version="1.0"?><p:sldLayout {ns}>{tree(sp("", body))}</p:sldLayout>')
    z.writestr('ppt/slideLayouts/_rels/slideLayout1.xml.rels', rels([('rM', 'slideMaster', '../slideMasters/slideMaster1.xml')]))
    master = ''.join(sp('m' * 1000) for _ in range(100000))
    z.writestr('ppt/slideMasters/slideMaster1.xml', f'<?xml version="1.0"?><p:sldMaster {ns}>{tree(master)}<p:txStyles><p:bodyStyle><a:lvl1pPr><a:buChar char="-"/></a:lvl1pPr></p:bodyStyle></p:txStyles></p:sldMaster>')
PY
bytes=$(wc -c < "$out/master.pptx")
echo "master.pptx: $bytes bytes, 2,000 slides sharing one master of about 100 MB (target: 2 s, 300 MB)"
rounds=1
measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/master.pptx" --json "$out/m.json"
