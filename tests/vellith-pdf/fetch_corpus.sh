#!/bin/sh
# Fetches the real PDFs the text-layer tests read, from Debian packages, into the git-ignored
# cache .cache/corpus/vellith-pdf/ and writes a manifest (package, version, path, SHA-256).
# Derived variants (encrypted, broken cross-reference table) are made from them here too.
# Prints the corpus folder on success; exits non-zero when the packages cannot be fetched.
set -eu
. "$(dirname "$0")/../support/fetch_debs.sh"
# A folder completed before a file was added to this list is filled again (the packages stay).
here_files="$(cd "$(dirname "$0")/../.." && pwd)/.cache/corpus/vellith-pdf/files"
for f in adobe-cmyk-logo.pdf adobe-ycck-logo.pdf; do
  [ ! -f "$here_files/.complete" ] || [ -f "$here_files/$f" ] || rm -f "$here_files/.complete"
done
corpus_begin vellith-pdf texlive-latex-base-doc texlive-publishers-doc texlive-lang-chinese
doc=usr/share/doc/texlive-doc
take texlive-latex-base-doc "$doc/latex/base/source2e.pdf" source2e.pdf
take texlive-latex-base-doc "$doc/latex/amsmath/testmath.pdf" testmath.pdf
take texlive-publishers-doc "$doc/latex/acmart/samples/sample-sigconf.pdf" sample-sigconf.pdf
take texlive-publishers-doc "$doc/latex/acmart/samples/sample-acmsmall.pdf" sample-acmsmall.pdf
take texlive-lang-chinese "$doc/latex/ctex/ctex.pdf" ctex.pdf
# Adobe CMYK pictures: a logo stored inverted with Decode [1 0 1 0 1 0 1 0], one in YCCK without.
take texlive-publishers-doc "$doc/latex/yathesis/french/exemples/specimen/a-plat/labo.pdf" adobe-cmyk-logo.pdf
take texlive-publishers-doc "$doc/latex/hagenberg-thesis/examples/HgbThesisTutorial/images/fragebogen.pdf" adobe-ycck-logo.pdf
corpus_manifest_done
# An encrypted variant with a user password, and one with only an owner password.
qpdf --encrypt user-secret owner-secret 256 -- sample-sigconf.pdf sigconf-encrypted.pdf
qpdf --encrypt "" owner-only 256 -- sample-sigconf.pdf sigconf-owner-only.pdf
# A broken cross-reference variant: a classic xref table whose entries end with one line feed.
qpdf --object-streams=disable --compress-streams=y testmath.pdf testmath-plain.pdf
python3 - testmath-plain.pdf testmath-brokenxref.pdf <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
i = data.rfind(b'\nxref')
j = data.find(b'trailer', i)
head, table, tail = data[:i + 1], data[i + 1:j], data[j:]
table = re.sub(rb'(\d{10} \d{5} [nf]) ?\r?\n', rb'\1\n', table)
open(sys.argv[2], 'wb').write(head + table + tail)
PY
corpus_end
