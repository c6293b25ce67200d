#!/bin/sh
# Fetches asciidoctor's README and its four translations (Debian asciidoctor) into the
# git-ignored cache .cache/corpus/vellith-asciidoc/ with a manifest (package, version, path,
# SHA-256). Prints the folder on success; exits non-zero when the package cannot be fetched.
set -eu
. "$(dirname "$0")/../support/fetch_debs.sh"
corpus_begin vellith-asciidoc asciidoctor
for lang in "" -de -fr -jp -zh_CN; do
  take asciidoctor "usr/share/doc/asciidoctor/README$lang.adoc.gz" "README$lang.adoc.gz"
done
corpus_manifest_done
for f in README*.adoc.gz; do gzip -dc "$f" > "${f%.gz}"; done
corpus_end
