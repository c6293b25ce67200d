// The shared research helpers and the activity log: which workspace, the text hash, slugs,
// stored JSON, the time order of listings, and the log's listing and bound.
#include <gtest/gtest.h>

#include "research/common.h"
#include "research_fixture.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// The expected values are written out, so a change to the hash or the slug rule shows up here as a
// changed string.
TEST(ResearchText, HashSlugBlank) {
  // The full digest of "abc" is pinned: text hashed by an earlier build must still give the same
  // sixteen hex digits.
  EXPECT_EQ(hash_text("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(hash_text("abc").size(), 16u);
  // With the closing byte, "" hashes the bytes FF and "\xFF" hashes FF FF, so the two inputs stay
  // distinct.
  EXPECT_NE(hash_text(""), hash_text("\xFF"));  // the 0xFF byte is fed once, after the text
  // A run of characters other than ASCII letters, digits and underscores becomes one hyphen, and
  // hyphens at either end are dropped. In "Über Résumé 2024!" the Ü goes from the front, the first
  // é becomes the hyphen in "R-sum", and the second é with the space after it becomes one more. A
  // text with no ASCII letters or digits gives an empty slug, so a caller must cope with that.
  struct {
    const char* in;
    const char* out;
  } slugs[] = {{"Über Résumé 2024!", "ber-R-sum-2024"},
               {"研究档案", ""},
               {"a__b", "a__b"},
               {"--a---b--", "a-b"},
               {"Research Session · 研究", "Research-Session"}};
  for (const auto& s : slugs) EXPECT_EQ(ascii_slug(s.in), s.out) << s.in;
  // A long slug is cut: 200 letters in, 96 out.
  EXPECT_EQ(ascii_slug(std::string(200, 'x')).size(), 96u);
  // The fallback is used only when nothing but white space is there. Otherwise the text comes back
  // as it was, untrimmed, as " x " shows.
  EXPECT_EQ(non_blank_or(" \t ", "Untitled page"), "Untitled page");
  EXPECT_EQ(non_blank_or(" x ", "Untitled page"), " x ");
  EXPECT_EQ(non_blank_or("\xE3\x80\x80", "f"), "f");  // ideographic space is white space
}

TEST(ResearchJson, ColumnsAndStoredForm) {
  EXPECT_FALSE(parse_json_column(""));
  // Text left over after a complete value makes the whole column unreadable, while white space
  // around the value, as in " [1] ", does not.
  EXPECT_FALSE(parse_json_column("{} x"));
  ASSERT_TRUE(parse_json_column(" [1] "));
  EXPECT_TRUE(parse_json_column(" [1] ")->is_array());
  // The 200 arrays are properly closed, so it is the nesting depth alone that gets the text
  // refused.
  std::string deep(200, '[');
  EXPECT_FALSE(parse_json_column(deep + std::string(200, ']')));
  // Keys are sorted at both levels and the array keeps its order, so equal objects are stored as
  // equal text whatever order their keys came in.
  auto v = *parse_json_column(R"({"zeta":1,"alpha":{"b":2,"a":[3]}})");
  EXPECT_EQ(stored_json(v), R"({"alpha":{"a":[3],"b":2},"zeta":1})");
}

TEST(ResearchWorkspace, ResolveRootLookup) {
  Workspace w;
  // A blank id counts as no id and falls back to the workspace of the fixture, the same as nullopt
  // below.
  EXPECT_EQ(*resolve_research_workspace_id(w.db, std::string("   ")), w.id);
  EXPECT_EQ(*resolve_research_workspace_id(w.db, std::nullopt), w.id);
  // An id that is not blank is handed back as given, with its spaces.
  EXPECT_EQ(*resolve_research_workspace_id(w.db, std::string(" ws1 ")), " ws1 ");
  EXPECT_EQ(workspace_root_of(w.db, "none").error(), "workspace not found");
  EXPECT_EQ(*workspace_root_of(w.db, w.id), w.root);
  // A missing workspace is not a failure here: the outer result holds a value and the inner one is
  // empty. workspace_root_of turns the same case into an error.
  auto none = lookup_workspace(w.db, "none");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);

  // A database without a workspace leaves the fallback nothing to find. The log listing passes on
  // the same error, not an empty list.
  store::testing::ScratchDir empty;
  EXPECT_EQ(resolve_research_workspace_id(empty.db(), std::nullopt).error(), "NO_ACTIVE_WORKSPACE");
  EXPECT_EQ(desktop_list_workspace_activity_log(empty.db(), std::nullopt, std::nullopt).error(), "NO_ACTIVE_WORKSPACE");
}

TEST(ResearchActivity, ListLimitsOrderAndBadRows) {
  Workspace w;
  {
    // The handle lives in its own block, so it is closed before the listings below open the
    // database by path.
    auto db = *store::open_local_db(w.db);
    // One transaction spans the 1005 inserts; without it each insert would be a commit of its own.
    ASSERT_TRUE(db.exec("BEGIN"));
    // 1005 rows are five more than the largest listing, so both the default and the upper bound
    // cut something off.
    for (int i = 0; i < 1005; ++i) {
      Value p = Value::object();
      p["i"] = Value(i);
      ASSERT_TRUE(log_workspace_activity(db, w.id, "user", "task_created", std::string("workspace_research_task"),
                                         "t" + std::to_string(i), "Workspace research task created.", p));
    }
    ASSERT_TRUE(db.exec("COMMIT"));
  }
  auto all = *desktop_list_workspace_activity_log(w.db, std::nullopt, std::nullopt);
  // No limit means 200 rows, 5000 is brought down to 1000, and 0 means no rows, not the default.
  EXPECT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().payload.find("i")->as_i64(), 1004);  // newest first
  EXPECT_EQ(desktop_list_workspace_activity_log(w.db, w.id, 5000)->size(), 1000u);
  EXPECT_TRUE(desktop_list_workspace_activity_log(w.db, w.id, 0)->empty());
  // An id that has no rows gives an empty list, not an error.
  EXPECT_TRUE(desktop_list_workspace_activity_log(w.db, std::string("other"), std::nullopt)->empty());

  // Times whose fractions differ in length list in time order, not in text order.
  w.sql("DELETE FROM workspace_activity_log");
  // As text the three times sort wrongly: after "05" comes "." or "Z", and "." is the smaller, so
  // 05Z would count as later than 05.5Z. In time order, newest first, they are 05.5 (a), 05.123
  // (c) and 05 (b).
  w.sql(
      "INSERT INTO workspace_activity_log (id, workspace_id, actor, event_kind, entity_type, entity_id, summary, "
      "payload_json, created_at) VALUES "
      "('wlog_a', '" +
      w.id +
      "', 'user', 'k', NULL, NULL, 's', 'not json', '2026-01-01T00:00:05.5Z'),"
      "('wlog_b', '" +
      w.id +
      "', 'user', 'k', 'x', 'y', 's', '{\"b\":1,\"a\":2}', '2026-01-01T00:00:05Z'),"
      "('wlog_c', '" +
      w.id + "', 'user', 'k', NULL, NULL, 's', '{}', '2026-01-01T00:00:05.123Z')");
  auto rows = *desktop_list_workspace_activity_log(w.db, w.id, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "wlog_a");
  EXPECT_EQ(rows[1].id, "wlog_c");
  EXPECT_EQ(rows[2].id, "wlog_b");
  // A payload that is not JSON reads as an empty object, and the row is still listed.
  EXPECT_TRUE(rows[0].payload.is_object());
  EXPECT_EQ(rows[0].payload.size(), 0u);
  EXPECT_FALSE(rows[0].entity_type);
  std::string json;
  // The stored payload has b before a, and the written form sorts them, while the record's own
  // fields keep a fixed order.
  workspace_activity_to_json(rows[2], json);
  EXPECT_EQ(
      json,
      R"({"id":"wlog_b","workspaceId":")" + w.id +
          R"(","actor":"user","eventKind":"k","entityType":"x","entityId":"y","summary":"s","payload":{"a":2,"b":1},"createdAt":"2026-01-01T00:00:05Z"})");
}

TEST(ResearchActivity, TrimKeepsTheNewest) {
  Workspace w;
  auto db = *store::open_local_db(w.db);
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(
        log_workspace_activity(db, w.id, "system", "graph_rebuild", std::nullopt, std::nullopt, "s", Value::object()));
  // A single row of another workspace shows that the trim counts and deletes within one workspace
  // only.
  ASSERT_TRUE(
      log_workspace_activity(db, "other", "system", "graph_rebuild", std::nullopt, std::nullopt, "s", Value::object()));
  // The id is taken before the trim and compared after it: a trim that removed the wrong end would
  // also leave ten rows, but not this one.
  auto newest = desktop_list_workspace_activity_log(w.db, w.id, 10)->front().id;
  ASSERT_TRUE(trim_workspace_activity(db, w.id, 10));
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE workspace_id = '" + w.id + "'"), 10);
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE workspace_id = 'other'"), 1);
  EXPECT_EQ(desktop_list_workspace_activity_log(w.db, w.id, 1)->front().id, newest);
}

}  // namespace
}  // namespace zelto::research
