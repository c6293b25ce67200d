// PDF text strings (Info values, ActualText): UTF-16 with a byte-order mark, UTF-8, or
// PDFDocEncoding.
#pragma once

#include <string>
#include <string_view>

namespace vellith::pdf {

std::string decode_text_string(std::string_view bytes);
// UTF-16 units to UTF-8; unpaired surrogates become U+FFFD; an odd trailing byte is dropped.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

}  // namespace vellith::pdf
