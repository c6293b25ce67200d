// The workspace graph over a scanned workspace: nodes and edges of each kind, stable ids over
// rebuilds, a status the user set surviving, blocks rebuilt without orphan nodes, the nodes of
// deleted files going, and the listings and the neighbourhood of a node.
#include <gtest/gtest.h>

#include "research/graph.h"
#include "research/tasks.h"
#include "research_fixture.h"
#include "workspace/blocks.h"

namespace zelto::research {
namespace {

using testing::Workspace;

// Gives one markdown file with a title and an id in its front matter and one plain text file. The
// scan at the end makes their rows in workspace_files, which file_id reads.
void seed(Workspace& w) {
  w.write("a.md", "---\ntitle: Alpha\nzelto_id: a\n---\n# Alpha\n\nFirst paragraph of alpha.\n\nSecond one.\n");
  w.write("b.txt", "plain text file\n");
  w.scan();
}

// Takes the first row without checking that there is one, so it may only be called after a scan
// has seen the path.
std::string file_id(const Workspace& w, const std::string& rel) {
  return store::testing::query_column(w.db, "SELECT id FROM workspace_files WHERE relative_path = '" + rel + "'")[0];
}

TEST(ResearchGraph, RebuildKindsEdgesAndStableIds) {
  Workspace w;
  seed(w);
  const std::string a = file_id(w, "a.md");
  {
    // The blocks of a.md are made before the rebuild, which turns stored blocks into nodes. The
    // handle is closed at the end of the block.
    auto db = *store::open_local_db(w.db);
    auto f = *workspace::load_workspace_file(db, a);
    ASSERT_TRUE(workspace::ensure_file_blocks(db, f).has_value());
  }
  // The first dossier names the same file twice and one id that is no file, and this must come to
  // one "cites" edge. The second has no query and a source list that is not JSON: it still gets
  // its node, but cites nothing.
  w.sql(
      "INSERT INTO research_dossiers (id, workspace_id, title, query, markdown, source_file_ids_json, created_at, "
      "updated_at) VALUES ('wdossier_1', '" +
      w.id + "', 'D', 'q', '# D', '[\"" + a + "\", \"" + a + "\", \"elsewhere\"]', 't', 't'), ('wdossier_2', '" + w.id +
      "', 'E', NULL, '# E', 'not json', 't', 't')");
  DesktopWorkspaceResearchTaskInput in;
  in.task_kind = "note";
  in.title = "Check";
  in.file_id = a;
  in.dossier_id = "wdossier_1";
  auto task = *desktop_create_workspace_research_task(w.db, in, "user");
  // The same input is used again, so the archived task points at the same file and dossier as the
  // first and differs only in title and status.
  in.title = "Old";
  in.status = "archived";
  (void)desktop_create_workspace_research_task(w.db, in, "user");

  // With no id given, the rebuild works on the fixture's workspace. Its view has no center, since
  // no node was asked for.
  auto view = desktop_rebuild_workspace_graph(w.db, std::nullopt);
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_FALSE(view->center);
  // One block node and one "contains" edge per block of the two files.
  const std::string blocks_n = std::to_string(w.count("SELECT COUNT(*) FROM workspace_file_blocks"));
  // Joining kind and count into one string and sorting by kind lets the whole table be compared
  // with one vector.
  auto kinds = store::testing::query_column(
      w.db, "SELECT node_kind || ':' || COUNT(*) FROM workspace_graph_nodes GROUP BY node_kind ORDER BY node_kind");
  // The archived task gets no node, so the count for tasks is 1.
  EXPECT_EQ(kinds, (std::vector<std::string>{"block:" + blocks_n, "dossier:2", "file:2", "task:1"}));
  auto edges = store::testing::query_column(
      w.db, "SELECT edge_kind || ':' || COUNT(*) FROM workspace_graph_edges GROUP BY edge_kind ORDER BY edge_kind");
  // The three ids in the first dossier's source list leave a single "cites" edge: the repeat adds
  // none, and neither does the unknown id.
  EXPECT_EQ(edges, (std::vector<std::string>{"acts_on:1", "asks:1", "cites:1", "contains:" + blocks_n}));
  auto file_node = *desktop_list_workspace_graph_nodes(w.db, std::nullopt, std::string("file"), std::nullopt);
  ASSERT_EQ(file_node.size(), 2u);
  for (const auto& n : file_node)
    if (n.entity_id == a) {
      // The title is the one in the front matter, and the relative path becomes the summary.
      EXPECT_EQ(n.title, "Alpha");
      EXPECT_EQ(n.summary.value_or(""), "a.md");
      // The metadata keys come out sorted, and a source URL that is not there is written as null,
      // not left out.
      EXPECT_EQ(base::json::write(n.metadata),
                R"({"fileKind":"markdown","relativePath":"a.md","sourceUrl":null,"zeltoId":"a"})");
    }
  auto blocks = *desktop_list_workspace_graph_nodes(w.db, std::nullopt, std::string("block"), std::nullopt);
  for (const auto& b : blocks) {
    // A block is known by its file id and block id joined with "#", not by its row id. That is
    // what lets a block made again find its old node.
    EXPECT_EQ(b.entity_id, b.metadata.find("fileId")->as_string() + "#" + b.metadata.find("blockId")->as_string());
    EXPECT_DOUBLE_EQ(b.weight, 0.7);
  }
  auto task_node = *desktop_list_workspace_graph_nodes(w.db, std::nullopt, std::string("task"), std::nullopt);
  EXPECT_EQ(task_node[0].entity_id, task.id);
  EXPECT_DOUBLE_EQ(task_node[0].weight, 1.05);

  // The user's status on an edge survives a rebuild; ids and creation times stay.
  auto all = *desktop_list_workspace_graph_edges(w.db, std::nullopt, std::nullopt);
  // Whichever edge is listed first will do, because the user's status must hold for an edge of any
  // kind.
  auto rejected = desktop_confirm_workspace_graph_edge(w.db, all[0].id, std::string("rejected"));
  ASSERT_TRUE(rejected.has_value()) << rejected.error();
  EXPECT_EQ(rejected->status, "rejected");
  // Id and creation time are joined, so a change in either shows. UNION ALL promises no order,
  // hence the ORDER BY. The update time is not compared.
  auto ids_before = store::testing::query_column(
      w.db,
      "SELECT id || created_at FROM workspace_graph_nodes UNION ALL SELECT id || created_at FROM "
      "workspace_graph_edges ORDER BY 1");
  // Here the workspace is named, where the first rebuild left it out; both must reach the same
  // graph.
  ASSERT_TRUE(desktop_rebuild_workspace_graph(w.db, w.id));
  auto ids_after = store::testing::query_column(
      w.db,
      "SELECT id || created_at FROM workspace_graph_nodes UNION ALL SELECT id || created_at FROM "
      "workspace_graph_edges ORDER BY 1");
  EXPECT_EQ(ids_before, ids_after);
  EXPECT_EQ(
      w.count("SELECT COUNT(*) FROM workspace_graph_edges WHERE id = '" + all[0].id + "' AND status = 'rejected'"), 1);
  // Two rebuilds leave two log rows. The fixture's scan adds none, so the count is exact.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_activity_log WHERE event_kind = 'graph_rebuild'"), 2);
  // Without a status the edge becomes "confirmed", even when it was rejected before. An unknown
  // edge id is an error.
  EXPECT_EQ(desktop_confirm_workspace_graph_edge(w.db, all[0].id, std::nullopt)->status, "confirmed");
  EXPECT_EQ(desktop_confirm_workspace_graph_edge(w.db, "wgedge_none", std::nullopt).error(), "Query returned no rows");
}

TEST(ResearchGraph, BlocksRebuiltAndFilesDeletedLeaveNoOrphans) {
  Workspace w;
  seed(w);
  const std::string a = file_id(w, "a.md");
  // The handle and the file row are fetched anew on each call, so the second call works from the
  // row as the second scan left it. ASSERT_TRUE returns from the lambda alone, not from the test.
  auto make_blocks = [&] {
    auto db = *store::open_local_db(w.db);
    auto f = *workspace::load_workspace_file(db, a);
    ASSERT_TRUE(workspace::ensure_file_blocks(db, f).has_value());
  };
  make_blocks();
  ASSERT_TRUE(desktop_rebuild_workspace_graph(w.db, w.id));
  const auto nodes = w.count("SELECT COUNT(*) FROM workspace_graph_nodes");
  // The file changes and its blocks are made again with new row ids: the block nodes are the
  // same nodes, not new ones beside the old.
  w.write("a.md", "---\ntitle: Alpha\nzelto_id: a\n---\n# Alpha\n\nFirst paragraph, edited.\n\nSecond one.\n");
  // The order matters: the scan takes in the edited text, then the blocks are made from it, then
  // the graph is built from the blocks.
  w.scan();
  make_blocks();
  ASSERT_TRUE(desktop_rebuild_workspace_graph(w.db, w.id));
  // The edit rewords one paragraph and adds or removes none, so the number of nodes must be
  // exactly the old one. Block nodes left over from before the edit would raise it.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes"), nodes);

  // Only the file on disk is removed. The scan has to notice that, and the rebuild then has to
  // drop what the file had in the graph.
  std::filesystem::remove(w.root / "a.md");
  w.scan();
  ASSERT_TRUE(desktop_rebuild_workspace_graph(w.db, w.id));
  // The equality finds the node of the file itself, and the LIKE pattern finds its blocks, whose
  // entity ids begin with the file id and "#".
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE entity_id = '" + a + "' OR entity_id LIKE '" + a +
                    "#%'"),
            0);
  // The "contains" edges that are left must be as many as the blocks of b.txt, so none may still
  // hang from the deleted file.
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_edges WHERE edge_kind = 'contains'"),
            w.count("SELECT COUNT(*) FROM workspace_file_blocks b JOIN workspace_files f ON f.id = "
                    "b.workspace_file_id WHERE f.relative_path = 'b.txt'"));
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_nodes WHERE node_kind = 'file'"), 1);
}

