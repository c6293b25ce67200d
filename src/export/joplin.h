// The client of the Joplin Web Clipper service on this machine: find the service, check it,
// list its notebooks, and send one note packet as a new note with its tags. The token travels
// only in requests to the address that answered the probe, never over plain http to another
// machine, and never into a file or an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "export/helpers.h"
#include "export/packet.h"
#include "settings/shell_state.h"

namespace zelto::exporting {

struct JoplinNotebookOption {
  std::string id;
  std::string title;
  std::optional<std::string> parent_id;
  std::string path;
  std::uint64_t depth = 0;
};
std::string joplin_notebooks_to_json(const std::vector<JoplinNotebookOption>& notebooks);

// The configured address (trimmed, trailing "/" removed) then http://127.0.0.1:41184..41194, the
// first whose /ping answers "JoplinClipperServer".
Result<std::string> detect_joplin_clipper(std::string_view base_url);
NoteTargetHealthResult check_joplin_health(const settings::DesktopNoteExportSettings& settings);
Result<std::vector<JoplinNotebookOption>> list_joplin_notebooks(const settings::DesktopNoteExportSettings& settings);
// The command: the settings loaded first.
Result<std::vector<JoplinNotebookOption>> desktop_list_joplin_notebooks();
// Writes joplin-note.json, packet.json and README.md into the (existing) packet folder after the
// note and its tags were accepted.
Status send_joplin_packet(const std::filesystem::path& packet_folder, const NotePacketExportPayload& packet,
                          const settings::DesktopNoteExportSettings& settings);

// The prefix, prefix/kind (or the kind alone) and the trimmed packet tags, sorted, repeats dropped.
std::vector<std::string> joplin_tag_names(const NotePacketExportPayload& packet, std::string_view tag_prefix);
std::optional<std::string> find_joplin_tag_id(const base::json::Array& items, std::string_view tag_name);
void build_joplin_folder_tree(const base::json::Array& items, const std::optional<std::string>& parent_path,
                              std::uint64_t depth, std::vector<JoplinNotebookOption>& out);
// The note body sent to Joplin for the front-matter mode.
std::string joplin_note_body(const NotePacketExportPayload& packet, std::string_view frontmatter_mode,
                             std::string_view tag_prefix);

}  // namespace zelto::exporting
