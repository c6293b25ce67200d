// Quattro Pro spreadsheets: the plain record files (Windows and DOS versions) and the compound
// files that hold one (PerfectOffice_MAIN) or a QPW9 stream (NativeContent_MAIN); cell values
// only, each sheet's cells cut into tables in sheet-number order.
#pragma once
#include <string>
#include <string_view>

#include "vellith/backend/registry.h"

namespace vellith::sheets {

// Label bytes as text: cut at the first zero byte, CR and tab as spaces, other control bytes
// dropped, bytes above 0x7F by code page 437 (the DOS files) or Windows-1252.
std::string quattro_label_text(std::string_view bytes, bool cp437);
// A QPW9 packed number; none for the exponent that marks no value.
std::optional<double> quattro_packed_number(uint32_t w);

}  // namespace vellith::sheets

namespace vellith {
ReaderOutcome quattro_convert(const ConvertSource& source);
ReaderOutcome route_quattro(ReaderContext& c);
}  // namespace vellith
