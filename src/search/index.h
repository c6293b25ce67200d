// The search index in the library store: the full-text tables (kept by the store with every
// write), the embedding documents `rag_embeddings` with their vectors, the optional vector
// table and the index facts in `rag_index_meta`. Workspace files come in through the store's
// full-text rebuild, so rows of new kinds join the same tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "search/model_paths.h"
#include "store/db.h"
#include "store/records/types.h"

namespace zelto::search {

using store::Connection;
using store::Result;
using store::Status;

// Documents are embedded and stored this many at a time, each group in its own transaction:
// memory stays bounded whatever the library's size, and other writers get the lock between
// groups.
inline constexpr std::size_t kEmbedChunk = 256;

// The store's write counter (store::kLibraryRevisionKey) as the last full rebuild read it.
inline constexpr std::string_view kIndexedRevisionKey = "indexed_revision";

// The full rebuild: full-text tables, embedding documents, vector table, meta keys.
Status refresh_rag_index(Connection& db, const LocalModelPaths& configured);
// Rebuilds when the library was written since the last rebuild (two meta rows compared), or,
// for an index that never noted a write count, when the library has documents to embed; fills
// a vector table that came into being after the last rebuild.
Status ensure_rag_index(Connection& db, const LocalModelPaths& configured);

Result<store::DesktopRagSourceBreakdown> count_rag_sources(Connection& db);
Result<std::uint64_t> total_rag_sources(Connection& db);
Result<std::uint64_t> count_rag_embeddings(Connection& db);
Result<std::optional<std::string>> get_rag_index_meta(Connection& db, std::string_view key);
Status upsert_rag_index_meta(Connection& db, std::string_view key, std::string_view value);
Result<store::DesktopRagIndexStatus> read_rag_index_status(Connection& db);

// The two commands' bodies on a resolved path.
Result<store::DesktopRagIndexStatus> rebuild_rag_index(const std::string& path, const LocalModelPaths& configured);
Result<store::DesktopRagIndexStatus> rag_index_status(const std::string& path, const LocalModelPaths& configured);

}  // namespace zelto::search
