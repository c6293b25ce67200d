// The Markdown packet folder: the note with a YAML front-matter block, packet.json and
// README.md. The writer of the "markdown-files" target, and of the current-workspace flow with the
// workspace root as the packet folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "export/helpers.h"
#include "export/packet.h"
#include "export/packet_images.h"

namespace zelto::exporting {

// Returns the full path of the note file. The packet folder must exist. Into a workspace (the
// folder is the user's own), an existing note is never replaced (the new one takes a numbered
// name), and the packet record goes to the program's ".zelto" folder instead of README.md and
// packet.json beside the user's files. The note's images are fetched first (`localize_packet_images`
// into the note's own folder).
Result<std::filesystem::path> write_markdown_packet(const std::filesystem::path& packet_folder,
                                                    NotePacketExportPayload& packet, bool into_workspace = false,
                                                    const PacketImagePolicy& images = {});

// The note's file name from `fileName`: separators folded to "-", 140 characters, ".md" added;
// "note.md" when nothing usable is left.
std::string packet_note_file_name(const NotePacketExportPayload& packet);
// (front-matter text, body) of a text that opens with a "---" block; ("", text) otherwise.
std::pair<std::string, std::string> split_front_matter(std::string_view text);
// "key: value", quoted when the value holds ':', '#', a quote, or begins with '['; a value with
// line breaks or other control characters is written in escaped double quotes, so it stays on
// its one line.
std::string quote_front_matter_value(std::string_view key, std::string_view value);

// The README of a packet folder.
std::string packet_readme(const NotePacketExportPayload& packet, std::string_view note_file_name);

}  // namespace zelto::exporting
