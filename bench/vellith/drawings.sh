#!/bin/sh
# Word drawings benchmark: a DOCX written here of 300 paragraphs, each a group of three labelled
# flowchart shapes joined by two glued connectors (so every drawing becomes an SVG picture and a
# mermaid graph), converted to the document JSON by ours (`vellith_probe convert FILE --json OUT`)
# beside `libreoffice --headless --convert-to pdf` (which lays the same shapes out) in one run;
# prints DOCX bytes per second and peak memory. Then the hostile line, ours alone (it is a limit,
# not a comparison): one custom path of 1,000,000 commands in a box near 2^63 EMU; the target is
# 2 s and 300 MB for the whole conversion.
# Usage: drawings.sh VELLITH_PROBE [ROUNDS]
set -eu
probe="$1"
rounds="${2:-5}"
command -v libreoffice > /dev/null || { echo "bench: libreoffice is not installed" >&2; exit 1; }
name_width=36 rate_places=3 show_cpu=1
. "$(dirname "$0")/measure.sh"
python3 - "$out/drawings.docx" << 'PY'
import sys, zipfile
ns = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
      'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
      'xmlns:wpg="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"')
def xfrm(x, y, cx, cy):
    return f'<a:xfrm><a:off x="{x}" y="{y}"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
def box(i, geo, y, text):
    return (f'<wps:wsp><wps:cNvPr id="{i}" name="Box {i}"/><wps:cNvSpPr/><wps:spPr>{xfrm(685800, y, 1371600, 457200)}'
            f'<a:prstGeom prst="{geo}"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="DAE3F3"/></a:solidFill>'
            '<a:ln w="12700"><a:solidFill><a:srgbClr val="4472C4"/></a:solidFill></a:ln></wps:spPr><wps:txbx>'
            f'<w:txbxContent><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:txbxContent></wps:txbx>'
            '<wps:bodyPr anchor="ctr"/></wps:wsp>')
def conn(i, a, b, y):
    return (f'<wps:wsp><wps:cNvPr id="{i}" name="Line {i}"/><wps:cNvCnPr><a:stCxn id="{a}"/><a:endCxn id="{b}"/>'
            f'</wps:cNvCnPr><wps:spPr>{xfrm(1371600, y, 0, 685800)}<a:prstGeom prst="straightConnector1"/>'
            '<a:ln w="19050"><a:solidFill><a:srgbClr val="404040"/></a:solidFill><a:tailEnd type="triangle"/></a:ln>'
            '</wps:spPr><wps:bodyPr/></wps:wsp>')
body = []
for k in range(300):
    group = ('<wpg:wgp><wpg:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="2743200" cy="2743200"/>'
             '<a:chOff x="0" y="0"/><a:chExt cx="2743200" cy="2743200"/></a:xfrm></wpg:grpSpPr>'
             + box(2, 'flowChartTerminator', 0, f'Start {k}') + box(3, 'flowChartDecision', 1143000, 'Check stock levels')
             + box(4, 'flowChartProcess', 2286000, 'Ship the order') + conn(5, 2, 3, 457200) + conn(6, 3, 4, 1600200)
             + '</wpg:wgp>')
    body.append(f'<w:p><w:r><w:t>Step {k}</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline>'
                f'<wp:extent cx="2743200" cy="2743200"/><wp:docPr id="{k + 1}" name="D{k}"/><a:graphic>'
                '<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingGroup">'
                f'{group}</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')
doc = f'<?xml version="1.0" encoding="UTF-8"?><w:document {ns}><w:body>{"".join(body)}</w:body></w:document>'
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/document.xml', doc)
PY
bench_heading
bytes=$(wc -c < "$out/drawings.docx")
echo "drawings.docx: $bytes bytes, 300 drawings"
measure "  libreoffice --convert-to pdf" "$bytes" \
  libreoffice --headless "-env:UserInstallation=file://$out/lo-profile" --convert-to pdf --outdir "$out" "$out/drawings.docx"
measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/drawings.docx" --json "$out/v.json"
python3 - "$out/path.docx" << 'PY'
import sys, zipfile
big = 9223372036854775000
cmds = ''.join(f'<a:lnTo><a:pt x="{(i * 7919) % 100000}" y="{(i * 104729) % 100000}"/></a:lnTo>' for i in range(1000000))
ns = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
      'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"')
shape = ('<wps:wsp><wps:cNvPr id="2" name="Path"/><wps:cNvSpPr/><wps:spPr>'
         f'<a:xfrm><a:off x="0" y="0"/><a:ext cx="{big}" cy="{big}"/></a:xfrm><a:custGeom><a:pathLst>'
         f'<a:path w="100000" h="100000"><a:moveTo><a:pt x="0" y="0"/></a:moveTo>{cmds}<a:close/></a:path>'
         '</a:pathLst></a:custGeom><a:ln w="12700"><a:solidFill><a:srgbClr val="404040"/></a:solidFill></a:ln>'
         '</wps:spPr><wps:bodyPr/></wps:wsp>')
body = (f'<w:p><w:r><w:drawing><wp:inline><wp:extent cx="{big}" cy="{big}"/><wp:docPr id="1" name="D"/><a:graphic>'
        f'<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">{shape}'
        '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>')
doc = f'<?xml version="1.0" encoding="UTF-8"?><w:document {ns}><w:body>{body}</w:body></w:document>'
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr('word/document.xml', doc)
PY
bytes=$(wc -c < "$out/path.docx")
echo "path.docx: $bytes bytes, one custom path of 1,000,000 commands (target: 2 s, 300 MB)"
rounds=1
measure "  vellith_probe convert" "$bytes" "$probe" convert "$out/path.docx" --json "$out/p.json"
