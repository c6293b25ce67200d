// The workspace graph: nodes for files, blocks, review items, dossiers and open tasks and the
// typed edges between them, rebuilt from the workspace's rows and merged into the stored graph;
// its listings, the neighbourhood of one node, and the status of an edge the user sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "research/common.h"

namespace zelto::research {

inline constexpr std::uint64_t kNodeDefaultLimit = 300, kNodeMaxLimit = 1000;
inline constexpr std::uint64_t kEdgeDefaultLimit = 500, kEdgeMaxLimit = 2000;
inline constexpr std::uint64_t kExpandDefaultLimit = 120, kExpandMaxLimit = 500;
inline constexpr std::uint64_t kRebuildViewLimit = 240;

Result<DesktopWorkspaceGraphNodeRecord> map_graph_node_row(const store::Statement& row);
Result<DesktopWorkspaceGraphEdgeRecord> map_graph_edge_row(const store::Statement& row);

// Insert or refresh by (workspace, kind, entity); the node's id, which never changes.
Result<std::string> upsert_graph_node(Connection& db, const std::string& workspace_id, const std::string& node_kind,
                                      const std::string& entity_id, const std::string& title, const OptText& summary,
                                      const Value& metadata, double weight);
// Insert, or refresh confidence, evidence and time by (workspace, source, target, kind); the
// status and creator of an existing edge stay. A loop (source = target) writes nothing.
Status insert_graph_edge(Connection& db, const std::string& workspace_id, const std::string& source_node_id,
                         const std::string& target_node_id, const std::string& edge_kind, double confidence,
                         const Value& evidence, const std::string& created_by);

// Block nodes are keyed by "{file id}#{block id}", which survives the blocks being made again;
// file and block nodes of files that are gone or deleted go with their edges.
Result<DesktopWorkspaceGraphView> desktop_rebuild_workspace_graph(const DbPath& db_path, const OptText& workspace_id);
// The rebuild as a background refresh does it: the same graph, but nodes and edges that would be
// written again unchanged are left as they are (their `updated_at` stays), and the
// "graph_rebuild" entry is logged only when something was written. The number of writes.
Result<std::size_t> refresh_workspace_graph(const DbPath& db_path, const std::string& workspace_id);
// The same two on a connection of the caller's (the rebuild without its view). `tasks_only`:
// the caller knows that nothing but the tasks has moved since the graph was last brought up to
// date, so only the task nodes and their edges are compared.
Status rebuild_workspace_graph(Connection& db, const std::string& workspace_id);
Result<std::size_t> refresh_workspace_graph(Connection& db, const std::string& workspace_id, bool tasks_only);
Result<std::vector<DesktopWorkspaceGraphNodeRecord>> desktop_list_workspace_graph_nodes(
    const DbPath& db_path, const OptText& workspace_id, const OptText& node_kind, std::optional<std::uint64_t> limit);
Result<std::vector<DesktopWorkspaceGraphEdgeRecord>> desktop_list_workspace_graph_edges(
    const DbPath& db_path, const OptText& workspace_id, std::optional<std::uint64_t> limit);
Result<DesktopWorkspaceGraphView> desktop_expand_workspace_graph_node(const DbPath& db_path,
                                                                      const OptText& workspace_id,
                                                                      const OptText& node_id,
                                                                      std::optional<std::uint64_t> limit);
Result<DesktopWorkspaceGraphEdgeRecord> desktop_confirm_workspace_graph_edge(const DbPath& db_path,
                                                                             const std::string& edge_id,
                                                                             const OptText& status);

}  // namespace zelto::research
