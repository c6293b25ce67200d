// Delimited text as one table: the delimiter from a "sep=" line or by counting candidates on
// the first line, quoting checked strictly before the records are read.
#pragma once
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith {

// ',', ';', '\t', '|' or ':' by the counting rule (brackets on the first line ignored).
char detect_csv_delimiter(std::string_view text);
ReaderOutcome csv_convert(const ConvertSource& source);
ReaderOutcome route_csv(ReaderContext& c);

}  // namespace vellith
