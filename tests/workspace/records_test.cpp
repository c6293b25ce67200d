// The workspace JSON forms: writers in declared order with nulls, readers with the record
// forms' messages for both the object and the array form.
#include <gtest/gtest.h>

#include "workspace/inbox.h"
#include "workspace/qa.h"
#include "workspace/records.h"
#include "workspace/suggestions.h"

namespace zelto::workspace {
namespace {

// Bad JSON in a test is reported with its text, and the test continues with a default value.
base::json::Value parse(std::string_view text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::json::Value();
}

TEST(WorkspaceRecords, WorkspaceWriter) {
  // The values are given by position and many of them are plain strings, so two swapped ones would
  // still compile. The expected text below has the same order and would show it.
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
  // The keys are given as z, a and must come out as a, z, while the record's own members keep
  // their declared order. Inside the raw string, \n is a JSON escape: parsing turns it into a real
  // newline, and the writer has to escape it again.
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

// The record writers that had only a list form: each writes one object with every member in
// declared order (nulls included), and a list is those objects between brackets.
TEST(WorkspaceRecords, SingleRecordWriters) {
  DesktopWorkspaceFileBlockRecord b{"wblock_1", "ws", "wfile_1", "b-0", "paragraph", "Text", 3, std::nullopt, "t", "u"};
  // This title holds a real quote and a real newline, since it is an ordinary literal. Both must
  // be escaped in the output.
  DesktopWorkspaceInboxItemRecord in{"winbox_1",   "ws",         "wfile_1", "new_file",   "new", "A \"q\"\n",
                                     std::nullopt, std::nullopt, "a.md",    std::nullopt, "t",   "u"};
  DesktopWorkspaceReviewItemRecord rv{"wreview_1", "ws",         "wfile_1",         std::nullopt, "card", "card_1",
                                      "标题",      std::nullopt, "workspace_block", "t",          "u"};
  DesktopWorkspaceQaIssueRecord qa{"wqa_1", "ws", std::nullopt, "empty_file", "open", "warning",
                                   "T",     "D",  std::nullopt, std::nullopt, "t",    "u"};
  // The file ids are left unset on purpose: an empty list is written as [], unlike the optional
  // members, which are written as null.
  DesktopWorkspaceSuggestionRecord sg;
  sg.id = "wsug_1";
  sg.workspace_id = "ws";
  sg.suggestion_kind = "k";
  sg.status = "open";
  sg.title = "T";
  sg.detail = "D";
  // The confidence is written as 1.0 even for a whole number, while the integers inside
  // proposed_action stay 1 and 2.
  sg.confidence = 1;
  sg.proposed_action = parse(R"({"z":1,"a":2})");
  sg.created_at = "t";
  sg.updated_at = "u";

  struct Case {
    std::string one, list, expected;
  };
  // Every case holds the output for one record, the output for a list with that record twice, and
  // the expected object. One loop at the end can then check all the writers.
  std::vector<Case> cases;
  {
    Case c;
    workspace_file_block_to_json(b, c.one);
    workspace_block_list_to_json({b, b}, c.list);
    c.expected =
        R"({"id":"wblock_1","workspaceId":"ws","workspaceFileId":"wfile_1","blockId":"b-0",)"
        R"("blockType":"paragraph","text":"Text","ordinal":3,"metadata":null,"createdAt":"t","updatedAt":"u"})";
    cases.push_back(c);
  }
  {
    Case c;
    workspace_inbox_item_to_json(in, c.one);
    inbox_list_to_json({in, in}, c.list);
    c.expected = R"({"id":"winbox_1","workspaceId":"ws","workspaceFileId":"wfile_1","kind":"new_file","status":"new",)"
                 R"("title":"A \"q\"\n","summary":null,"reason":null,"relativePath":"a.md","sourceUrl":null,)"
                 R"("createdAt":"t","updatedAt":"u"})";
    cases.push_back(c);
  }
  {
    Case c;
    workspace_review_item_to_json(rv, c.one);
    review_list_to_json({rv, rv}, c.list);
    c.expected = R"({"id":"wreview_1","workspaceId":"ws","workspaceFileId":"wfile_1","blockId":null,"itemKind":"card",)"
                 R"("entityId":"card_1","title":"标题","excerpt":null,"sourceType":"workspace_block","createdAt":"t",)"
                 R"("updatedAt":"u"})";
    cases.push_back(c);
  }
  {
    Case c;
    workspace_qa_issue_to_json(qa, c.one);
    qa_issue_list_to_json({qa, qa}, c.list);
    c.expected = R"({"id":"wqa_1","workspaceId":"ws","workspaceFileId":null,"issueKind":"empty_file","status":"open",)"
                 R"("severity":"warning","title":"T","detail":"D","relativePath":null,"fixKind":null,"createdAt":"t",)"
                 R"("updatedAt":"u"})";
    cases.push_back(c);
  }
  {
    Case c;
    workspace_suggestion_to_json(sg, c.one);
    suggestion_list_to_json({sg, sg}, c.list);
    c.expected = R"({"id":"wsug_1","workspaceId":"ws","suggestionKind":"k","status":"open","title":"T","detail":"D",)"
                 R"("confidence":1.0,"fileIds":[],"proposedAction":{"a":2,"z":1},"createdAt":"t","updatedAt":"u"})";
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(c.one, c.expected);
    // Two copies are needed for this: a list of one would not show whether the separator is
    // written, and written only between the objects.
    EXPECT_EQ(c.list, "[" + c.expected + "," + c.expected + "]");
  }
}

// Every reader takes an object with named fields or an array with the fields by position, and an
// error text of "" means that the input is accepted.
TEST(WorkspaceRecords, InputReaders) {
  struct Case {
    std::string json, error;
  };
  // In the object form optional fields may be left out, and a missing required field gets a
  // different message from one that is null. The array form needs all five places, with null for
  // an unset optional: two elements are too few, and six fail with another message than two.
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
  // The reader neither trims nor judges values: " n " keeps its spaces, the unknown key "extra" is
  // ignored, and an absent optional stays unset.
  auto full = workspace_input_from_json(parse(R"({"name":" n ","rootPath":"/r","kind":"k","extra":1})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->name, " n ");
  EXPECT_EQ(full->kind.value_or(""), "k");
  EXPECT_FALSE(full->default_clip_subdir.has_value());

  // Every field of an update is optional, so an empty object is valid. A field that is present
  // must still have the right type.
  EXPECT_TRUE(workspace_update_input_from_json(parse("{}")).has_value());
  EXPECT_EQ(workspace_update_input_from_json(parse(R"({"kind":false})")).error(),
            "invalid type: boolean `false`, expected a string");

  // The array form is accepted with null in its first and last place, and the list of file ids
  // ends up empty.
  auto dossier = workspace_dossier_input_from_json(parse(R"([null,"t",null])"));
  ASSERT_TRUE(dossier.has_value()) << dossier.error();
  EXPECT_TRUE(dossier->file_ids.empty());
  // As a named field the list can't be null, even though it may be absent in the array case above.
  // Its elements are checked as well, and the message then names the bad element, not the list.
  EXPECT_EQ(workspace_dossier_input_from_json(parse(R"({"fileIds":null})")).error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(workspace_dossier_input_from_json(parse(R"({"fileIds":[1]})")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(workspace_dossier_input_from_json(parse(R"({"fileIds":{}})")).error(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace zelto::workspace
