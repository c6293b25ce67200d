/*
 * Loads a single dossier row, and changes a dossier's Markdown together with the file that mirrors
 * it. A rewrite takes the lock of that dossier, opens a transaction, reads the row, runs the
 * caller's function on the stored text, updates the row and then writes the file. Database errors
 * end the rewrite, while file errors travel back in the result beside the changed record.
 */
#include "research/dossier_rows.h"

#include "base/time.h"
#include "store/mappers.h"
#include "workspace/rows.h"

namespace zelto::research {

using workspace::bind_all;

Result<DesktopResearchDossierRecord> load_dossier(Connection& db, const std::string& dossier_id) {
  auto q = db.prepare("SELECT * FROM research_dossiers WHERE id = ?1");
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, dossier_id); !b) return std::unexpected(b.error());
  return store::first_row<DesktopResearchDossierRecord>(*q, workspace::map_dossier_row);
}

Result<DossierRewrite> rewrite_dossier(Connection& db, const std::string& dossier_id, const OptText& workspace_id,
                                       const std::function<std::string(const std::string&)>& change) {
  // Taken before the transaction opens and held until return, so reading, changing and writing one
  // dossier is a single turn.
  std::lock_guard lock(keyed_lock("dossier:" + dossier_id));
  DossierRewrite out;
  auto done = store::run_in_transaction(db, [&]() -> Status {
    // With a workspace given, a dossier of another workspace matches no row and fails just as a
    // missing id does.
    auto q = db.prepare(workspace_id ? "SELECT * FROM research_dossiers WHERE id = ?1 AND workspace_id = ?2"
                                     : "SELECT * FROM research_dossiers WHERE id = ?1");
    if (!q) return std::unexpected(q.error());
    if (auto b = q->bind(1, dossier_id); !b) return b;
    if (workspace_id)
      if (auto b = q->bind(2, *workspace_id); !b) return b;
    auto row = store::first_row<DesktopResearchDossierRecord>(*q, workspace::map_dossier_row);
    if (!row) return std::unexpected(row.error());
    std::string markdown = change(row->markdown);
    std::string now = base::now_rfc3339();
    auto up = db.prepare("UPDATE research_dossiers SET markdown = ?2, updated_at = ?3 WHERE id = ?1");
    if (!up) return std::unexpected(up.error());
    if (auto b = bind_all(*up, row->id, markdown, now); !b) return b;
    if (auto r = up->run(); !r) return r;
    row->markdown = std::move(markdown);
    row->updated_at = now;
    // A dossier without a path has no file, so `file_error` stays empty. The branches below only
    // fill that field and still reach the successful return.
    if (row->relative_path) {
      auto ws = workspace::find_workspace(db, row->workspace_id);
      if (!ws)
        out.file_error = ws.error();
      else if (!*ws)
        out.file_error = workspace::workspace_not_found();
      else if (auto w = write_dossier_file(db, **ws, *row->relative_path, row->markdown); !w)
        out.file_error = w.error();
    }
    out.dossier = std::move(*row);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace zelto::research
