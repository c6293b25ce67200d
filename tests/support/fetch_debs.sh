# What the corpus fetchers share, sourced by them: `corpus_begin NAME PACKAGE...` takes the lock of
# .cache/corpus/NAME (test processes start in parallel: one fetches, the others wait for it and
# reuse the result), prints the folder and exits when an earlier run completed it, else downloads
# the packages missing from NAME/debs and starts the manifest; `take PACKAGE PATH FILE` copies one
# file out of a package into files/ and adds its manifest line (file, package, version, path,
# SHA-256); `corpus_manifest_done` closes the manifest and enters files/, where the fetcher makes
# its derived files; `corpus_end` marks the folder complete and prints it.
corpus_begin() { # name, package...
  cache="$(cd "$(dirname "$0")/../.." && pwd)/.cache/corpus/$1"
  shift
  mkdir -p "$cache/debs" "$cache/files"
  stamp="$cache/files/.complete"
  exec 9>"$cache/.lock"
  flock 9
  if [ -f "$stamp" ]; then
    echo "$cache/files"
    exit 0
  fi
  cd "$cache/debs"
  for pkg in "$@"; do
    if ! ls "${pkg}"_*.deb >/dev/null 2>&1; then
      apt-get download "$pkg" >/dev/null 2>&1 || { echo "fetch_corpus: cannot download $pkg" >&2; exit 1; }
    fi
  done
  rm -f "$cache/files/MANIFEST.tmp"
}
take() { # package, path inside it, name in files/
  deb=$(ls "$cache/debs/$1"_*.deb | head -n1)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./$2" > "$cache/files/$3" 2>/dev/null || { echo "fetch_corpus: $2 missing in $deb" >&2; rm -f "$cache/files/$3"; exit 1; }
  ver=$(dpkg-deb -f "$deb" Version)
  sum=$(sha256sum "$cache/files/$3" | cut -d' ' -f1)
  echo "$3 $1 $ver $2 $sum" >> "$cache/files/MANIFEST.tmp"
}
corpus_manifest_done() {
  mv "$cache/files/MANIFEST.tmp" "$cache/files/MANIFEST"
  cd "$cache/files"
}
corpus_end() {
  touch "$stamp"
  echo "$cache/files"
}
