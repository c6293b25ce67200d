// AFP print files (MO:DCA structured fields): the PTOCA text of each page, decoded as code page
// 500, one chapter group a page; images, graphics and resources are counted, not rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome afp_convert(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& page_range,
                          const ConvertSource& source);
ReaderOutcome route_afp(ReaderContext& context);

}  // namespace vellith
