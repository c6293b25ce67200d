// A writer that holds the database longer than the busy timeout: the operation waits about
// five seconds and then fails with SQLite's busy text, changing nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "store/domain/flashcards.h"
#include "store_test_util.h"

namespace zelto::store {
namespace {

TEST(BusyTimeout, LockedDatabaseFailsAfterTheWait) {
  testing::ScratchDir dir;
  std::string path = dir.db();
  ASSERT_TRUE(init_local_schema(path).has_value());
  auto holder = open_connection(path);
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").has_value());
  auto started = std::chrono::steady_clock::now();
  auto r = create_flashcard("q", "a", "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt, path);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  ASSERT_TRUE(holder->exec("ROLLBACK").has_value());
  EXPECT_EQ(testing::query_int(path, "SELECT COUNT(*) FROM flashcards"), 0);
}

}  // namespace
}  // namespace zelto::store
