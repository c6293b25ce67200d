// The client of the Notion API (version 1): check the integration token, list the pages it
// sees, and create one page from a note packet under the configured parent page. The API base
// is "https://api.notion.com/v1" unless ZELTO_NOTION_API_BASE names another (a test double on
// 127.0.0.1); the token goes over plain http only to this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "export/helpers.h"
#include "export/packet.h"
#include "settings/shell_state.h"

namespace zelto::exporting {

inline constexpr std::string_view kNotionVersion = "2026-03-11";
inline constexpr std::size_t kNotionMaxBlocks = 20;
inline constexpr std::size_t kNotionBlockChars = 1800;
inline constexpr std::size_t kNotionTitleChars = 180;

struct NotionPageOption {
  std::string id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> last_edited_at;
};
std::string notion_pages_to_json(const std::vector<NotionPageOption>& pages);

// The API base without a trailing "/".
std::string notion_api_base();
void notion_request_headers(base::http::Request& request, std::string_view token);
std::string notion_error_message(const base::http::Response& reply, std::string_view operation);
NoteTargetHealthResult check_notion_health(const settings::DesktopNoteExportSettings& settings);
Result<std::vector<NotionPageOption>> list_notion_pages(const settings::DesktopNoteExportSettings& settings);
Result<std::vector<NotionPageOption>> desktop_list_notion_pages();
std::optional<NotionPageOption> notion_page_from_json(const base::json::Value& hit);
std::optional<base::json::Value> notion_paragraph_block(std::string_view line);

// What the page body keeps of a note: at most 20 non-blank lines of at most 1800 characters
// each, and a title of at most 180 characters. `truncated` says whether anything was cut.
struct NotionPageBody {
  base::json::Value body;
  bool truncated = false;
};
NotionPageBody notion_page_body(const NotePacketExportPayload& packet, std::string_view parent_page_id);

// Writes notion-page.json, packet.json and README.md into the (existing) packet folder after the
// page was created. `truncated`, when given, is set when the page holds less than the note.
Status send_notion_packet(const std::filesystem::path& packet_folder, const NotePacketExportPayload& packet,
                          const settings::DesktopNoteExportSettings& settings, bool* truncated = nullptr);

}  // namespace zelto::exporting
