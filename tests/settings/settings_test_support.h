// A private data folder and home folder per test, and small readers of the state file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/random.h"

namespace zelto::settings::test {

inline std::filesystem::path test_root() {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  std::filesystem::path base = t && *t ? t : std::filesystem::temp_directory_path();
  return base / ("settings-" + base::random_hex(8));
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Points the data folder (XDG_DATA_HOME) and the home folder at a fresh folder of this test.
class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_root();
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "data");
    ::unsetenv("APPDATA");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path data() const { return root_ / "data" / "Zeltoria"; }
  std::filesystem::path state_file() const { return data() / "desktop-shell.json"; }
  base::json::Value file_json() const {
    auto v = base::json::parse(slurp(state_file()));
    EXPECT_TRUE(v.has_value()) << slurp(state_file());
    return v ? *v : base::json::Value();
  }
  std::filesystem::path root_;
};

}  // namespace zelto::settings::test
