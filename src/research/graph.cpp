/*
 * Derives a graph of nodes and edges from a workspace's files, blocks, review items, dossiers and
 * tasks, stores it in two SQLite tables and reads it back as lists or as the surroundings of one
 * node. Both the full rebuild and the refresh run the same steps in one transaction through a
 * GraphWriter; the refresh first loads the stored graph into the writer so that equal rows are
 * skipped. Files must come first, since the later steps find their edge ends in a map from entity
 * id to node id. Nodes of vanished files and blocks are removed last, once the sets of live ones
 * are complete.
 */
#include "research/graph.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/ids.h"
#include "base/time.h"
#include "store/mappers.h"
#include "workspace/blocks.h"
#include "workspace/rows.h"

namespace zelto::research {
namespace {

using workspace::bind_all;
using workspace::for_each_row;
using workspace::NamedRow;

// The two graph writes with their statements prepared once, for the many rows of a rebuild.
// A quiet writer first reads the stored graph and leaves every node and edge alone that would be
// written again with the same values; `writes()` counts what it did write.
class GraphWriter {
 public:
  // Keeps a reference, so the connection must outlive the writer. A new writer is not quiet: it
  // writes on each call until read_stored has run.
  explicit GraphWriter(Connection& db) : db_(db) {}

  // `tasks_only`: only the task nodes and the edges a task has, for a refresh that writes no other.
  Status read_stored(const std::string& workspace_id, bool tasks_only) {
    // From here on node() and edge() compare before they write. The maps are filled only here, so
    // this has to run before the first write of the pass and inside the same transaction.
    quiet_ = true;
    auto nodes = db_.prepare(
        std::string("SELECT id, node_kind, entity_id, title, summary, metadata_json, weight FROM workspace_graph_nodes "
                    "WHERE workspace_id = ?1") +
        (tasks_only ? " AND node_kind = 'task'" : ""));
    if (!nodes) return std::unexpected(nodes.error());
    if (auto b = nodes->bind(1, workspace_id); !b) return b;
    for (;;) {
      auto more = nodes->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // The initialisers follow the field order of StoredNode: id, title, summary, metadata,
      // weight. Kind and entity id, columns 1 and 2, go into the map key instead.
      StoredNode n{nodes->column_text(0), nodes->column_text(3), std::nullopt, nodes->column_text(5),
                   nodes->column_double(6)};
      // A NULL summary has to stay empty, because an absent summary and an empty text compare as
      // different and the node would then be written again on each refresh.
      if (nodes->column_type(4) != 5 /* SQLITE_NULL */) n.summary = nodes->column_text(4);
      nodes_.emplace(key(nodes->column_text(1), nodes->column_text(2)), std::move(n));
    }
    // These two edge kinds are exactly the ones task_nodes writes. A kind added there must be
    // added here too, or a tasks-only refresh finds no stored copy and writes that edge each time.
    auto edges =
        db_.prepare(std::string("SELECT source_node_id, target_node_id, edge_kind, confidence, evidence_json FROM "
                                "workspace_graph_edges WHERE workspace_id = ?1") +
                    (tasks_only ? " AND edge_kind IN ('acts_on', 'asks')" : ""));
    if (!edges) return std::unexpected(edges.error());
    if (auto b = edges->bind(1, workspace_id); !b) return b;
    for (;;) {
      auto more = edges->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      edges_.emplace(key(edges->column_text(0), edges->column_text(1), edges->column_text(2)),
                     StoredEdge{edges->column_double(3), edges->column_text(4)});
    }
    return {};
  }

