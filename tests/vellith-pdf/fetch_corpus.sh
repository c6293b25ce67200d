#!/bin/sh
# Fetches the real PDFs the text-layer tests read, from Debian packages, into the git-ignored
# cache .cache/corpus/vellith-pdf/ and writes a manifest (package, version, path, SHA-256).
# Derived variants (encrypted, broken cross-reference table) are made from them here too.
# Prints the corpus folder on success; exits non-zero when the packages cannot be fetched.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
cache="$root/.cache/corpus/vellith-pdf"
mkdir -p "$cache/debs" "$cache/files"
stamp="$cache/files/.complete"
# Test processes start in parallel: one fetches, the others wait for it and reuse the result.
exec 9>"$cache/.lock"
flock 9
if [ -f "$stamp" ]; then
  echo "$cache/files"
  exit 0
fi
cd "$cache/debs"
for pkg in texlive-latex-base-doc texlive-publishers-doc texlive-lang-chinese; do
  if ! ls "${pkg}"_*.deb >/dev/null 2>&1; then
    apt-get download "$pkg" >/dev/null 2>&1 || { echo "fetch_corpus: cannot download $pkg" >&2; exit 1; }
  fi
done
doc=usr/share/doc/texlive-doc
take() { # package, path inside it, name in files/
  deb=$(ls "$1"_*.deb | head -n1)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./$2" > "$cache/files/$3" 2>/dev/null || { echo "fetch_corpus: $2 missing in $deb" >&2; rm -f "$cache/files/$3"; exit 1; }
  ver=$(dpkg-deb -f "$deb" Version)
  sum=$(sha256sum "$cache/files/$3" | cut -d' ' -f1)
  echo "$3 $1 $ver $2 $sum" >> "$cache/files/MANIFEST.tmp"
}
rm -f "$cache/files/MANIFEST.tmp"
take texlive-latex-base-doc "$doc/latex/base/source2e.pdf" source2e.pdf
take texlive-latex-base-doc "$doc/latex/amsmath/testmath.pdf" testmath.pdf
take texlive-publishers-doc "$doc/latex/acmart/samples/sample-sigconf.pdf" sample-sigconf.pdf
take texlive-publishers-doc "$doc/latex/acmart/samples/sample-acmsmall.pdf" sample-acmsmall.pdf
take texlive-lang-chinese "$doc/latex/ctex/ctex.pdf" ctex.pdf
mv "$cache/files/MANIFEST.tmp" "$cache/files/MANIFEST"
cd "$cache/files"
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
touch "$stamp"
echo "$cache/files"
