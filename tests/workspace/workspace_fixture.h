// The opening every workspace test shares: a scratch data folder with its store, one workspace
// folder registered in it, and a writer for the files placed below that folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "../store/store_test_util.h"
#include "workspace/registry.h"

namespace zelto::workspace::testing {

inline void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Registers `root` (made first) as a workspace named "W" in the store at `db`.
inline DesktopWorkspaceRecord add_workspace(const std::string& db, const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  auto w = desktop_create_workspace(db, {"W", root.string(), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error());
  return w ? *w : DesktopWorkspaceRecord{};
}

class WorkspaceTest : public ::testing::Test {
 protected:
  store::testing::ScratchDir dir;
  std::string db = dir.db();
  std::filesystem::path root = dir.path() / "ws";
  DesktopWorkspaceRecord ws;
  void SetUp() override {
    ws = add_workspace(db, root);
    ASSERT_FALSE(ws.id.empty());
  }
};

}  // namespace zelto::workspace::testing
