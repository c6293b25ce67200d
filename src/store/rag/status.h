// The search-index status and the full rebuild command, as far as the library needs them
// until the search subsystem supplies embeddings and the vector table.
#pragma once

#include <string>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::store {

// Counts the sources now, reads what the last rebuild recorded. Vectors are searched by
// scanning `rag_embeddings` ("native-table") in this build.
Result<DesktopRagIndexStatus> rag_index_status(const std::string& path);
// Refills the full-text tables, records the rebuild in rag_index_meta and reports the status.
Result<DesktopRagIndexStatus> rebuild_rag_index(const std::string& path);

}  // namespace zelto::store
