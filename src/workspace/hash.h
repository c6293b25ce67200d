// The change-detection hash of a workspace file: SipHash-1-3 with a zero key over the byte
// count (8 bytes, little-endian) followed by the bytes, as 16 lowercase hex digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::workspace {

std::string hash_file_content(std::string_view bytes);

}  // namespace zelto::workspace
