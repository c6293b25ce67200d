#!/bin/sh
# Fetches the real wikitext the MediaWiki tests read: the utfnormal test data of the mediawiki
# package (four languages), into the git-ignored cache .cache/corpus/vellith-mediawiki/ with a
# manifest (package, version, path, SHA-256); then builds an export of them, its gzip form, and
# the wikitext pandoc writes for acmart's sample-sigconf.tex when texlive-publishers-doc is at hand.
# Prints the corpus folder on success; exits non-zero when the packages cannot be fetched.
set -eu
. "$(dirname "$0")/../support/fetch_debs.sh"
corpus_begin vellith-mediawiki mediawiki
deb=$(ls "$cache/debs/mediawiki"_*.deb | head -n1)
dir=usr/share/mediawiki/vendor/wikimedia/utfnormal/scripts/testdata
for member in $(dpkg-deb -c "$deb" | awk '{print $6}' | grep "^\./$dir/.*\.txt$"); do
  take mediawiki "${member#./}" "$(basename "$member")"
done
corpus_manifest_done
python3 - <<'PY'
import glob, gzip, html, os
pages = []
for path in sorted(glob.glob('*.txt')):
    text = open(path, encoding='utf-8').read()
    pages.append('<page><title>%s</title><ns>0</ns><revision><id>1</id><timestamp>2020-01-01T00:00:00Z</timestamp>'
                 '<model>wikitext</model><format>text/x-wiki</format><text xml:space="preserve">%s</text></revision></page>'
                 % (html.escape(os.path.splitext(path)[0]), html.escape(text, quote=False)))
doc = ('<mediawiki xmlns="http://www.mediawiki.org/xml/export-0.11/" version="0.11" xml:lang="en">'
       '<siteinfo><sitename>Test</sitename><base>https://host/wiki/Main_Page</base></siteinfo>'
       + ''.join(pages) + '</mediawiki>\n')
open('export.xml', 'w', encoding='utf-8').write(doc)
with gzip.open('export.xml.gz', 'wb') as f:
    f.write(doc.encode('utf-8'))
PY
# acmart's sample paper as pandoc writes it in wikitext (optional: the package is large).
tex=$(ls "$cache/debs"/texlive-publishers-doc_*.deb 2>/dev/null | head -n1 || true)
if [ -z "$tex" ]; then
  (cd "$cache/debs" && apt-get download texlive-publishers-doc >/dev/null 2>&1) || true
  tex=$(ls "$cache/debs"/texlive-publishers-doc_*.deb 2>/dev/null | head -n1 || true)
fi
if [ -n "$tex" ]; then
  src=usr/share/doc/texlive-doc/latex/acmart/samples/sample-sigconf.tex.gz
  if dpkg-deb --fsys-tarfile "$tex" | tar -x -O "./$src" | gzip -dc > sample-sigconf.tex 2>/dev/null; then
    echo "sample-sigconf.tex texlive-publishers-doc $(dpkg-deb -f "$tex" Version) $src $(sha256sum sample-sigconf.tex | cut -d' ' -f1)" >> MANIFEST
    pandoc -f latex -t mediawiki sample-sigconf.tex -o sample-sigconf.wiki 2>/dev/null || rm -f sample-sigconf.wiki
  fi
fi
corpus_end