TEST(ResearchGraph, ListingsAndNeighbourhood) {
  Workspace w;
  auto db = *store::open_local_db(w.db);
  // The graph is put together by hand, without files or a scan, so the counts below depend on
  // these calls alone.
  auto n1 = *upsert_graph_node(db, w.id, "file", "f1", "One", std::nullopt, Value::object(), 1.0);
  auto n2 = *upsert_graph_node(db, w.id, "file", "f2", "Two", std::nullopt, Value::object(), 1.0);
  auto n3 = *upsert_graph_node(db, w.id, "dossier", "d1", "Three", std::string("q"), Value::object(), 1.3);
  auto lonely = *upsert_graph_node(db, w.id, "task", "t1", "Alone", std::nullopt, Value::object(), 1.0);
  // The same kind and entity id mean the same node: the call returns the old id even though the
  // title is new.
  EXPECT_EQ(*upsert_graph_node(db, w.id, "file", "f1", "One again", std::nullopt, Value::object(), 1.0), n1);
  ASSERT_TRUE(insert_graph_edge(db, w.id, n3, n1, "cites", 0.5, Value::object(), "system"));
  ASSERT_TRUE(insert_graph_edge(db, w.id, n3, n2, "cites", 0.9, Value::object(), "system"));
  // An edge from a node to itself is passed over without an error: the call succeeds, but the
  // count below stays at 2.
  ASSERT_TRUE(insert_graph_edge(db, w.id, n1, n1, "loop", 0.9, Value::object(), "system"));
  EXPECT_EQ(w.count("SELECT COUNT(*) FROM workspace_graph_edges"), 2);

  // "all", empty and blank each mean no filter and give the four nodes. The match is exact, so
  // "ALL" is taken as a kind that no node has.
  for (const char* all : {"all", "", " "})
    EXPECT_EQ(desktop_list_workspace_graph_nodes(w.db, std::nullopt, std::string(all), std::nullopt)->size(), 4u);
  EXPECT_TRUE(desktop_list_workspace_graph_nodes(w.db, std::nullopt, std::string("ALL"), std::nullopt)->empty());
  EXPECT_TRUE(desktop_list_workspace_graph_edges(w.db, std::nullopt, 0)->empty());

  // The two "cites" edges start at n3, so its neighbourhood is n3 itself with n1 and n2. The
  // center is also among the nodes, and the lone task is not.
  auto around = *desktop_expand_workspace_graph_node(w.db, std::nullopt, n3, std::nullopt);
  ASSERT_TRUE(around.center);
  EXPECT_EQ(around.center->id, n3);
  ASSERT_EQ(around.edges.size(), 2u);
  EXPECT_DOUBLE_EQ(around.edges[0].confidence, 0.9);  // highest confidence first
  ASSERT_EQ(around.nodes.size(), 3u);
  EXPECT_TRUE(std::is_sorted(around.nodes.begin(), around.nodes.end(),
                             [](const auto& x, const auto& y) { return x.id < y.id; }));

  // A node without edges still comes back as its own center and as the only node.
  auto alone = *desktop_expand_workspace_graph_node(w.db, std::nullopt, lonely, std::nullopt);
  ASSERT_TRUE(alone.center);
  EXPECT_TRUE(alone.edges.empty());
  ASSERT_EQ(alone.nodes.size(), 1u);
  // An unknown id is no error: the view has no center and shows the workspace as a whole. A blank
  // id, below, brings back both edges.
  auto none = *desktop_expand_workspace_graph_node(w.db, std::nullopt, std::string("wgnode_none"), std::nullopt);
  EXPECT_FALSE(none.center);
  EXPECT_EQ(none.nodes.size(), 4u);  // the newest nodes of the workspace
  auto blank = *desktop_expand_workspace_graph_node(w.db, std::nullopt, std::string("  "), std::nullopt);
  EXPECT_EQ(blank.edges.size(), 2u);
  // A limit of 0 takes away the edges, and with them the neighbours, but the center stays in the
  // list of nodes.
  auto zero = *desktop_expand_workspace_graph_node(w.db, std::nullopt, n3, 0);
  EXPECT_TRUE(zero.edges.empty());
  EXPECT_EQ(zero.nodes.size(), 1u);

  // Metadata that cannot be parsed must still read as an object, so a damaged row does not fail
  // the listing.
  w.sql("UPDATE workspace_graph_nodes SET metadata_json = 'bad' WHERE id = '" + n2 + "'");
  auto bad = *desktop_list_workspace_graph_nodes(w.db, std::nullopt, std::string("file"), std::nullopt);
  for (const auto& n : bad) EXPECT_TRUE(n.metadata.is_object());

  store::testing::ScratchDir empty;
  EXPECT_EQ(desktop_list_workspace_graph_edges(empty.db(), std::string(" "), std::nullopt).error(),
            "NO_ACTIVE_WORKSPACE");
}

}  // namespace
}  // namespace zelto::research
