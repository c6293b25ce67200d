// The local knowledge query: full-text hits from the six full-text tables (bm25 scored with a
// base per source) and vector hits (the vector table, else a scan of the stored vectors),
// merged by kind and id, sorted, cut to the limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "search/model_paths.h"
#include "store/db.h"
#include "store/records/types.h"

namespace zelto::search {

using Hit = store::DesktopLocalRagHitRecord;

struct KnowledgeQuery {
  std::string query;
  std::uint64_t limit = 6;
  std::optional<std::string> scope, workspace_id;
};

// The match expression of the terms that the trigram index can find (three or more
// characters), each quoted, joined by " OR "; empty when there is none.
std::string match_expression(const std::vector<std::string>& terms);

store::Result<std::vector<Hit>> search_local_knowledge(const std::string& db_path, const KnowledgeQuery& q,
                                                       const LocalModelPaths& configured);
// The full-text phase: the MATCH of the indexable terms over the six tables, then the
// two-character CJK terms looked up in the indexed text; hits appended to `hits`.
store::Status full_text_hits(store::Connection& db, const std::string& query, std::uint64_t limit,
                             const std::optional<std::string>& filter, std::vector<Hit>& hits);
// The scan of every stored vector against the query's embedding.
store::Result<std::vector<Hit>> search_rag_embeddings(store::Connection& db, const std::string& query,
                                                      std::uint64_t limit, const LocalModelPaths& configured);
// Higher score first; equal (or incomparable) scores: the greater updatedAt first; stable.
void sort_rag_hits(std::vector<Hit>& hits);

}  // namespace zelto::search
