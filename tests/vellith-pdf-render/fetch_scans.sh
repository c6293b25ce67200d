#!/bin/sh
# Fetches the classic CCITT fax test pages (jbigkit-testdata) and jbigkit-bin's jbgtopbm into the
# git-ignored cache .cache/corpus/vellith-pdf-render/, turns each page into a PBM file and
# writes a manifest (package, version, path, SHA-256). Prints the folder of the PBM files;
# exits non-zero when the packages cannot be fetched.
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
cache="$root/.cache/corpus/vellith-pdf-render"
mkdir -p "$cache/debs" "$cache/scans"
stamp="$cache/scans/.complete"
exec 9>"$cache/.lock"
flock 9
if [ -f "$stamp" ]; then
  echo "$cache/scans"
  exit 0
fi
cd "$cache/debs"
for pkg in jbigkit-testdata jbigkit-bin; do
  if ! ls "${pkg}"_*.deb >/dev/null 2>&1; then
    apt-get download "$pkg" >/dev/null 2>&1 || { echo "fetch_scans: cannot download $pkg" >&2; exit 1; }
  fi
done
rm -rf "$cache/x"
mkdir -p "$cache/x"
for deb in jbigkit-testdata_*.deb jbigkit-bin_*.deb; do dpkg-deb -x "$deb" "$cache/x"; done
tool="$cache/x/usr/bin/jbgtopbm"
rm -f "$cache/scans/MANIFEST.tmp"
deb=$(ls jbigkit-testdata_*.deb | head -n1)
ver=$(dpkg-deb -f "$deb" Version)
for f in "$cache"/x/usr/share/jbigkit-testdata/ccitt*.jbg; do
  name=$(basename "$f" .jbg)
  "$tool" "$f" "$cache/scans/$name.pbm" || { echo "fetch_scans: jbgtopbm failed on $f" >&2; exit 1; }
  sum=$(sha256sum "$f" | cut -d' ' -f1)
  echo "$name.pbm jbigkit-testdata $ver usr/share/jbigkit-testdata/$name.jbg $sum" >> "$cache/scans/MANIFEST.tmp"
done
mv "$cache/scans/MANIFEST.tmp" "$cache/scans/MANIFEST"
touch "$stamp"
echo "$cache/scans"
