// The library export: the whole local library and the preferences into a new folder under the
// export path, as readable notes (a Markdown directory or an Obsidian vault), README.md,
// manifest.json and the snapshot files that the restore reads.
#pragma once

#include <optional>
#include <string>

#include "export/helpers.h"

namespace zelto::exporting {

// `export_path` is where this export goes; it is not stored as the default export path. Every
// record of every kind is exported. On success only the export time is written into the shell
// state, as one change merged into the file as it then stands.
Result<NoteExportResult> desktop_export_markdown(const std::string& export_path,
                                                 const std::optional<std::string>& target);

// The layout words of a target: "obsidian-vault" (trimmed, exact) is the vault, anything else
// the Markdown directory.
struct ExportLayout {
  bool vault = false;
  std::string_view prefix, target_id, label, format, message;
};
ExportLayout export_layout_for(const std::optional<std::string>& target);

}  // namespace zelto::exporting
