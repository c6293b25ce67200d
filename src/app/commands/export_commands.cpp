// Note and library export commands: the library export and its restore. Each wrapper decodes
// its keys in order and calls the operation of its name in src/export.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

#include "export/library_export.h"
#include "export/restore.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace ex = zelto::exporting;

void invoke_desktop_export_markdown(Invocation inv) {
  Decoder d(inv);
  auto export_path = d.text("exportPath");
  auto target = d.opt_text("target");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ex::desktop_export_markdown(export_path, target), ex::note_export_result_to_json);
}

void invoke_desktop_restore_markdown(Invocation inv) {
  Decoder d(inv);
  auto import_path = d.text("importPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, ex::desktop_restore_markdown(import_path), ex::restore_result_to_json);
}

constexpr WrapperRow kRows[] = {
    {"desktop_export_markdown", invoke_desktop_export_markdown},
    {"desktop_restore_markdown", invoke_desktop_restore_markdown},
};

}  // namespace

std::span<const WrapperRow> export_wrappers() { return kRows; }

}  // namespace zelto::app