  // Returns the id of the stored row, whether it was left alone, updated or inserted. Callers need
  // that id as an edge end, so even a skipped write has to yield it.
  Result<std::string> node(const std::string& workspace_id, const std::string& node_kind, const std::string& entity_id,
                           const std::string& title, const OptText& summary, const Value& metadata, double weight) {
    // Serialised before the comparison, so that the text compared is the very text that would be
    // stored.
    std::string meta = stored_json(metadata);
    if (quiet_) {
      auto at = nodes_.find(key(node_kind, entity_id));
      // Exact comparison of the weight works because SQLite keeps a REAL as an 8-byte double, so a
      // constant such as 0.7 reads back bit for bit.
      if (at != nodes_.end() && at->second.title == title && at->second.summary == summary &&
          at->second.metadata_json == meta && at->second.weight == weight)
        return at->second.id;
    }
    // Prepared at the first real write, so a refresh that finds nothing changed never prepares it.
    if (!node_) {
      auto q = db_.prepare(
          "INSERT INTO workspace_graph_nodes (id, workspace_id, node_kind, entity_id, title, summary, metadata_json, "
          "weight, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) ON CONFLICT(workspace_id, "
          "node_kind, entity_id) DO UPDATE SET title = excluded.title, summary = excluded.summary, metadata_json = "
          "excluded.metadata_json, weight = excluded.weight, updated_at = excluded.updated_at RETURNING id");
      if (!q) return std::unexpected(q.error());
      node_ = std::make_unique<store::Statement>(std::move(*q));
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, and this one
    // is reused from row to row.
    node_->reset();
    // The new id counts only when the row is inserted; on a conflict the old id stays and
    // RETURNING gives that one. The time is bound once as ?9 and serves both time columns of a new
    // row, while an update moves only updated_at.
    if (auto b = bind_all(*node_, "wgnode_" + base::new_ulid(), workspace_id, node_kind, entity_id, title, summary,
                          meta, weight, base::now_rfc3339());
        !b)
      return std::unexpected(b.error());
    // The upsert yields one row for an insert and for an update alike, so an empty result is
    // reported as an error rather than as an empty id.
    auto more = node_->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(std::string(store::kNoRows));
    // Must be read before the run below, since column values belong to the row the statement
    // stands on.
    std::string id = node_->column_text(0);
    if (auto r = node_->run(); !r) return std::unexpected(r.error());
    ++writes_;
    return id;
  }

  // Both ends are node ids as returned by node(), not entity ids. The status 'confirmed' and the
  // creator apply only to a new row, so a status set later through
  // desktop_confirm_workspace_graph_edge survives rebuilds.
  Status edge(const std::string& workspace_id, const std::string& source_node_id, const std::string& target_node_id,
              const std::string& edge_kind, double confidence, const Value& evidence, const std::string& created_by) {
    if (source_node_id == target_node_id) return {};
    std::string ev = stored_json(evidence);
    if (quiet_) {
      auto at = edges_.find(key(source_node_id, target_node_id, edge_kind));
      // The creator is not compared, because the upsert would not change it on an existing edge
      // either. Source, target and kind already match through the key.
      if (at != edges_.end() && at->second.confidence == confidence && at->second.evidence_json == ev) return {};
    }
    if (!edge_) {
      auto q = db_.prepare(
          "INSERT INTO workspace_graph_edges (id, workspace_id, source_node_id, target_node_id, edge_kind, confidence, "
          "evidence_json, created_by, status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
          "'confirmed', ?9, ?9) ON CONFLICT(workspace_id, source_node_id, target_node_id, edge_kind) DO UPDATE SET "
          "confidence = excluded.confidence, evidence_json = excluded.evidence_json, updated_at = excluded.updated_at");
      if (!q) return std::unexpected(q.error());
      edge_ = std::make_unique<store::Statement>(std::move(*q));
    }
    edge_->reset();
    if (auto b = bind_all(*edge_, "wgedge_" + base::new_ulid(), workspace_id, source_node_id, target_node_id, edge_kind,
                          confidence, ev, created_by, base::now_rfc3339());
        !b)
      return b;
    if (auto r = edge_->run(); !r) return r;
    ++writes_;
    return {};
  }

  // For deletions, which drop_stale_nodes runs with its own statements. Without it a refresh that
  // only removed nodes would report no writes and log nothing.
  void count_write() { ++writes_; }
  std::size_t writes() const { return writes_; }

 private:
  // The values an upsert can change, plus the id to hand back when none of them differ. A column
  // added to the upsert must be added here and to the comparison, or its changes go unnoticed by a
  // refresh.
  struct StoredNode {
    std::string id, title;
    OptText summary;
    std::string metadata_json;
    double weight = 0;
  };
  struct StoredEdge {
    double confidence = 0;
    std::string evidence_json;
  };
  // Joins the parts with a separator so that different splits stay apart: "ab" with "c" and "a"
  // with "bc" would otherwise both give "abc". A node key has an empty third part and so ends in a
  // separator; the 2 in the reserve is for the two separators.
  static std::string key(const std::string& a, const std::string& b, const std::string& c = {}) {
    std::string k;
    k.reserve(a.size() + b.size() + c.size() + 2);
    k.append(a).push_back('\x1f');
    k.append(b).push_back('\x1f');
    k.append(c);
    return k;
  }

  Connection& db_;
  // Null until the first write of their kind, then kept for the writer's lifetime.
  std::unique_ptr<store::Statement> node_, edge_;
  bool quiet_ = false;
  std::size_t writes_ = 0;
  // Nodes are keyed by kind and entity id, edges by source, target and kind: the conflict columns
  // of the upserts without the workspace, because one writer's stored rows come from a single
  // workspace.
  std::unordered_map<std::string, StoredNode> nodes_;
  std::unordered_map<std::string, StoredEdge> edges_;
};

// The serialised form of these objects is what a quiet writer compares. Renaming or adding a
// member at a call site therefore makes the next refresh write all nodes of that sort once more.
Value member_object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, m] : members) v[k] = m;
  return v;
}

