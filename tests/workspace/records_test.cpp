// The workspace JSON forms: writers in declared order with nulls, readers with the record
// forms' messages for both the object and the array form.
#include <gtest/gtest.h>

#include "workspace/records.h"

namespace zelto::workspace {
namespace {

base::json::Value parse(std::string_view text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::json::Value();
}

TEST(WorkspaceRecords, WorkspaceWriter) {
  DesktopWorkspaceRecord r{"workspace_1",
                           "Notes",
                           "/n",
                           "local-directory",
                           true,
                           "clips",
                           "assets",
                           "available",
                           std::nullopt,
                           std::nullopt,
                           "2026-01-01T00:00:00Z",
                           "2026-01-02T00:00:00Z"};
  std::string out;
  workspace_record_to_json(r, out);
  EXPECT_EQ(out, R"({"id":"workspace_1","name":"Notes","rootPath":"/n","kind":"local-directory","isActive":true,)"
                 R"("defaultClipSubdir":"clips","defaultAssetSubdir":"assets","status":"available","lastScanAt":null,)"
                 R"("lastError":null,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z"})");
}

TEST(WorkspaceRecords, FileWriterSortsFrontMatterKeys) {
  DesktopWorkspaceFileRecord f;
  f.id = "wfile_1";
  f.workspace_id = "workspace_1";
  f.relative_path = "a.md";
  f.absolute_path = "/n/a.md";
  f.file_name = "a.md";
  f.extension = "md";
  f.file_kind = "markdown";
  f.size = 12;
  f.front_matter = parse(R"({"z":"1","a":"\n"})");
  f.index_status = "indexed";
  f.created_at = f.updated_at = "t";
  std::string out;
  workspace_file_record_to_json(f, out);
  EXPECT_EQ(out, R"({"id":"wfile_1","workspaceId":"workspace_1","relativePath":"a.md","absolutePath":"/n/a.md",)"
                 R"("fileName":"a.md","extension":"md","mimeType":null,"fileKind":"markdown","size":12,"mtime":null,)"
                 R"("contentHash":null,"frontMatter":{"a":"\n","z":"1"},"title":null,"sourceUrl":null,"zeltoId":null,)"
                 R"("linkedEntityType":null,"linkedEntityId":null,"indexStatus":"indexed","conflictStatus":null,)"
                 R"("lastIndexedAt":null,"createdAt":"t","updatedAt":"t"})");
}

TEST(WorkspaceRecords, InputReaders) {
  struct Case {
    std::string json, error;
  };
  const Case create_cases[] = {
      {R"({"name":"n","rootPath":"/r"})", ""},
      {R"({"name":"n"})", "missing field `rootPath`"},
      {R"({"name":7,"rootPath":"/r"})", "invalid type: integer `7`, expected a string"},
      {R"({"name":null,"rootPath":"/r"})", "invalid type: null, expected a string"},
      {R"(["n","/r"])", "invalid length 2, expected struct DesktopWorkspaceInput with 5 elements"},
      {R"(["n","/r",null,null,null])", ""},
      {R"(["n","/r",null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct DesktopWorkspaceInput"},
      {R"(null)", "invalid type: null, expected struct DesktopWorkspaceInput"},
  };
  for (const auto& c : create_cases) {
    auto r = workspace_input_from_json(parse(c.json));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.json;
  }
  auto full = workspace_input_from_json(parse(R"({"name":" n ","rootPath":"/r","kind":"k","extra":1})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->name, " n ");
  EXPECT_EQ(full->kind.value_or(""), "k");
  EXPECT_FALSE(full->default_clip_subdir.has_value());

  EXPECT_TRUE(workspace_update_input_from_json(parse("{}")).has_value());
  EXPECT_EQ(workspace_update_input_from_json(parse(R"({"kind":false})")).error(),
            "invalid type: boolean `false`, expected a string");

  auto dossier = workspace_dossier_input_from_json(parse(R"([null,"t",null])"));
  ASSERT_TRUE(dossier.has_value()) << dossier.error();
  EXPECT_TRUE(dossier->file_ids.empty());
  EXPECT_EQ(workspace_dossier_input_from_json(parse(R"({"fileIds":null})")).error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(workspace_dossier_input_from_json(parse(R"({"fileIds":[1]})")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(workspace_dossier_input_from_json(parse(R"({"fileIds":{}})")).error(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace zelto::workspace
