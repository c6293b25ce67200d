#!/bin/sh
# Fetches real LaTeX sources: amsmath's testmath.tex (texlive-latex-base-doc), acmart's
# sample-sigconf.tex with sample-base.bib and aastex's sample631.tex (texlive-publishers-doc),
# through the text layer's cached packages, into .cache/corpus/vellith-latex/ with a MANIFEST of
# package, version, path and SHA-256. Prints the folder; exits non-zero when they cannot be had.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
sh "$root/tests/vellith-pdf/fetch_corpus.sh" >/dev/null
debs="$root/.cache/corpus/vellith-pdf/debs"
out="$root/.cache/corpus/vellith-latex"
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if [ -f "$out/.complete-1" ]; then
  echo "$out"
  exit 0
fi
rm -f "$out/MANIFEST.tmp"
take() {  # deb, path inside it, output name
  ver=$(dpkg-deb -f "$1" Package)" "$(dpkg-deb -f "$1" Version)
  dpkg-deb --fsys-tarfile "$1" | tar -x -O "./$2" | gzip -dc > "$out/$3.tmp"
  mv "$out/$3.tmp" "$out/$3"
  echo "$3 $ver $2 $(sha256sum "$out/$3" | cut -d' ' -f1)" >> "$out/MANIFEST.tmp"
}
pub=$(ls "$debs"/texlive-publishers-doc_*.deb | head -n1)
base=$(ls "$debs"/texlive-latex-base-doc_*.deb | head -n1)
take "$base" usr/share/doc/texlive-doc/latex/amsmath/testmath.tex.gz testmath.tex
take "$pub" usr/share/doc/texlive-doc/latex/acmart/samples/sample-sigconf.tex.gz sample-sigconf.tex
take "$pub" usr/share/doc/texlive-doc/latex/acmart/samples/sample-base.bib.gz sample-base.bib
take "$pub" usr/share/doc/texlive-doc/latex/aastex/sample631.tex.gz sample631.tex
take "$pub" usr/share/doc/texlive-doc/latex/aastex/sample631.bib.gz sample631.bib
mv "$out/MANIFEST.tmp" "$out/MANIFEST"
touch "$out/.complete-1"
echo "$out"