// Names the table an edge was derived from. The text is constant for each call site, so it does
// not by itself cause a rewrite on refresh.
Value evidence(const char* source) { return member_object({{"source", Value(source)}}); }

// Keeps NULL and empty text apart, which matters for the comparison of summaries and for the
// metadata.
OptText opt_column(const store::Statement& q, int i) {
  if (q.column_type(i) == 5 /* SQLITE_NULL */) return std::nullopt;
  return q.column_text(i);
}

// An empty optional means that no row matched; an error means that the query or the mapping
// failed. With a workspace id given, a node of another workspace counts as not found.
Result<std::optional<DesktopWorkspaceGraphNodeRecord>> read_node(Connection& db, const std::string& id,
                                                                 const OptText& workspace_id) {
  auto q = db.prepare(workspace_id ? "SELECT * FROM workspace_graph_nodes WHERE id = ?1 AND workspace_id = ?2"
                                   : "SELECT * FROM workspace_graph_nodes WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, id); !b) return std::unexpected(b.error());
  // Only the first of the two statements has a ?2, and SQLite rejects a binding for a parameter
  // that does not exist.
  if (workspace_id)
    if (auto b = q->bind(2, *workspace_id); !b) return std::unexpected(b.error());
  auto more = q->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<DesktopWorkspaceGraphNodeRecord>();
  auto node = map_graph_node_row(*q);
  if (!node) return std::unexpected(node.error());
  return std::optional<DesktopWorkspaceGraphNodeRecord>(std::move(*node));
}

// Nodes of the kinds the rebuild derives from files whose entity is no longer live, and the
// edges that touch them.
Status drop_stale_nodes(Connection& db, GraphWriter& g, const std::string& workspace_id, const char* kind,
                        const std::unordered_set<std::string>& live) {
  // The ids are gathered first and deleted afterwards, so the table is not changed while the
  // select is still walking it.
  std::vector<std::string> stale;
  // The kind is pasted into the SQL text, so it has to be a plain literal; the callers pass "file"
  // and "block".
  auto r = for_each_row(db,
                        std::string("SELECT id, entity_id FROM workspace_graph_nodes WHERE workspace_id = ?1 AND "
                                    "node_kind = '") +
                            kind + "'",
                        workspace_id, [&](const store::Statement& q) -> Status {
                          // The entity id must have the same form as the entries of the live set:
                          // the file id for files, "{file id}#{block id}" for blocks.
                          if (!live.contains(q.column_text(1))) stale.push_back(q.column_text(0));
                          return {};
                        });
  if (!r) return r;
  // ?2 stands in the statement twice, so one binding covers edges that leave the node and edges
  // that reach it.
  auto del_edges = db.prepare(
      "DELETE FROM workspace_graph_edges WHERE workspace_id = ?1 AND (source_node_id = ?2 OR target_node_id = ?2)");
  auto del_node = db.prepare("DELETE FROM workspace_graph_nodes WHERE id = ?1");
  if (!del_edges) return std::unexpected(del_edges.error());
  if (!del_node) return std::unexpected(del_node.error());
  for (const auto& id : stale) {
    del_edges->reset();
    if (auto b = bind_all(*del_edges, workspace_id, id); !b) return b;
    if (auto x = del_edges->run(); !x) return x;
    del_node->reset();
    if (auto b = del_node->bind(1, id); !b) return b;
    if (auto x = del_node->run(); !x) return x;
    // Counts one write per node, however many edges went with it.
    g.count_write();
  }
  return {};
}

using NodeIds = std::unordered_map<std::string, std::string>;  // entity id -> node id

// The node ids a rebuild would have for the live files that tasks act on and for the dossiers,
// read back from the stored graph: what the task nodes and edges need when nothing else has moved.
Status read_node_ids(Connection& db, const std::string& ws, NodeIds& file_nodes, NodeIds& dossier_nodes) {
  // Leaves out deleted files just as the full rebuild does, so a task on a deleted file gets no
  // edge in either mode. The subquery limits the map to files some task refers to, as no other
  // entries would be looked up.
  if (auto r =
          for_each_row(db,
                       "SELECT n.entity_id, n.id FROM workspace_graph_nodes n JOIN workspace_files f ON f.id = "
                       "n.entity_id AND f.workspace_id = n.workspace_id WHERE n.workspace_id = ?1 AND n.node_kind = "
                       "'file' AND f.index_status <> 'deleted' AND f.id IN (SELECT workspace_file_id FROM "
                       "workspace_research_tasks WHERE workspace_id = ?1)",
                       ws,
                       [&](const store::Statement& q) -> Status {
                         file_nodes[q.column_text(0)] = q.column_text(1);
                         return {};
                       });
      !r)
    return r;
  // The join starts from the dossiers that exist, so a node whose dossier row is gone is not
  // offered as an edge end.
  return for_each_row(db,
                      "SELECT d.id, n.id FROM research_dossiers d JOIN workspace_graph_nodes n ON n.workspace_id = "
                      "d.workspace_id AND n.node_kind = 'dossier' AND n.entity_id = d.id WHERE d.workspace_id = ?1",
                      ws, [&](const store::Statement& q) -> Status {
                        dossier_nodes[q.column_text(0)] = q.column_text(1);
                        return {};
                      });
}

// Declared early because both paths of rebuild end up here. An entity that is missing from the
// maps simply gets no edge; that is not an error.
Status task_nodes(Connection& db, GraphWriter& g, const std::string& ws, const NodeIds& file_nodes,
                  const NodeIds& dossier_nodes);

// `tasks_only`: the files, blocks, review items, dossiers and the graph are as the last rebuild
// left them, and only the task nodes and their edges are brought up to date.
Status rebuild(Connection& db, GraphWriter& g, const std::string& ws, bool tasks_only = false) {
  NodeIds file_nodes, dossier_nodes;
  // This path relies on the stored file and dossier nodes being current. It also returns before
  // the stale nodes are dropped, since it has not worked out which files and blocks are live.
  if (tasks_only) {
    if (auto r = read_node_ids(db, ws, file_nodes, dossier_nodes); !r) return r;
    return task_nodes(db, g, ws, file_nodes, dossier_nodes);
  }
  auto files = workspace::list_workspace_files_by_update(db, ws);
  if (!files) return std::unexpected(files.error());
  std::unordered_set<std::string> live_files, live_blocks;
  for (const auto& f : *files) {
    // Skipping the file here keeps it out of both file_nodes and live_files. As a result its
    // blocks get no nodes, no edge is drawn to it, and its own stored node is dropped at the end.
    if (f.index_status == "deleted") continue;
    Value meta = member_object({{"fileKind", Value(f.file_kind)},
                                {"relativePath", Value(f.relative_path)},
                                {"sourceUrl", opt_json(f.source_url)},
                                {"zeltoId", opt_json(f.zelto_id)}});
    // The file name stands in only when there is no title at all; a title that is present but
    // empty is used as it is.
    auto id = g.node(ws, "file", f.id, f.title ? *f.title : f.file_name, f.relative_path, meta, 1.0);
    if (!id) return std::unexpected(id.error());
    file_nodes[f.id] = *id;
    live_files.insert(f.id);
  }

  // Rows are collected before any node is written, so no select is open on the connection while
  // the writer steps its own statements. Review items, dossiers and tasks are handled the same
  // way.
  struct Block {
    std::string file_id, block_id, block_type, text;
  };
  std::vector<Block> blocks;
  if (auto r =
          for_each_row(db,
                       "SELECT workspace_file_id, block_id, block_type, text FROM workspace_file_blocks WHERE "
                       "workspace_id = ?1",
                       ws,
                       [&](const store::Statement& q) -> Status {
                         blocks.push_back({q.column_text(0), q.column_text(1), q.column_text(2), q.column_text(3)});
                         return {};
                       });
      !r)
    return r;
  for (const auto& b : blocks) {
    auto file = file_nodes.find(b.file_id);
    if (file == file_nodes.end()) continue;  // blocks of a deleted file have no node
    // Block ids are qualified by their file: block "b2" of file "f1" becomes "f1#b2", so equal
    // block ids in two files give two nodes.
    std::string key = b.file_id + "#" + b.block_id;
    // The title is the first 80 characters of the text and the summary the first 220. A block with
    // blank text falls back to its block id, so that the node still has something to show.
    std::string title = first_chars(b.text, 80);
    if (is_blank(title)) title = b.block_id;
    Value meta = member_object(
        {{"blockId", Value(b.block_id)}, {"blockType", Value(b.block_type)}, {"fileId", Value(b.file_id)}});
    auto id = g.node(ws, "block", key, title, first_chars(b.text, 220), meta, 0.7);
    if (!id) return std::unexpected(id.error());
    live_blocks.insert(key);
    if (auto e = g.edge(ws, file->second, *id, "contains", 0.98, evidence("workspace_file_blocks"), "system"); !e)
      return e;
  }

  struct Item {
    std::string id, file_id;
    OptText block_id;
    std::string kind, entity_id, title;
    OptText excerpt;
  };
  std::vector<Item> items;
  if (auto r = for_each_row(db,
                            "SELECT id, workspace_file_id, block_id, item_kind, entity_id, title, excerpt FROM "
                            "workspace_review_items WHERE workspace_id = ?1",
                            ws,
                            [&](const store::Statement& q) -> Status {
                              items.push_back({q.column_text(0), q.column_text(1), opt_column(q, 2), q.column_text(3),
                                               q.column_text(4), q.column_text(5), opt_column(q, 6)});
                              return {};
                            });
      !r)
    return r;
  for (const auto& it : items) {
    Value meta = member_object(
        {{"blockId", opt_json(it.block_id)}, {"fileId", Value(it.file_id)}, {"reviewItemId", Value(it.id)}});
    // The node takes its kind and entity id from the item, not the item's own id. Two items with
    // the same kind and entity therefore share one node; the item id is kept only in the metadata.
    auto id = g.node(ws, it.kind, it.entity_id, it.title, it.excerpt, meta, 1.15);
    if (!id) return std::unexpected(id.error());
    // The node is written even if its file is deleted or unknown; only the edge depends on finding
    // the file.
    if (auto file = file_nodes.find(it.file_id); file != file_nodes.end())
      if (auto e = g.edge(ws, file->second, *id, "derived_from", 0.9, evidence("workspace_review_items"), "system"); !e)
        return e;
  }

  // The sources stay raw JSON text here and are parsed only when the edges are made.
  struct Dossier {
    std::string id, title;
    OptText query;
    std::string sources;
  };
  std::vector<Dossier> dossiers;
  if (auto r = for_each_row(
          db, "SELECT id, title, query, source_file_ids_json FROM research_dossiers WHERE workspace_id = ?1", ws,
          [&](const store::Statement& q) -> Status {
            dossiers.push_back({q.column_text(0), q.column_text(1), opt_column(q, 2), q.column_text(3)});
            return {};
          });
      !r)
    return r;
  // Dossier nodes carry the highest weight, 1.3; the others run from 0.55 for a finished task to
  // 1.15 for a review item.
  for (const auto& d : dossiers) {
    auto id = g.node(ws, "dossier", d.id, d.title, d.query, member_object({{"query", opt_json(d.query)}}), 1.3);
    if (!id) return std::unexpected(id.error());
    dossier_nodes[d.id] = *id;
    std::vector<std::string> cited;
    // Source text that does not parse, or is not a list of strings, leaves the dossier without
    // citations instead of failing the whole rebuild.
    if (auto v = parse_json_column(d.sources))
      if (auto l = base::json::value_to_string_list(*v)) cited = std::move(*l);
    // Edges run from the dossier to the file. With sources ["f1", "f9"] and f9 deleted, only the
    // edge to f1 is written; an id listed twice meets the same edge again and adds no second one.
    for (const auto& fid : cited)
      if (auto file = file_nodes.find(fid); file != file_nodes.end())
        if (auto e = g.edge(ws, *id, file->second, "cites", 0.88, evidence("research_dossiers"), "system"); !e)
          return e;
  }

  // Has to follow the file and dossier loops, which fill the two maps it looks up.
  if (auto r = task_nodes(db, g, ws, file_nodes, dossier_nodes); !r) return r;
  // Runs after the loops because a live set that is still incomplete would make current nodes look
  // stale. Blocks of a deleted file never entered live_blocks, so their nodes go as well.
  if (auto r = drop_stale_nodes(db, g, ws, "file", live_files); !r) return r;
  return drop_stale_nodes(db, g, ws, "block", live_blocks);
}

// Writes one node for each task that is not archived and links it to its file and its dossier
// where these are in the maps. The block id goes into the metadata only; no edge leads to the
// block.
Status task_nodes(Connection& db, GraphWriter& g, const std::string& ws, const NodeIds& file_nodes,
                  const NodeIds& dossier_nodes) {
  std::vector<DesktopWorkspaceResearchTaskRecord> tasks;
  if (auto r =
          for_each_row(db,
                       "SELECT id, task_kind, status, priority, title, detail, source_type, source_id, "
                       "workspace_file_id, block_id, dossier_id FROM workspace_research_tasks WHERE workspace_id = ?1 "
                       "AND status <> 'archived'",
                       ws,
                       [&](const store::Statement& q) -> Status {
                         // The column numbers follow the select list, so the two must change
                         // together. Fields of the record that are not selected keep their
                         // defaults.
                         DesktopWorkspaceResearchTaskRecord t;
                         t.id = q.column_text(0);
                         t.task_kind = q.column_text(1);
                         t.status = q.column_text(2);
                         t.priority = q.column_int(3);
                         t.title = q.column_text(4);
                         t.detail = opt_column(q, 5);
                         t.source_type = opt_column(q, 6);
                         t.source_id = opt_column(q, 7);
                         t.workspace_file_id = opt_column(q, 8);
                         t.block_id = opt_column(q, 9);
                         t.dossier_id = opt_column(q, 10);
                         tasks.push_back(std::move(t));
                         return {};
                       });
      !r)
    return r;
  for (const auto& t : tasks) {
    Value meta = member_object({{"blockId", opt_json(t.block_id)},
                                {"dossierId", opt_json(t.dossier_id)},
                                {"fileId", opt_json(t.workspace_file_id)},
                                {"priority", Value(t.priority)},
                                {"sourceId", opt_json(t.source_id)},
                                {"sourceType", opt_json(t.source_type)},
                                {"status", Value(t.status)},
                                {"taskKind", Value(t.task_kind)}});
    // A finished task drops from 1.05 to 0.55. Closing or reopening a task changes both the weight
    // and the status in the metadata, so a quiet writer sees the difference.
    auto id = g.node(ws, "task", t.id, t.title, t.detail, meta, t.status == "done" ? 0.55 : 1.05);
    if (!id) return std::unexpected(id.error());
    if (t.workspace_file_id)
      if (auto file = file_nodes.find(*t.workspace_file_id); file != file_nodes.end())
        if (auto e = g.edge(ws, *id, file->second, "acts_on", 0.86, evidence("workspace_research_tasks"), "system"); !e)
          return e;
    // Runs from the dossier to the task, whereas "acts_on" above starts at the task. The direction
    // is part of an edge's identity, so swapping the ends would create new edges beside the stored
    // ones.
    if (t.dossier_id)
      if (auto d = dossier_nodes.find(*t.dossier_id); d != dossier_nodes.end())
        if (auto e = g.edge(ws, d->second, *id, "asks", 0.9, evidence("workspace_research_tasks"), "system"); !e)
          return e;
  }
  return {};
}

// For the node list, no limit gives 300, 5000 gives 1000 and 50 stays 50. Zero is kept and returns
// no rows. The upper bound also keeps the value in range for the signed type that is bound to
// LIMIT.
std::uint64_t capped(std::optional<std::uint64_t> limit, std::uint64_t def, std::uint64_t max) {
  return std::min(limit.value_or(def), max);
}

}  // namespace

