// Scratch folders and small SQL helpers for the store tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/db.h"

namespace zelto::store::testing {

// A fresh folder under ZELTO_TEST_TMP (or the system temp folder), removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }
  std::string db(const std::string& name = "knowledge.sqlite") const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs SQL on a plain connection (no schema set-up); fails the test on error.
void exec_sql(const std::string& db_path, const std::string& sql);
// The first column of every row, as text ("NULL" for NULL).
std::vector<std::string> query_column(const std::string& db_path, const std::string& sql);
std::int64_t query_int(const std::string& db_path, const std::string& sql);
std::string read_file(const std::filesystem::path& path);

// The error text of a result, or a marker when it unexpectedly succeeded.
template <class Result>
std::string error_of(const Result& r) {
  if (r.has_value()) return "<succeeded>";
  return r.error();
}

}  // namespace zelto::store::testing
