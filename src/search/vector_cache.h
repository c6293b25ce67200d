// The stored vectors of one library as floats in memory, so the scan does not read and parse
// every `vector_json` text on every query. Checked against the index's generation key, which
// each rebuild writes anew at its start and its end; a load that saw the key change is not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/db.h"

namespace zelto::search {

struct StoredVectors {
  std::string path, generation;
  std::size_t dim = 0;
  std::vector<float> matrix;  // row r at r * dim
  std::vector<std::int64_t> rowids;
  std::vector<float> norms;          // each row's Euclidean norm, for the scan's error bound
  std::vector<std::string> keys;     // kind ":" entity_id, to check a row read back later
  std::vector<std::string> updated;  // updated_at, the tie-break of equal scores
};

inline constexpr std::string_view kGenerationKey = "vector_generation";

// The vectors of length `dim` (others left out, as the scan skips them); the JSON reader's
// message when a stored vector is not an array of numbers.
store::Result<std::shared_ptr<const StoredVectors>> stored_vectors(store::Connection& db, std::size_t dim);

}  // namespace zelto::search
