// Writers and index snapshots for the tests of the full-text index upkeep.
#pragma once

#include <random>
#include <string>

#include "store/records/types.h"

namespace zelto::store::testing {

DesktopLocalPaperRecord paper(const std::string& id, const std::string& title = "A paper");
DesktopLocalBookRecord book(const std::string& id, const std::string& title = "A book");

// Every row of the seven full-text tables with its row id, as one text.
std::string index_snapshot(const std::string& path);
// The same after a full rebuild, which is rolled back afterwards: the file is left unchanged.
std::string rebuilt_index_snapshot(const std::string& path);
// FTS5's own check of each full-text table.
bool index_integrity(const std::string& path);

// Runs one library write after another, of every kind that touches indexed rows (and some
// that do not), chosen and filled from a seeded generator.
class RandomWriter {
 public:
  RandomWriter(std::string path, unsigned seed) : path_(std::move(path)), rng_(seed) {}
  bool write_one();
  const std::string& last_error() const { return error_; }
  int steps() const { return steps_; }

 private:
  std::string word();
  std::string pick_id(const char* prefix, int pool);
  bool fail(std::string e) {
    error_ = std::move(e);
    return false;
  }

  std::string path_;
  std::mt19937 rng_;
  std::string error_;
  int steps_ = 0;
  int clips_ = 0;
};

}  // namespace zelto::store::testing
