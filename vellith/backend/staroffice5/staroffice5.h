// StarOffice 5 native documents: StarWriter text records and StarDraw/StarImpress pages, read
// from their compound file; StarCalc spreadsheets are refused with advice.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

// Appends the texts of the records in [from, to); true when the records fill the range
// exactly and there is at least one.
bool parse_sw_records(std::string_view stream, std::uint64_t from, std::uint64_t to, int depth,
                      std::vector<std::string>& out);
ReaderOutcome staroffice5_convert(const ConvertSource& source);
ReaderOutcome route_staroffice5(ReaderContext& c);

}  // namespace vellith
