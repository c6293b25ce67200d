// The optional vector extension (sqlite-vec's vec0): a k-nearest-neighbour table
// `rag_embeddings_vec` beside `rag_embeddings`, keyed by its row ids. The extension is loaded
// through the C API (the load switch on only for the call) and only from absolute paths: the
// configured one (settings, then ZELTO_SQLITE_VEC_PATH, then SQLITE_VEC_PATH) or the data
// folder's extension folders. Never the working folder or a bare name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/model_paths.h"
#include "store/db.h"
#include "store/records/types.h"

namespace zelto::search {

using store::Connection;
using store::Result;
using Hit = store::DesktopLocalRagHitRecord;

inline constexpr std::string_view kVecTableSql =
    "CREATE VIRTUAL TABLE IF NOT EXISTS rag_embeddings_vec USING vec0(embedding float[384])";

// The first existing regular file among the candidates.
std::optional<std::string> find_sqlite_vec_extension(const LocalModelPaths& configured);
// The candidates in order, duplicates dropped: configured paths first, then the data folder's.
std::vector<std::string> sqlite_vec_candidates(const LocalModelPaths& configured);

// Loads the extension into the connection from the first candidate that loads, unless it is
// there already; false when none does. Run once after opening a connection for search.
bool load_sqlite_vec(Connection& db, const LocalModelPaths& configured);

// true: the extension is in this connection and the table has the 384-float shape; false: not
// available; an error text on a store error.
Result<bool> ensure_rag_vec_table(Connection& db);
// Refills the table from `rag_embeddings` (all-zero vectors left out: they would sit at the
// same distance from every query). false when not available.
Result<bool> sync_rag_vec_table(Connection& db);
Result<std::optional<std::uint64_t>> count_rag_vec_rows(Connection& db);
// Nearest neighbours of the query's embedding, nearest first; none when not available.
Result<std::optional<std::vector<Hit>>> search_rag_vec(Connection& db, const std::string& query, std::uint64_t limit,
                                                       const LocalModelPaths& configured);

}  // namespace zelto::search
