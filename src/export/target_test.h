// The settings screen's two tries of an outside note target: a small test note sent through
// the target's own sender (from a temporary folder that is removed afterwards), and a health
// check (Joplin and Notion ask their service; flomo and Feishu only judge their address).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "export/helpers.h"
#include "export/packet.h"
#include "settings/shell_state.h"

namespace zelto::exporting {

struct NoteTargetTestResult {
  bool ok = false;
  std::string message;
  std::string target;
  std::optional<std::string> sent_at;
  std::optional<std::string> detail;
};
std::string note_target_test_result_to_json(const NoteTargetTestResult& result);

// The packet a test sends to the target with this id.
NotePacketExportPayload note_target_test_packet(std::string_view target_id);

NoteTargetHealthResult check_flomo_health(const settings::DesktopNoteExportSettings& settings);
NoteTargetHealthResult check_feishu_health(const settings::DesktopNoteExportSettings& settings);

// A webhook address read as a URL: the serialised form (host lower-cased, default port dropped,
// "/" for an empty path), or the parser's error text.
struct ParsedUrl {
  std::string scheme;
  std::string serialized;
};
Result<ParsedUrl> parse_webhook_url(std::string_view text);

// The commands; only a failure to load the note export settings is an error.
Result<NoteTargetTestResult> desktop_send_note_target_test(std::string_view target);
Result<NoteTargetHealthResult> desktop_check_note_target_health(std::string_view target);

}  // namespace zelto::exporting