// Columns are looked up by name, so this works on a SELECT * whatever the column order, but the
// query must return all the names read here.
Result<DesktopWorkspaceGraphNodeRecord> map_graph_node_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceGraphNodeRecord r;
  std::string meta;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.node_kind, row.text("node_kind"));
  ZW_READ(r.entity_id, row.text("entity_id"));
  ZW_READ(r.title, row.text("title"));
  ZW_READ(r.summary, row.opt_text("summary"));
  ZW_READ(meta, row.text("metadata_json"));
  ZW_READ(r.weight, row.real("weight"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  // Metadata that cannot be parsed leaves the field at its default; the node itself is still
  // returned.
  if (auto v = parse_json_column(meta)) r.metadata = std::move(*v);
  return r;
}

// Works by column name like the node mapper, and likewise keeps the edge when its evidence does
// not parse.
Result<DesktopWorkspaceGraphEdgeRecord> map_graph_edge_row(const store::Statement& st) {
  NamedRow row(st);
  DesktopWorkspaceGraphEdgeRecord r;
  std::string ev;
  ZW_READ(r.id, row.text("id"));
  ZW_READ(r.workspace_id, row.text("workspace_id"));
  ZW_READ(r.source_node_id, row.text("source_node_id"));
  ZW_READ(r.target_node_id, row.text("target_node_id"));
  ZW_READ(r.edge_kind, row.text("edge_kind"));
  ZW_READ(r.confidence, row.real("confidence"));
  ZW_READ(ev, row.text("evidence_json"));
  ZW_READ(r.created_by, row.text("created_by"));
  ZW_READ(r.status, row.text("status"));
  ZW_READ(r.created_at, row.text("created_at"));
  ZW_READ(r.updated_at, row.text("updated_at"));
  if (auto v = parse_json_column(ev)) r.evidence = std::move(*v);
  return r;
}

// Uses a writer of its own that is not quiet, so updated_at moves even when nothing else differs.
// The statement is prepared anew for each call; for many rows one shared GraphWriter is cheaper.
Result<std::string> upsert_graph_node(Connection& db, const std::string& workspace_id, const std::string& node_kind,
                                      const std::string& entity_id, const std::string& title, const OptText& summary,
                                      const Value& metadata, double weight) {
  GraphWriter w(db);
  return w.node(workspace_id, node_kind, entity_id, title, summary, metadata, weight);
}

// Like upsert_graph_node, it writes without comparing first, so an unchanged edge still gets a new
// updated_at.
Status insert_graph_edge(Connection& db, const std::string& workspace_id, const std::string& source_node_id,
                         const std::string& target_node_id, const std::string& edge_kind, double confidence,
                         const Value& evidence, const std::string& created_by) {
  GraphWriter w(db);
  return w.edge(workspace_id, source_node_id, target_node_id, edge_kind, confidence, evidence, created_by);
}

// Never calls read_stored, so all derived nodes and edges are written again and get a new
// updated_at. That is the difference from refresh_workspace_graph.
Status rebuild_workspace_graph(Connection& db, const std::string& workspace_id) {
  // One transaction: a rebuild of a large workspace commits once, and a failed one leaves the
  // graph as it was.
  GraphWriter g(db);
  // The activity entry comes after the transaction and its result is discarded: a failed rebuild
  // logs nothing, and a failure to log does not turn a finished rebuild into an error.
  if (auto r = store::run_in_transaction(db, [&] { return rebuild(db, g, workspace_id); }); !r) return r;
  (void)log_workspace_activity(db, workspace_id, "system", "graph_rebuild", std::string("workspace"), workspace_id,
                               "Workspace graph rebuilt.", Value::object());
  return {};
}

Result<DesktopWorkspaceGraphView> desktop_rebuild_workspace_graph(const DbPath& db_path, const OptText& workspace_id) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  {
    // The inner scope ends this connection before the view below is read, which opens connections
    // of its own.
    auto db = store::open_local_db(db_path);
    if (!db) return std::unexpected(db.error());
    if (auto r = rebuild_workspace_graph(*db, *ws); !r) return std::unexpected(r.error());
  }
  // With no node given, the view shows the 240 most recently updated edges and the nodes at their
  // ends.
  return desktop_expand_workspace_graph_node(db_path, *ws, std::nullopt, kRebuildViewLimit);
}

