// Reading one stored embedding document back as a search hit, by its row id.
#pragma once

#include <cstdint>
#include <optional>

#include "store/db.h"
#include "store/records/types.h"

namespace zelto::search {

class EmbeddingRowReader {
 public:
  explicit EmbeddingRowReader(store::Connection& db) : db_(db) {}
  // Fills `hit` from the row (score 0); false when the row is gone.
  store::Result<bool> read(std::int64_t rowid, store::DesktopLocalRagHitRecord& hit);

 private:
  store::Connection& db_;
  std::optional<store::Statement> st_;
};

// A column read as required text: the store's column-type error when it is NULL.
store::Result<std::string> required_text(const store::Statement& st, int i);
std::optional<std::string> optional_text(const store::Statement& st, int i);

}  // namespace zelto::search
