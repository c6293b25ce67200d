// Research dossiers on a scanned workspace: the document, the file below the root, slugs, and
// two dossiers of one title keeping two files.
#include <gtest/gtest.h>

#include <fstream>

#include "../store/store_test_util.h"
#include "workspace/dossiers.h"
#include "workspace/scan.h"

namespace zelto::workspace {
namespace {

namespace fs = std::filesystem;
using store::testing::ScratchDir;

// Checks the slug rules alone, then takes one workspace through creation, scan, generation,
// listing and reading. The steps of the second test share one database and one root folder, so
// each relies on what the earlier ones left behind: the scan must come before the first dossier,
// and the repeated title needs the first file still in place.
TEST(WorkspaceDossierSlug, Rules) {
  EXPECT_EQ(dossier_slug("Workspace Dossier"), "Workspace-Dossier");
  // Each character outside the slug alphabet becomes one hyphen and runs are not collapsed: space,
  // dot, space gives three, although the dot takes two bytes in UTF-8.
  EXPECT_EQ(dossier_slug("Dossier · two words"), "Dossier---two-words");
  // With no usable character left, a fixed name stands in.
  EXPECT_EQ(dossier_slug("研究档案"), "workspace-dossier");
  EXPECT_EQ(dossier_slug(std::string(100, 'a')).size(), 80u);
}

TEST(WorkspaceDossier, GenerateListRead) {
  ScratchDir dir;
  std::string db = dir.db();
  fs::path root = dir.path() / "ws";
  fs::create_directories(root / "my notes");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // scan.
  std::ofstream(root / "my notes" / "a.md") << "---\ntitle: Alpha\nzelto_id: a\n---\n# Alpha\n\nFirst paragraph.\n";
  auto ws = *desktop_create_workspace(db, {"W", root.string(), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(desktop_scan_workspace(db, ws.id).has_value());

  DesktopWorkspaceDossierInput in;
  // Only the query is set; the title is derived from it.
  in.query = "two words";
  auto d = desktop_generate_research_dossier(db, in);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(d->title, "Dossier · two words");
  EXPECT_EQ(d->relative_path.value_or(""), "dossiers/Dossier---two-words.md");
  EXPECT_EQ(store::testing::read_file(root / "dossiers" / "Dossier---two-words.md"), d->markdown);
  EXPECT_TRUE(d->markdown.starts_with("# Dossier · two words\n\n> Query: two words\n\n## Summary\n\n")) << d->markdown;
  // The link target percent-encodes the space, while the code span keeps the path as it is on
  // disk.
  EXPECT_NE(d->markdown.find("- [Alpha](my%20notes/a.md) · markdown · `my notes/a.md#"), std::string::npos);
  EXPECT_NE(d->markdown.find("### Alpha\n\nFirst paragraph.\n\n_Source: `my notes/a.md` · block `w1`_"),
            std::string::npos);
  // The placeholder says that there are no annotations, ideas or flashcards from Reader yet.
  EXPECT_NE(d->markdown.find("- 暂无来自 Reader 的批注、观点或闪卡。\n## Open Questions"), std::string::npos);
  EXPECT_EQ(d->source_file_ids.size(), 1u);

  // The same title again: a second file, the first one untouched.
  auto again = desktop_generate_research_dossier(db, in);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->relative_path.value_or(""), "dossiers/Dossier---two-words-2.md");
  EXPECT_TRUE(fs::exists(root / "dossiers" / "Dossier---two-words.md"));

  auto list = desktop_list_research_dossiers(db, std::nullopt, std::nullopt);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(desktop_read_research_dossier(db, d->id)->title, d->title);
  EXPECT_EQ(desktop_read_research_dossier(db, "wdossier_none").error(), "Query returned no rows");

  // The dossier folder may not lead out of the root.
  fs::remove_all(root / "dossiers");
  // The real folder is removed first so that the link can take its name. The target being empty
  // afterwards shows that the refusal comes before anything is written through the link.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "dossiers");
  EXPECT_EQ(desktop_generate_research_dossier(db, in).error(), "path escapes workspace");
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace zelto::workspace