Result<std::size_t> refresh_workspace_graph(Connection& db, const std::string& workspace_id, bool tasks_only) {
  // Lives outside the lambda because its write count is still needed after the transaction has
  // ended.
  GraphWriter g(db);
  if (auto r = store::run_in_transaction(db,
                                         [&]() -> Status {
                                           // Read inside the transaction, so that the stored
                                           // values compared and the writes that follow belong to
                                           // the same state of the database.
                                           if (auto s = g.read_stored(workspace_id, tasks_only); !s) return s;
                                           return rebuild(db, g, workspace_id, tasks_only);
                                         });
      !r)
    return std::unexpected(r.error());
  if (g.writes() > 0)
    (void)log_workspace_activity(db, workspace_id, "system", "graph_rebuild", std::string("workspace"), workspace_id,
                                 "Workspace graph rebuilt.", Value::object());
  return g.writes();
}

// Opens a connection for the length of the call and compares the whole graph, not just the tasks.
Result<std::size_t> refresh_workspace_graph(const DbPath& db_path, const std::string& workspace_id) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  return refresh_workspace_graph(*db, workspace_id, false);
}

Result<std::vector<DesktopWorkspaceGraphNodeRecord>> desktop_list_workspace_graph_nodes(
    const DbPath& db_path, const OptText& workspace_id, const OptText& node_kind, std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto n = static_cast<std::int64_t>(capped(limit, kNodeDefaultLimit, kNodeMaxLimit));
  bool filter = filter_applies(node_kind);
  // Nodes written in one pass can share a timestamp; the rowid settles such ties, so the order and
  // the cut at the limit stay the same from call to call.
  std::string order = " ORDER BY " + time_order("updated_at") + " DESC, rowid DESC LIMIT ?2";
  // The workspace and the limit keep numbers 1 and 2 in both statements, so one bind_all serves
  // either. The kind is ?3 and is bound only when the filter is part of the SQL.
  auto q = db->prepare(filter ? "SELECT * FROM workspace_graph_nodes WHERE workspace_id = ?1 AND node_kind = ?3" + order
                              : "SELECT * FROM workspace_graph_nodes WHERE workspace_id = ?1" + order);
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, n); !b) return std::unexpected(b.error());
  if (filter)
    if (auto b = q->bind(3, *node_kind); !b) return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceGraphNodeRecord>(*q, map_graph_node_row);
}

