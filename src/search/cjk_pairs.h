// Every two-character run of the indexed text that holds an ideograph or kana, kept beside the
// full-text tables so that a two-character Chinese word that occurs nowhere is answered without
// scanning the whole text. The set is trusted only while the full-text tables are the ones it
// was made from (their FTS5 structure and totals records unchanged); otherwise the caller scans.
#pragma once

#include <optional>
#include <string_view>

#include "search/index.h"

namespace zelto::search {

// Remakes the set from the full-text tables' content, with the records it was made from.
Status rebuild_cjk_pairs(Connection& db);
// False when the set is current and lacks the two-character term; true when it holds it; none
// when the set cannot answer (absent, or the full-text tables changed since).
Result<std::optional<bool>> cjk_pair_present(Connection& db, std::string_view term);

}  // namespace zelto::search
