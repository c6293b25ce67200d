#include "research/sync.h"

#include <mutex>

#include "research/automation.h"
#include "research/conflicts.h"
#include "research/graph.h"
#include "research/tasks.h"
#include "workspace/scan.h"

namespace zelto::research {

Status sync_workspace_research(const DbPath& db_path, const std::string& workspace_id) {
  if (auto r = desktop_rebuild_workspace_graph(db_path, workspace_id); !r) return std::unexpected(r.error());
  if (auto r = record_duplicate_id_conflicts(db_path, workspace_id); !r) return r;
  if (auto r = create_triage_tasks(db_path, workspace_id); !r) return std::unexpected(r.error());
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto r = ensure_default_automation_rules(*db, workspace_id); !r) return r;
  (void)log_workspace_activity(*db, workspace_id, "system", "research_sync", std::string("workspace"), workspace_id,
                               "Plan 13 research operations refreshed.", Value::object());
  (void)trim_workspace_activity(*db, workspace_id);
  return {};
}

Status refresh_workspace_research(const DbPath& db_path, const std::string& workspace_id) {
  std::size_t writes = 0;
  auto graph = refresh_workspace_graph(db_path, workspace_id);
  if (!graph) return std::unexpected(graph.error());
  writes += *graph;
  if (auto r = record_duplicate_id_conflicts(db_path, workspace_id, &writes); !r) return r;
  auto triaged = create_triage_tasks(db_path, workspace_id);
  if (!triaged) return std::unexpected(triaged.error());
  writes += *triaged;
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto r = ensure_default_automation_rules(*db, workspace_id); !r) return r;
  if (writes == 0) return {};
  (void)log_workspace_activity(*db, workspace_id, "system", "research_sync", std::string("workspace"), workspace_id,
                               "Plan 13 research operations refreshed.", Value::object());
  (void)trim_workspace_activity(*db, workspace_id);
  return {};
}

void install_research_sync() {
  static std::once_flag once;
  std::call_once(once, [] {
    workspace::set_after_scan([](const DbPath& db_path, const std::string& id, bool files_changed) {
      (void)(files_changed ? sync_workspace_research(db_path, id) : refresh_workspace_research(db_path, id));
    });
  });
}

}  // namespace zelto::research
