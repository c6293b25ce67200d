/*
 * Gives store tests their own folders on disk and runs SQL on database files, with a new
 * connection for each call. A query therefore sees only what other connections have committed.
 * Rows are read as text from the first column, and the integer helper converts the single row it
 * expects. Problems are reported as GoogleTest failures, not as return values.
 */
#include "store_test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelto::store::testing {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  const char* root = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "store";
  for (char& c : name) {
    // Parameterized tests have "/" in their names, which would otherwise create nested folders.
    if (c == '/') c = '_';
  }
  // The process id separates test processes running side by side, and the counter separates
  // several folders within one test.
  path_ = base / "store" / (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload is used because an exception leaving a destructor would end the
  // program.
  std::filesystem::remove_all(path_, ec);
}

void exec_sql(const std::string& db_path, const std::string& sql) {
  auto db = open_connection(db_path);
  ASSERT_TRUE(db.has_value()) << db.error();
  auto r = db->exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error();
}

std::vector<std::string> query_column(const std::string& db_path, const std::string& sql) {
  std::vector<std::string> out;
  auto db = open_connection(db_path);
  EXPECT_TRUE(db.has_value());
  if (!db) return out;
  auto st = db->prepare(sql);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error());
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row.has_value());
    // Stops on a failed step as well as after the last row.
    if (!row || !*row) break;
    out.push_back(st->column_type(0) == SQLITE_NULL ? "NULL" : st->column_text(0));
  }
  return out;
}

std::int64_t query_int(const std::string& db_path, const std::string& sql) {
  auto rows = query_column(db_path, sql);
  EXPECT_EQ(rows.size(), 1u) << sql;
  return rows.empty() ? -1 : std::stoll(rows[0]);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zelto::store::testing
