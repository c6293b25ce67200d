// A research dossier's row and file changed together: the dossiers that tasks and the browser
// extension extend are read, changed and written back one writer at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "research/common.h"
#include "workspace/dossiers.h"

namespace zelto::research {

using workspace::DesktopResearchDossierRecord;

// The row with that id; "Query returned no rows" when there is none.
Result<DesktopResearchDossierRecord> load_dossier(Connection& db, const std::string& dossier_id);

struct DossierRewrite {
  DesktopResearchDossierRecord dossier;  // as stored after the change
  OptText file_error;                    // why the file was not written, when it was not
};

// Under the store's write lock and a lock of the dossier: reads the dossier (of `workspace_id`
// when one is given), gives its Markdown to `change`, stores the new Markdown and time, and
// writes the dossier's file below its workspace root from that same text, so the file always
// ends with the newest row and no two writers lose each other's text. A missing workspace row
// or folder, or a failed write, is reported in `file_error` and keeps the stored change.
Result<DossierRewrite> rewrite_dossier(Connection& db, const std::string& dossier_id, const OptText& workspace_id,
                                       const std::function<std::string(const std::string&)>& change);

}  // namespace zelto::research
