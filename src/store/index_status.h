// Whether a page address is already in the library: counts of matching articles, papers and
// clips, their annotations, and a title to show.
#pragma once

#include <string>
#include <string_view>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

// Drops fragment, query and trailing slashes, lower-cases the host, and maps an arXiv PDF
// link to its abstract page.
std::string normalize_library_url(std::string_view url);
Result<std::uint64_t> count_target_annotations(Connection& db, const std::string& target_type,
                                               const std::string& target_id);
Result<DesktopLibraryIndexStatus> lookup_library_index_status(const std::string& path, const std::string& page_url);

}  // namespace zelto::store
