// Desktop state, storage, bridge and export commands: the shell state, storage scans, paths,
// cached audio, the browser-extension bridge and its registry, library export and restore,
// poster packets and the note services.
#include "app/args.h"
#include "app/commands/shell_state_arg.h"
#include "app/reply.h"
#include "app/wrappers.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;

// Subsystem label handed to reply::not_built by the shell state, storage, path and audio wrappers,
// and by the two note-service listings. It ends up in the answer, so editing this text changes
// what the caller is told.
constexpr std::string_view kSchedules = "desktop settings and schedules";
constexpr std::string_view kBridge = "browser-extension bridge";
constexpr std::string_view kExport = "note and library export";

// For commands that take no arguments. No Decoder is created, so anything the call does carry goes
// unexamined and cannot turn the answer into an argument error.
void no_args(Invocation& inv, std::string_view subsystem) { reply::not_built(inv, subsystem); }

// One required text.
void one_text(Invocation& inv, std::string_view key, std::string_view subsystem) {
  // The helper borrows the invocation from the wrapper that owns it, and both the decoder and the
  // reply work on that same object. The wrapper's by-value parameter keeps it alive until this
  // returns.
  Decoder d(inv);
  auto value = d.text(key);
  // The return matters as much as the reject: without it a failed decode would fall through to
  // not_built and the call would be answered twice.
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, subsystem);
}

void invoke_desktop_load_shell_state(Invocation inv) { no_args(inv, kSchedules); }

void invoke_desktop_save_shell_state(Invocation inv) {
  Decoder d(inv);
  // The nested object is decoded by read_shell_state_arg, so a state that this reader refuses is
  // rejected here, before the not-built answer is considered.
  auto state = d.record("state", read_shell_state_arg);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_desktop_force_sync(Invocation inv) {
  Decoder d(inv);
  // The flag is decoded only so that a bad value is reported. A plain bool that is not read
  // afterwards draws an unused-variable warning, hence the attribute; the string locals in the
  // other wrappers have destructors and do not need it.
  [[maybe_unused]] auto air_gapped = d.boolean("airGapped");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_desktop_wipe_cloud_data(Invocation inv) { no_args(inv, kSchedules); }

void invoke_desktop_scan_storage(Invocation inv) {
  Decoder d(inv);
  // All three paths are required, in contrast to the optional dbPath of the bridge status command.
  // One check after the last key covers the three of them.
  auto db_path = d.text("dbPath");
  auto cache_path = d.text("cachePath");
  auto export_path = d.text("exportPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_desktop_delete_paths(Invocation inv) {
  Decoder d(inv);
  // Takes a list of texts under a single key, where desktop_open_path takes one text.
  auto paths = d.texts("paths");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_desktop_open_path(Invocation inv) { one_text(inv, "path", kSchedules); }

void invoke_desktop_cache_audio_asset(Invocation inv) {
  Decoder d(inv);
  auto cache_path = d.text("cachePath");
  auto track_id = d.text("trackId");
  // The audio is decoded as an ordinary text argument. Nothing in this wrapper checks that the
  // text is valid Base64.
  auto audio_base64 = d.text("audioBase64");
  auto mime_type = d.text("mimeType");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kSchedules);
}

void invoke_desktop_extension_bridge_status(Invocation inv) {
  Decoder d(inv);
  // The optional form lets a call without dbPath get past the check below and reach the not-built
  // answer.
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kBridge);
}

void invoke_list_authorized_extensions(Invocation inv) { no_args(inv, kBridge); }
void invoke_authorize_extension(Invocation inv) { one_text(inv, "extensionId", kBridge); }

void invoke_desktop_export_markdown(Invocation inv) {
  Decoder d(inv);
  auto export_path = d.text("exportPath");
  // Optional here, while the two note-target commands further down require the same key through
  // one_text.
  auto target = d.opt_text("target");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kExport);
}

void invoke_desktop_restore_markdown(Invocation inv) { one_text(inv, "importPath", kExport); }

void invoke_desktop_list_poster_exports(Invocation inv) {
  Decoder d(inv);
  auto export_path = d.text("exportPath");
  // An optional integer is trivially destructible, so it needs the same attribute as airGapped
  // above.
  [[maybe_unused]] auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kExport);
}

void invoke_desktop_export_poster_packet(Invocation inv) {
  Decoder d(inv);
  // Nine keys are required and only cloudShareUrl may be absent. The keys and their order match
  // the wrapper of the same command in export_commands.cpp, so keep the two in step.
  auto export_path = d.text("exportPath");
  auto title = d.text("title");
  auto quote = d.text("quote");
  auto source_line = d.text("sourceLine");
  auto curator_label = d.text("curatorLabel");
  auto theme_id = d.text("themeId");
  auto share_url = d.text("shareUrl");
  auto desktop_url = d.text("desktopUrl");
  auto cloud_share_url = d.opt_text("cloudShareUrl");
  auto qr_svg = d.text("qrSvg");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::not_built(inv, kExport);
}

// These two load the note-export settings of the shell state before calling the service; that
// load is the first thing that can fail.
void invoke_desktop_list_notion_pages(Invocation inv) { no_args(inv, kSchedules); }
void invoke_desktop_list_joplin_notebooks(Invocation inv) { no_args(inv, kSchedules); }

void invoke_desktop_send_note_target_test(Invocation inv) { one_text(inv, "target", kExport); }
void invoke_desktop_check_note_target_health(Invocation inv) { one_text(inv, "target", kExport); }

// Each row ties a command name to its wrapper, and only this table links the two: a wrapper
// without a row is not reachable through desktop_wrappers().
constexpr WrapperRow kRows[] = {
    {"desktop_load_shell_state", invoke_desktop_load_shell_state},
    {"desktop_save_shell_state", invoke_desktop_save_shell_state},
    {"desktop_force_sync", invoke_desktop_force_sync},
    {"desktop_scan_storage", invoke_desktop_scan_storage},
    {"desktop_delete_paths", invoke_desktop_delete_paths},
    {"desktop_open_path", invoke_desktop_open_path},
    {"desktop_wipe_cloud_data", invoke_desktop_wipe_cloud_data},
    {"desktop_cache_audio_asset", invoke_desktop_cache_audio_asset},
    {"desktop_extension_bridge_status", invoke_desktop_extension_bridge_status},
    {"list_authorized_extensions", invoke_list_authorized_extensions},
    {"authorize_extension", invoke_authorize_extension},
    {"desktop_export_markdown", invoke_desktop_export_markdown},
    {"desktop_restore_markdown", invoke_desktop_restore_markdown},
    {"desktop_list_notion_pages", invoke_desktop_list_notion_pages},
    {"desktop_list_joplin_notebooks", invoke_desktop_list_joplin_notebooks},
    {"desktop_send_note_target_test", invoke_desktop_send_note_target_test},
    {"desktop_check_note_target_health", invoke_desktop_check_note_target_health},
    {"desktop_list_poster_exports", invoke_desktop_list_poster_exports},
    {"desktop_export_poster_packet", invoke_desktop_export_poster_packet},
};

}  // namespace

// The span views a constexpr array with static storage, so it stays valid for the whole run and
// nothing is copied.
std::span<const WrapperRow> desktop_wrappers() { return kRows; }

}  // namespace zelto::app
