#!/bin/sh
# Real workbooks from Debian packages for the spreadsheet reader tests; prints the folder.
. "$(dirname "$0")/../support/fetch_debs.sh"
corpus_begin vellith-sheets r-cran-readxl r-cran-openxlsx
for f in datasets deaths type-me; do
  take r-cran-readxl "usr/lib/R/site-library/readxl/extdata/$f.xlsx" "$f.xlsx"
  take r-cran-readxl "usr/lib/R/site-library/readxl/extdata/$f.xls" "$f.xls"
done
for f in loadPivotTables namedRegions inlineStr loadThreadComment; do
  take r-cran-openxlsx "usr/lib/R/site-library/openxlsx/extdata/$f.xlsx" "$f.xlsx"
done
corpus_manifest_done
corpus_end
