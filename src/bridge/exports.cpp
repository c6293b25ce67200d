// The export routes: the whole library to the export folder, one note packet to its target, and
// the note-export settings for the extension without any credential in them.
#include "base/json.h"
#include "base/unicode_space.h"
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge/status.h"
#include "export/helpers.h"
#include "export/library_export.h"
#include "export/note_packet_export.h"
#include "export/packet.h"
#include "settings/shell_commands.h"

namespace zelto::bridge {
namespace {

namespace json = base::json;

// With a single field the decoder callback can ignore the index it is given; a second field would
// need a choice by index there.
constexpr json::FieldSpec kNotesExportFields[] = {{"target", false, true}};

}  // namespace

// Each setting is written out by name, so a new one stays hidden from the extension until it is
// added here. For a secret, add only a flag that tells whether it is non-empty, as the keys ending
// in "Set" do.
std::string export_config_to_json(const settings::DesktopNoteExportSettings& e) {
  // Tokens and webhook addresses are credentials: a page script of the extension has no use for
  // them, so the extension learns only whether each one is set.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("defaultTargets", e.default_targets);
  w.member("frontmatterMode", e.frontmatter_mode);
  w.member("folderNamingMode", e.folder_naming_mode);
  w.member("obsidianInboxFolder", e.obsidian_inbox_folder);
  w.key("joplin");
  w.begin_object();
  w.member("enabled", e.joplin.enabled);
  w.member("baseUrl", e.joplin.base_url);
  w.member("tokenSet", !e.joplin.token.empty());
  w.member("parentId", e.joplin.parent_id);
  w.member("tagPrefix", e.joplin.tag_prefix);
  w.end_object();
  // Both services have the same settings type, which this braced list of pairs requires, and are
  // written in the same shape. The pairs hold pointers, so the settings are not copied.
  for (auto [name, hook] : {std::pair{"flomo", &e.flomo}, std::pair{"feishu", &e.feishu}}) {
    w.key(name);
    w.begin_object();
    w.member("enabled", hook->enabled);
    w.member("webhookUrlSet", !hook->webhook_url.empty());
    w.end_object();
  }
  w.key("notion");
  w.begin_object();
  w.member("enabled", e.notion.enabled);
  w.member("tokenSet", !e.notion.token.empty());
  w.member("parentPageId", e.notion.parent_page_id);
  w.end_object();
  // The extension may offer the "upload" mode only when an image host is configured here.
  w.key("imageHost");
  w.begin_object();
  w.member("endpointUrlSet", !e.image_host.endpoint_url.empty());
  w.end_object();
  w.end_object();
  return out;
}

// Settings are loaded only after the request has been authorized. A refusal carries the status
// chosen by the authorization, and a load failure gives 500.
BridgeReply handle_export_config(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http, false);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto loaded = settings::load_note_export_settings();
  if (!loaded) return respond_bridge_error(500, r.origin, loaded.error());
  (void)touch_extension_last_seen(*id, kLastSeenResolution);
  // export_config_to_json returns a complete JSON object, so it can be joined into the envelope as
  // it is; passing it as a string value would quote it.
  return respond_json(200, r.origin, R"({"ok":true,"settings":)" + export_config_to_json(*loaded) + "}");
}

// The body is optional: an empty or blank one skips decoding and leaves target unset, which is
// handed to the export as no target. A body with content must decode, or the reply is 400 and no
// export is started.
BridgeReply handle_export_notes(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto body = read_body_text(r.http);
  if (!body) return respond_bridge_error(400, r.origin, body.error());
  std::optional<std::string> target;
  if (base::has_non_space(*body)) {
    auto ok = decode_record(*body, {"struct NotesExportPayload", kNotesExportFields, {}},
                            [&](json::Reader& rr, std::size_t) -> std::expected<void, json::Error> {
                              auto v = rr.read_optional_string();
                              if (!v) return std::unexpected(v.error());
                              target = std::move(*v);
                              return {};
                            });
    if (!ok) return respond_bridge_error(400, r.origin, ok.error());
  }
  auto folder = shell_export_path();
  if (!folder) return respond_bridge_error(500, r.origin, folder.error());
  auto result = exporting::desktop_export_markdown(*folder, target);
  if (!result) return respond_bridge_error(500, r.origin, result.error());
  (void)touch_extension_last_seen(*id, kLastSeenResolution);
  return respond_json(200, r.origin, exporting::note_export_result_to_json(*result));
}

// Unlike the library export, this route needs a body, because the note itself arrives in it.
// Authorization and parsing come before the export folder is looked up, so a bad packet is
// answered 400 whatever the state of the folder.
BridgeReply handle_export_note_packet(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto body = read_body_text(r.http);
  if (!body) return respond_bridge_error(400, r.origin, body.error());
  auto packet = exporting::note_packet_payload_from_json(*body);
  if (!packet) return respond_bridge_error(400, r.origin, packet.error());
  auto folder = shell_export_path();
  if (!folder) return respond_bridge_error(500, r.origin, folder.error());
  // The target is taken out before the call because the packet is moved in the same argument list,
  // where the order of evaluation is not fixed. Moving from an optional leaves it engaged with a
  // moved-from string, so the reset is needed to make the packet's own target truly absent.
  std::optional<std::string> target = std::move(packet->target);
  packet->target.reset();
  auto result = exporting::export_note_packet(*folder, target, std::move(*packet));
  // Only an export that returns no result at all becomes a 500.
  if (!result) return respond_bridge_error(500, r.origin, result.error());
  (void)touch_extension_last_seen(*id, kLastSeenResolution);
  // Sent as the export answered, whatever its `ok`: a note service's refusal is its answer.
  return respond_json(200, r.origin, exporting::note_export_result_to_json(*result));
}

}  // namespace zelto::bridge
