// The per-note export: one packet, one target: a Markdown packet folder, a small Obsidian vault,
// the current workspace, or one of the note services (Joplin, Notion, flomo, Feishu).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "export/helpers.h"
#include "export/packet.h"
#include "export/packet_images.h"
#include "settings/shell_state.h"

namespace zelto::exporting {

struct NoteTarget {
  std::string_view id, folder_word, label;
};
// The target of a packet's `target` text (trimmed, exact); anything unknown is the Markdown files.
NoteTarget note_target_for(const std::optional<std::string>& target);

Result<NoteExportResult> export_note_packet(const std::filesystem::path& export_root,
                                            const std::optional<std::string>& target, NotePacketExportPayload packet,
                                            const PacketImagePolicy& images = {});

// The front-matter keys of a note (the first "---" block; a later key wins; quotes and a list's
// first item taken).
std::map<std::string, std::string> parse_front_matter_fields(std::string_view text);
Result<NoteExportResult> export_to_current_workspace(NotePacketExportPayload packet,
                                                     const PacketImagePolicy& images = {});

Status write_obsidian_inbox_note(const std::filesystem::path& packet_folder, NotePacketExportPayload& packet,
                                 const settings::DesktopNoteExportSettings& settings,
                                 const PacketImagePolicy& images = {});

}  // namespace zelto::exporting
