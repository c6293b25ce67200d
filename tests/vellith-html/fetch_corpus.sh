#!/bin/sh
# Fetches the real pages and books the HTML tests read, from Debian packages, into the
# git-ignored cache .cache/corpus/vellith-html/ with a manifest (package, version, path, SHA-256),
# and builds an MHTML archive from eng.epub's first chapter with Python's email package.
# Prints the corpus folder on success; exits non-zero when the packages cannot be fetched.
set -eu
. "$(dirname "$0")/../support/fetch_debs.sh"
corpus_begin vellith-html mediawiki calibre
take mediawiki usr/share/mediawiki/maintenance/benchmarks/data/tidy/australia-untidy.html.gz australia-untidy.html.gz
take calibre usr/share/calibre/quick_start/eng.epub eng.epub
take calibre usr/share/calibre/quick_start/deu.epub deu.epub
corpus_manifest_done
gzip -dc australia-untidy.html.gz > australia-untidy.html
# An MHTML archive of the book's first chapter: quoted-printable HTML, base64 images, one image
# named by cid: and one by a file URL.
python3 - eng.epub eng-chapter.mhtml <<'PY'
import re, sys, zipfile, posixpath
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email import charset
z = zipfile.ZipFile(sys.argv[1])
container = z.read('META-INF/container.xml').decode()
opf_path = re.search(r'full-path="([^"]+)"', container).group(1)
opf = z.read(opf_path).decode()
base = posixpath.dirname(opf_path)
items = dict(re.findall(r'<item[^>]*?id="([^"]+)"[^>]*?href="([^"]+)"', opf))
items.update({i: h for h, i in re.findall(r'<item[^>]*?href="([^"]+)"[^>]*?id="([^"]+)"', opf)})
first = re.search(r'<itemref[^>]*idref="([^"]+)"', opf).group(1)
chap = posixpath.normpath(posixpath.join(base, items[first]))
html = z.read(chap).decode()
srcs = []
for m in re.finditer(r'<img[^>]*?src="([^"]+)"', html):
    if m.group(1) not in srcs:
        srcs.append(m.group(1))
if not srcs:
    # The title page draws its cover through SVG: show that picture as an img instead.
    m = re.search(r'(?s)<svg.*?xlink:href="([^"]+)".*?</svg>', html)
    if not m:
        sys.exit("fetch_corpus: the first chapter has no picture")
    srcs = [m.group(1)]
    html = html[:m.start()] + '<img src="%s" alt="cover"/>' % m.group(1) + html[m.end():]
cdir = posixpath.dirname(chap)
msg = MIMEMultipart('related', type='text/html')
# The book's title page shows one picture: the archive shows it twice, once under each naming.
html = html.replace('src="%s"' % srcs[0], 'src="cid:pic-one@test"', 1)
second = 'file:///C:/saved/second-' + posixpath.basename(srcs[0])
# The page names the second picture relatively, the archive by a file URL.
relative = 'second-' + posixpath.basename(srcs[0])
html = re.sub(r'(?i)</body>', '<p><img src="%s" alt="second"/></p></body>' % relative, html, count=1)
srcs = [srcs[0], srcs[0]]
cs = charset.Charset('utf-8')
cs.body_encoding = charset.QP
page = MIMEText(html, 'html', cs)
page['Content-Location'] = 'file:///C:/saved/chapter.html'
msg.attach(page)
for k, s in enumerate(srcs):
    data = z.read(posixpath.normpath(posixpath.join(cdir, s)))
    sub = 'png' if s.lower().endswith('.png') else 'jpeg'
    img = MIMEImage(data, sub)
    if k == 0:
        img['Content-ID'] = '<pic-one@test>'
    else:
        img['Content-Location'] = second
    msg.attach(img)
open(sys.argv[2], 'w').write(msg.as_string())
PY
corpus_end
