// Note and library export commands: the library export and its restore, poster packets, the
// Joplin and Notion listings, and the note-target test and health check. Each wrapper decodes
// its keys in order and calls the operation of its name in src/export.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

#include "export/joplin.h"
#include "export/library_export.h"
#include "export/notion.h"
#include "export/poster.h"
#include "export/restore.h"
#include "export/target_test.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace ex = zelto::exporting;

void invoke_desktop_export_markdown(Invocation inv) {
  Decoder d(inv);
  auto export_path = d.text("exportPath");
  // Without a target the wrapper still goes ahead and passes the empty optional on, leaving the
  // choice to the operation.
  auto target = d.opt_text("target");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The operation runs only after the arguments have passed, so a malformed call never starts an
  // export. The last argument is the function that turns a successful result into JSON.
  reply::answer(inv, ex::desktop_export_markdown(export_path, target), ex::note_export_result_to_json);
}

void invoke_desktop_restore_markdown(Invocation inv) {
  Decoder d(inv);
  auto import_path = d.text("importPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ex::desktop_restore_markdown(import_path), ex::restore_result_to_json);
}

void invoke_desktop_export_poster_packet(Invocation inv) {
  Decoder d(inv);
  // The path stays outside the payload because the operation takes it as a separate argument.
  auto export_path = d.text("exportPath");
  ex::DesktopPosterExportPayload p;
  // The fields are filled by separate statements, so the keys are decoded in exactly this order.
  // Moving a line changes the decoding order, even though the finished payload would be the same.
  p.title = d.text("title");
  p.quote = d.text("quote");
  p.source_line = d.text("sourceLine");
  p.curator_label = d.text("curatorLabel");
  p.theme_id = d.text("themeId");
  p.share_url = d.text("shareUrl");
  p.desktop_url = d.text("desktopUrl");
  p.cloud_share_url = d.opt_text("cloudShareUrl");
  p.qr_svg = d.text("qrSvg");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The payload is moved because it can hold large texts such as the QR image and is not needed
  // again. Do not read `p` after this line.
  reply::answer(inv, ex::desktop_export_poster_packet(export_path, std::move(p)), ex::poster_outcome_to_json);
}

void invoke_desktop_list_poster_exports(Invocation inv) {
  Decoder d(inv);
  auto export_path = d.text("exportPath");
  // Passed on exactly as decoded. There is no default and no cap at this level, unlike the limit
  // of the local paper, book and article lists in library_commands.cpp.
  auto limit = d.opt_u64("limit");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ex::desktop_list_poster_exports(export_path, limit), ex::poster_summaries_to_json);
}

void invoke_desktop_list_joplin_notebooks(Invocation inv) {
  // With no keys to decode there is no argument error to report, so any failure the caller sees
  // comes from the operation itself.
  reply::answer(inv, ex::desktop_list_joplin_notebooks(), ex::joplin_notebooks_to_json);
}

void invoke_desktop_list_notion_pages(Invocation inv) {
  reply::answer(inv, ex::desktop_list_notion_pages(), ex::notion_pages_to_json);
}

void invoke_desktop_send_note_target_test(Invocation inv) {
  Decoder d(inv);
  // Required, so a call that names no target is rejected before the operation can be reached.
  auto target = d.text("target");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ex::desktop_send_note_target_test(target), ex::note_target_test_result_to_json);
}

void invoke_desktop_check_note_target_health(Invocation inv) {
  Decoder d(inv);
  auto target = d.text("target");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ex::desktop_check_note_target_health(target), ex::note_target_health_result_to_json);
}

// The names must match the command strings the web interface sends, character for character, since
// find_command compares exactly and with case.
constexpr WrapperRow kRows[] = {
    {"desktop_export_markdown", invoke_desktop_export_markdown},
    {"desktop_restore_markdown", invoke_desktop_restore_markdown},
    {"desktop_export_poster_packet", invoke_desktop_export_poster_packet},
    {"desktop_list_poster_exports", invoke_desktop_list_poster_exports},
    {"desktop_list_joplin_notebooks", invoke_desktop_list_joplin_notebooks},
    {"desktop_list_notion_pages", invoke_desktop_list_notion_pages},
    {"desktop_send_note_target_test", invoke_desktop_send_note_target_test},
    {"desktop_check_note_target_health", invoke_desktop_check_note_target_health},
};

}  // namespace

// Exposes the rows as a view of static data. The wrappers themselves stay private to this file and
// are reached through the function pointers.
std::span<const WrapperRow> export_wrappers() { return kRows; }

}  // namespace zelto::app
