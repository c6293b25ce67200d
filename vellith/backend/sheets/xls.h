// Legacy binary workbooks (BIFF5/7 "Book" and BIFF8 "Workbook" streams in a compound file):
// the tables of every worksheet, cell texts by the number formats of their XF records.
#pragma once
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome xls_convert(const ConvertSource& source);
ReaderOutcome route_xls(ReaderContext& c);

}  // namespace vellith
