#include "research/sync.h"

#include <mutex>

#include "research/automation.h"
#include "research/conflicts.h"
#include "research/graph.h"
#include "research/tasks.h"
#include "workspace/changes.h"
#include "workspace/scan.h"

namespace zelto::research {
namespace {

using workspace::Source;
using workspace::StepMark;

// The steps on one connection, so each can tell its own writes from another connection's. `full`:
// every step runs and writes in full, as after a scan that changed a file; otherwise a step whose
// rows have not moved since it last ran is passed over, and the others write only what differs.
// Each step's mark is kept once it has run, for the next scan to compare against.
Status run_research_steps(const DbPath& db_path, const std::string& workspace_id, bool full) {
  auto db = store::open_local_db(db_path);
  if (!db) return std::unexpected(db.error());
  std::size_t writes = 0;

  auto graph = StepMark::begin(*db, workspace_id, "graph",
                               {Source::files, Source::blocks, Source::review, Source::dossiers, Source::tasks});
  if (full) {
    if (auto r = rebuild_workspace_graph(*db, workspace_id); !r) return r;
    graph.finish();
  } else if (!graph.unchanged()) {
    // The triage of the last scan made tasks after the graph was brought up to date: when they
    // are all that moved, only the task nodes are compared.
    auto n = refresh_workspace_graph(*db, workspace_id, graph.only_moved(Source::tasks));
    if (!n) return std::unexpected(n.error());
    writes += *n;
    graph.finish();
  }

  auto conflicts = StepMark::begin(*db, workspace_id, "conflicts", {Source::files, Source::conflicts});
  if (full || !conflicts.unchanged()) {
    if (auto r = record_duplicate_id_conflicts(*db, workspace_id, full ? nullptr : &writes); !r) return r;
    conflicts.finish();
  }

  // Triage makes at most a batch of tasks a run: only a run that made none leaves the inbox with
  // nothing more to do.
  auto triage = StepMark::begin(*db, workspace_id, "triage", {Source::inbox, Source::tasks});
  if (full || !triage.unchanged()) {
    auto triaged = create_triage_tasks(*db, workspace_id);
    if (!triaged) return std::unexpected(triaged.error());
    writes += *triaged;
    if (*triaged == 0) triage.finish();
  }

  if (auto r = ensure_default_automation_rules(*db, workspace_id); !r) return r;
  if (!full && writes == 0) return {};
  (void)log_workspace_activity(*db, workspace_id, "system", "research_sync", std::string("workspace"), workspace_id,
                               "Plan 13 research operations refreshed.", Value::object());
  (void)trim_workspace_activity(*db, workspace_id);
  return {};
}

}  // namespace

Status sync_workspace_research(const DbPath& db_path, const std::string& workspace_id) {
  return run_research_steps(db_path, workspace_id, true);
}

Status refresh_workspace_research(const DbPath& db_path, const std::string& workspace_id) {
  return run_research_steps(db_path, workspace_id, false);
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
