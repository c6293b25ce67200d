// Organisation suggestions on a scanned workspace: groupings by source and title, the inbox
// reminder, refresh in place, ordering and the apply command.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "workspace/scan.h"
#include "workspace/suggestions.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::ScratchDir;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Suggestions : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string db = dir.db();
  fs::path root = dir.path() / "ws";
  DesktopWorkspaceRecord ws;
  void SetUp() override {
    fs::create_directories(root);
    ws = *desktop_create_workspace(db, {"W", root.string(), std::nullopt, std::nullopt, std::nullopt});
  }
  std::vector<DesktopWorkspaceSuggestionRecord> list(const OptText& status = std::nullopt) {
    auto l = desktop_list_workspace_organization_suggestions(db, std::nullopt, status, std::nullopt);
    EXPECT_TRUE(l.has_value()) << (l ? "" : l.error());
    return l ? *l : std::vector<DesktopWorkspaceSuggestionRecord>{};
  }
};

TEST_F(Suggestions, GroupsAndReminder) {
  write(root / "a.md", "---\nzelto_id: a\nsource_url: https://X.example/p\ntitle: Same\n---\n");
  write(root / "b.md", "---\nzelto_id: b\nsource_url: https://x.example/p\ntitle: same \n---\n");
  write(root / "c.md", "---\nzelto_id: c\nsource_url: ' https://x.example/p'\ntitle: \n---\n");
  write(root / "d.md", "---\nzelto_id: d\ntitle:\n---\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto l = list();
  std::vector<std::string> shown;
  for (const auto& s : l) shown.push_back(s.suggestion_kind + "|" + s.title + "|" + s.detail);
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "duplicate_source|重复来源：https://x.example/p|2 个文件指向同一个 source_url，建议合并或归档重复项。",
                "similar_title|相似标题：same|2 个文件标题相同或高度相似。",
                "triage_inbox|处理 Inbox|Inbox 中还有 4 个未处理条目。",
            }));
  EXPECT_EQ(l[0].file_ids.size(), 2u);
  EXPECT_EQ(base::json::write(l[0].proposed_action), R"({"action":"review_duplicates"})");
  EXPECT_TRUE(l[2].file_ids.empty());
  std::string out;
  suggestion_list_to_json({l[1]}, out);
  EXPECT_NE(out.find(R"("confidence":0.7,"fileIds":[)"), std::string::npos) << out;

  auto applied = desktop_apply_workspace_organization_suggestion(db, l[0].id);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(applied->message, "已确认该整理建议。涉及文件移动或合并的动作仍需手动处理。");
  write(root / "e.md", "---\nzelto_id: e\nsource_url: https://x.example/P\n---\n");
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());
  auto again = list(std::string("applied"));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, l[0].id);
  EXPECT_EQ(again[0].detail, "3 个文件指向同一个 source_url，建议合并或归档重复项。");
  EXPECT_EQ(list(std::string("all")).size(), 3u);
  EXPECT_EQ(desktop_apply_workspace_organization_suggestion(db, "worg_none").error(),
            "organization suggestion not found");
}

}  // namespace
}  // namespace zelto::workspace