// Lists edges of all statuses, latest change first, with the rowid settling ties as in the node
// list.
Result<std::vector<DesktopWorkspaceGraphEdgeRecord>> desktop_list_workspace_graph_edges(
    const DbPath& db_path, const OptText& workspace_id, std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto q = db->prepare("SELECT * FROM workspace_graph_edges WHERE workspace_id = ?1 ORDER BY " +
                       time_order("updated_at") + " DESC, rowid DESC LIMIT ?2");
  if (!q) return std::unexpected(q.error());
  if (auto b = bind_all(*q, *ws, static_cast<std::int64_t>(capped(limit, kEdgeDefaultLimit, kEdgeMaxLimit))); !b)
    return std::unexpected(b.error());
  return store::collect_rows<DesktopWorkspaceGraphEdgeRecord>(*q, map_graph_edge_row);
}

// Works in two modes: around a given node it takes that node's edges, strongest confidence first;
// without one it takes the latest edges of the workspace. In both, the nodes are then gathered
// from the ends of the edges.
Result<DesktopWorkspaceGraphView> desktop_expand_workspace_graph_node(const DbPath& db_path,
                                                                      const OptText& workspace_id,
                                                                      const OptText& node_id,
                                                                      std::optional<std::uint64_t> limit) {
  auto ws = resolve_research_workspace_id(db_path, workspace_id);
  if (!ws) return std::unexpected(ws.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  // Limits the edges, not the nodes. Around one node, n edges bring at most n + 1 nodes; without a
  // centre, 240 edges can bring up to 480.
  std::uint64_t n = capped(limit, kExpandDefaultLimit, kExpandMaxLimit);
  DesktopWorkspaceGraphView view;
  if (node_id && !is_blank(*node_id)) {
    // A node that is not in this workspace leaves the centre empty and raises no error.
    auto center = read_node(*db, *node_id, *ws);
    if (!center) return std::unexpected(center.error());
    view.center = std::move(*center);
    auto q = db->prepare(
        "SELECT * FROM workspace_graph_edges WHERE workspace_id = ?1 AND (source_node_id = ?2 OR target_node_id = ?2) "
        "ORDER BY confidence DESC, " +
        time_order("updated_at") + " DESC, rowid DESC LIMIT ?3");
    if (!q) return std::unexpected(q.error());
    if (auto b = bind_all(*q, *ws, *node_id, static_cast<std::int64_t>(n)); !b) return std::unexpected(b.error());
    auto edges = store::collect_rows<DesktopWorkspaceGraphEdgeRecord>(*q, map_graph_edge_row);
    if (!edges) return std::unexpected(edges.error());
    view.edges = std::move(*edges);
  } else {
    // At most 500 is passed on, below the edge list's own maximum of 2000, so the limit is not cut
    // a second time.
    auto edges = desktop_list_workspace_graph_edges(db_path, *ws, n);
    if (!edges) return std::unexpected(edges.error());
    view.edges = std::move(*edges);
  }
  std::vector<std::string> ids;
  for (const auto& e : view.edges) {
    ids.push_back(e.source_node_id);
    ids.push_back(e.target_node_id);
  }
  // Added separately so that a centre without edges still appears among the nodes.
  if (view.center) ids.push_back(view.center->id);
  // std::unique removes only neighbouring duplicates, hence the sort. Edges a to b and a to c give
  // a, b, a, c, which becomes a, b, c, so each node is read once and the nodes come out in id
  // order.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& id : ids) {
    // An end that is missing or cannot be read is left out, and the rest of the view is still
    // returned.
    auto node = read_node(*db, id, std::nullopt);
    if (node && *node) view.nodes.push_back(std::move(**node));
  }
  // Reached when there is neither a centre nor an edge whose ends could be read, for instance in a
  // workspace that has nodes but no edges yet. The latest nodes are shown instead of an empty
  // view.
  if (view.nodes.empty()) {
    auto nodes = desktop_list_workspace_graph_nodes(db_path, *ws, std::nullopt, n);
    if (!nodes) return std::unexpected(nodes.error());
    view.nodes = std::move(*nodes);
  }
  return view;
}

// Stores the given status, or "confirmed" when there is none, and reads the edge back so the
// caller gets the complete row. The new updated_at also moves the edge to the front of the edge
// list.
Result<DesktopWorkspaceGraphEdgeRecord> desktop_confirm_workspace_graph_edge(const DbPath& db_path,
                                                                             const std::string& edge_id,
                                                                             const OptText& status) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  auto up = db->prepare("UPDATE workspace_graph_edges SET status = ?2, updated_at = ?3 WHERE id = ?1");
  if (!up) return std::unexpected(up.error());
  if (auto b = bind_all(*up, edge_id, status.value_or("confirmed"), base::now_rfc3339()); !b)
    return std::unexpected(b.error());
  // An UPDATE that matches no row still succeeds in SQLite, so an unknown edge id does not show
  // here but only in the read that follows.
  if (auto r = up->run(); !r) return std::unexpected(r.error());
  auto q = db->prepare("SELECT * FROM workspace_graph_edges WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, edge_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopWorkspaceGraphEdgeRecord>(*q, map_graph_edge_row);
}

}  // namespace zelto::research
