/*
 * Prints an optional text for diagnostics, keeping absent distinct from empty.
 */
#include "store/detail/text.h"

namespace zelto::store::detail {

std::string debug_option(const std::optional<std::string>& s) { return s ? "Some(" + debug_quoted(*s) + ")" : "None"; }

}  // namespace zelto::store::detail
