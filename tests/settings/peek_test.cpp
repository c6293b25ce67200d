// The read-only reader of the shell state: what load_shell_state answers for the stored fields,
// without the lock, the folders, the database or the measuring.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/probe.h"
#include "settings/shell_state.h"
#include "settings_test_support.h"

namespace zelto::settings {
namespace {

namespace fs = std::filesystem;
using test::spit;

// The base fixture supplies the folders used here: data(), root_ and state_file().
class Peek : public test::DataFolderTest {};

TEST_F(Peek, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto peeked = peek_shell_state();
  ASSERT_TRUE(peeked) << peeked.error();
  EXPECT_EQ(peeked->storage.db_path, (data() / "local" / "knowledge.sqlite").string());
  EXPECT_EQ(peeked->storage.export_path, (data() / "exports").string());
  // Checked once after the peek and again after read_local_model_config, so a folder made by
  // either call is pinned on the right one.
  EXPECT_FALSE(fs::exists(data())) << "peeking made the data folder";
  auto local = read_local_model_config();
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->embedding_model, "nomic-embed-text");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(Peek, AStoredStateReadsAsTheLoadReadsItWithoutTheSetUp) {
  auto state = default_shell_state();
  ASSERT_TRUE(state) << state.error();
  // Not a status the reader keeps: the peek below has to answer "idle" for it, while the file
  // still says "bogus".
  state->sync_status = "bogus";
  state->storage.db_path = "~/lib/k.sqlite";
  state->storage.cache_path = "~/cache";
  state->storage.export_path = "~/out";
  state->storage.used_bytes = 7;
  state->ai_providers.local.ort_model_path = "/models/m.onnx";
  auto text = shell_state_to_json(*state, base::json::Layout::Indented, Secrets::plain);
  ASSERT_TRUE(text) << text.error();
  spit(state_file(), *text);
  auto peeked = peek_shell_state();
  ASSERT_TRUE(peeked) << peeked.error();
  // A leading "~" in a stored path resolves to this folder, so "~/lib/k.sqlite" reads as
  // root_/home/lib/k.sqlite.
  const fs::path home = root_ / "home";
  EXPECT_EQ(peeked->storage.db_path, (home / "lib" / "k.sqlite").string());
  EXPECT_EQ(peeked->storage.export_path, (home / "out").string());
  EXPECT_EQ(peeked->sync_status, "idle");     // normalised
  EXPECT_EQ(peeked->storage.used_bytes, 7u);  // as stored: nothing measured
  // These two checks have to stay ahead of load_shell_state below, otherwise a folder made by the
  // load would be blamed on the peek.
  EXPECT_FALSE(fs::exists(home / "lib")) << "peeking made the database folder";
  EXPECT_FALSE(fs::exists(home / "cache"));
  auto loaded = load_shell_state();
  ASSERT_TRUE(loaded) << loaded.error();
  // Only the paths are compared, because used_bytes is the stored 7 in the peek alone and the load
  // may measure it anew.
  EXPECT_EQ(loaded->storage.db_path, peeked->storage.db_path);
  EXPECT_EQ(loaded->storage.export_path, peeked->storage.export_path);
  auto local = read_local_model_config();
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->ort_model_path, std::optional<std::string>("/models/m.onnx"));
}

TEST_F(Peek, AFileThatDoesNotReadIsItsErrorLikeTheLoad) {
  // A complete object followed by a stray word: the reader must reject the whole text and not stop
  // contentedly at the closing brace.
  spit(state_file(), R"({"schemaVersion":2} trailing)");
  auto peeked = peek_shell_state();
  ASSERT_FALSE(peeked);
  auto loaded = load_shell_state();
  ASSERT_FALSE(loaded);
  // Both readers must give the same error for the same bytes, so a caller can show either one.
  EXPECT_EQ(peeked.error(), loaded.error());
  EXPECT_FALSE(read_local_model_config());
}

}  // namespace
}  // namespace zelto::settings
