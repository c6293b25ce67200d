// Paper engine settings as state files: partial updates, file modes, and writers in several
// processes at once.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/base64.h"
#include "base/json.h"
#include "paper_engine/commands.h"
#include "paper_engine/paper.h"
#include "paper_engine/settings.h"
#include "test_util.h"

namespace fs = std::filesystem;
namespace json = base::json;
using namespace zelto::paper_engine;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

Settings full(std::string key) {
  Settings s;
  s.engine = "vellith-serve";
  s.vellith_serve_url = "https://convert.example.org";
  s.vellith_serve_key = std::move(key);
  s.babeldoc_command = "/opt/babeldoc";
  return s;
}

TEST(PaperSettingsUpdate, FieldsTheCallerLeavesOutKeepTheirStoredValues) {
  struct Case {
    const char* sent;
    Settings expected;
  };
  Settings stored = full("the-key");
  Settings builtin = stored;
  builtin.engine = "builtin";
  Settings no_url = builtin;
  no_url.vellith_serve_url = "";
  Settings other_command = stored;
  other_command.babeldoc_command = "bd2";
  const Case cases[] = {
      {"[]", stored},
      {"{}", stored},
      {R"({"engine":"builtin"})", builtin},
      {R"(["builtin"])", builtin},
      {R"({"vellithServeUrl":""})", no_url},  // no URL: the engine falls back to builtin, the key stays
      {R"({"babeldocCommand":"bd2","unknown":1})", other_command},
      {R"({"vellithServeKey":"********"})", stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_TRUE(desktop_paper_engine_configure(stored));
    auto answer = paper_engine_configure_command(c.sent);
    ASSERT_TRUE(answer) << answer.error();
    Settings now = desktop_paper_engine_settings();
    EXPECT_EQ(now.engine, c.expected.engine);
    EXPECT_EQ(now.vellith_serve_url, c.expected.vellith_serve_url);
    EXPECT_EQ(now.vellith_serve_key, c.expected.vellith_serve_key);
    EXPECT_EQ(now.babeldoc_command, c.expected.babeldoc_command);
  }
  // A key the caller does give replaces the stored one; an empty one clears it.
  ASSERT_TRUE(paper_engine_configure_command(R"({"vellithServeKey":"new-key"})"));
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "new-key");
  ASSERT_TRUE(paper_engine_configure_command(R"({"vellithServeKey":""})"));
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "");
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_url, "https://convert.example.org");
  // A malformed update stores nothing.
  ASSERT_TRUE(desktop_paper_engine_configure(stored));
  EXPECT_FALSE(paper_engine_configure_command(R"({"engine":null})"));
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "the-key");
  fs::remove(paper_engine_root() / "settings.json");
}

TEST(PaperSettingsFiles, PrivateModesAndNoLeftovers) {
  const fs::path root = paper_engine_root();
  ASSERT_TRUE(desktop_paper_engine_configure(full("k1")));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root.parent_path()), 0700u);  // the data folder, made by the engine here
  EXPECT_EQ(mode_of(root / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(root / ".settings-key"), 0600u);
  EXPECT_EQ(mode_of(root / "settings.json.lock"), 0600u);
  // Files and folders of an older build are tightened when they are next used.
  ::chmod((root / "settings.json").c_str(), 0644);
  ::chmod((root / ".settings-key").c_str(), 0644);
  ::chmod(root.c_str(), 0755);
  ::chmod(root.parent_path().c_str(), 0755);
  ::chmod((root / "papers").c_str(), 0755);
  EXPECT_EQ(desktop_paper_engine_settings().vellith_serve_key, "k1");
  EXPECT_EQ(mode_of(root / "settings.json"), 0600u);
  EXPECT_EQ(mode_of(root / ".settings-key"), 0600u);
  ASSERT_TRUE(desktop_paper_engine_configure(full("k2")));
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root.parent_path()), 0700u);
  EXPECT_EQ(mode_of(root / "papers"), 0700u);
  // The key file is made once and then only read.
  std::string key_file = paper_test::slurp(root / ".settings-key");
  ASSERT_TRUE(desktop_paper_engine_configure(full("k3")));
  EXPECT_EQ(paper_test::slurp(root / ".settings-key"), key_file);
  for (const auto& e : fs::directory_iterator(root)) {
    std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
  }
  fs::remove(root / "settings.json");
}

}  // namespace
