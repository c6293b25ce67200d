// The flomo and Feishu webhook senders: one POST of the note to the address the user set, then a
// record of the delivery in the packet folder. The webhook address is a credential: only its
// origin is ever written, and error texts never carry its path or query.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "export/helpers.h"
#include "export/packet.h"
#include "settings/shell_state.h"

namespace zelto::exporting {

Status send_flomo_packet(const std::filesystem::path& packet_folder, const NotePacketExportPayload& packet,
                         const settings::DesktopNoteExportSettings& settings);
Status send_feishu_packet(const std::filesystem::path& packet_folder, const NotePacketExportPayload& packet,
                          const settings::DesktopNoteExportSettings& settings);

// scheme "://" host [":" port] of an address; the address itself when it has no "://".
std::string url_origin(std::string_view url);
// "HTTP 404 Not Found"-style status text: the number, a blank, the reason phrase or
// "<unknown status code>".
std::string http_status_text(long status);

}  // namespace zelto::exporting
