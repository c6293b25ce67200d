// The search-index rebuild that every library write calls after its own commit.
#pragma once

#include "viewpoint_store/db.h"

namespace zelto::store {

// Empties and refills the full-text tables from the current library and workspace rows, on
// the caller's connection, each statement committing by itself. Embeddings and the index
// metadata are left to the search subsystem's full rebuild.
Status rebuild_search_index(Connection& db);
// The search subsystem's name for the same rebuild.
inline Status refresh_rag_index(Connection& db) { return rebuild_search_index(db); }

}  // namespace zelto::store
