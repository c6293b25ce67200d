// Our own decoder of the ITU-T fax codings (Group 3 1-D and 2-D, Group 4) for CCITTFaxDecode.
// Built for damaged data: nothing fails; broken rows end early and missing rows are reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vellith::pdf::raster {

struct CcittOptions {
  uint64_t columns = 1728;  // 1..65535
  uint64_t rows = 0;        // 0: no limit
  int32_t k = 0;            // <0 Group 4, 0 Group 3 1-D, >0 Group 3 mixed
  bool end_of_line = false;
  bool encoded_byte_align = false;
  bool black_is_1 = false;
};

// One entry per requested row: the row (4 x ceil(columns / 32) bytes, 0 black and 1 white, or
// the inverse with black_is_1) or none when the data gave no such row.
std::vector<std::optional<std::vector<uint8_t>>> decode_ccitt_fax(std::string_view data, const CcittOptions& opt,
                                                                  uint64_t height);

}  // namespace vellith::pdf::raster
