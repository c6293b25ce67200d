// A scratch data folder with one registered, active workspace over a real folder, for the
// research tests: files are written into the folder and the real scan indexes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../store/store_test_util.h"
#include "workspace/registry.h"
#include "workspace/scan.h"

namespace zelto::research::testing {

namespace fs = std::filesystem;

struct Workspace {
  store::testing::ScratchDir dir;
  std::string db = dir.db();
  fs::path root = dir.path() / "ws";
  std::string id;

  Workspace() {
    fs::create_directories(root);
    auto ws =
        workspace::desktop_create_workspace(db, {"Research", root.string(), std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(ws.has_value()) << ws.error();
    if (ws) id = ws->id;
    auto active = workspace::desktop_activate_workspace(db, id);
    EXPECT_TRUE(active.has_value()) << active.error();
  }

  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }

  void scan() const {
    auto r = workspace::desktop_scan_workspace(db, id);
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  std::int64_t count(const std::string& sql) const { return store::testing::query_int(db, sql); }
  void sql(const std::string& text) const { store::testing::exec_sql(db, text); }
};

}  // namespace zelto::research::testing
