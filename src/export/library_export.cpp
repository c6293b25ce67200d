/*
 * Copies the whole local library into a new time-stamped folder, then records the export time in
 * the shell state. The target picks an ExportLayout, which decides the folder prefix, the note
 * writer and the wording, while the snapshot files are the same for both layouts. All records are
 * loaded into one DesktopExportSnapshot before any file is written, so the notes, counts and
 * snapshot files agree with each other. Each failure returns at once; a failed run can leave a
 * partly filled folder, but the export time is touched only after the last file is written.
 */
#include "export/library_export.h"

#include <functional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "export/markdown_layout.h"
#include "export/snapshot.h"
#include "settings/shell_state.h"
#include "settings/storage.h"
#include "store/db.h"
#include "store/domain/flashcards.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/records/forms.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
namespace json = base::json;

// The braces fill ExportLayout by position, so reordering its text fields would swap values
// without a compile error. The views point at string literals and stay valid after the return. An
// absent target, "" and "Obsidian-Vault" all give the Markdown layout, since the match is
// case-sensitive.
ExportLayout export_layout_for(const std::optional<std::string>& target) {
  if (target && base::trim_unicode_space(*target) == "obsidian-vault")
    return {true,
            "obsidian-vault",
            "obsidian-vault",
            "Obsidian Vault",
            "obsidian-vault",
            "本地资料已写出到 Obsidian vault 目录。"};
  return {false, "export", "markdown-files", "Markdown 文件", "markdown-directory", "本地资料已导出到 Markdown 目录。"};
}

namespace {

// Every object of the value, nested ones too, in ascending byte order of its keys.
void sort_keys_deep(json::Value& v) {
  if (auto* a = const_cast<json::Array*>(v.if_array())) {
    for (auto& e : *a) sort_keys_deep(e);
  } else if (auto* o = const_cast<json::Object*>(v.if_object())) {
    o->sort_by_key();
    for (auto& m : *o) sort_keys_deep(m.value);
  }
}

// Takes its counts from the same lists as manifest_value, so README.md and manifest.json show
// equal numbers.
std::string readme_text(const ExportLayout& layout, const DesktopExportSnapshot& s) {
  std::string out = layout.vault ? "# Zeltoria Obsidian Vault\n\n- 目标：Obsidian Vault\n"
                                 : "# Zeltoria 本地导出\n\n- 目标：Markdown 文件目录\n";
  out += fmt::format("- 观点：{}\n- 批注：{}\n- 闪卡：{}\n- 论文：{}\n- 图书：{}\n- 文章：{}\n\n", s.viewpoints.size(),
                     s.annotations.size(), s.flashcards.size(), s.papers.size(), s.books.size(), s.articles.size());
  out += layout.vault ? "当前目录既可直接作为 Obsidian vault 打开，也保留了 `manifest.json` 与 `snapshots/*.json` "
                        "以继续支持恢复链；关键 note 正文会显式写出来源类型、来源 ID 与引用链。\n"
                      : "观点与批注的 Markdown 会携带引用链，观点 / 批注 / 闪卡会显式写出来源类型与来源 "
                        "ID，方便在离线导出包里继续追溯本地证据。\n";
  out += "本次导出会保留本地优先资产，不会触碰云端状态。\n";
  return out;
}

// Describes the export by its counts, database path, preferences and target. The snapshot paths
// are relative to the export folder, so the folder can be moved; they must match the file names
// that desktop_export_markdown writes.
json::Value manifest_value(const ExportLayout& layout, const std::string& db_path, const DesktopExportSnapshot& s) {
  json::Object counts{
      {"annotations", s.annotations.size()}, {"articles", s.articles.size()}, {"books", s.books.size()},
      {"flashcards", s.flashcards.size()},   {"papers", s.papers.size()},     {"viewpoints", s.viewpoints.size()}};
  json::Object snapshots{{"annotations", "snapshots/annotations.json"},
                         {"articles", "snapshots/articles.json"},
                         {"books", "snapshots/books.json"},
                         {"bundle", "snapshots/export-bundle.json"},
                         {"flashcards", "snapshots/flashcards.json"},
                         {"papers", "snapshots/papers.json"},
                         {"viewpoints", "snapshots/viewpoints.json"}};
  json::Object target{{"format", std::string(layout.format)},
                      {"id", std::string(layout.target_id)},
                      {"label", std::string(layout.label)}};
  json::Value m = json::Object{{"counts", json::Value(std::move(counts))},
                               {"dbPath", db_path},
                               {"exportedAt", base::now_rfc3339()},
                               {"preferences", export_preferences_value(s.preferences)},
                               {"snapshots", json::Value(std::move(snapshots))},
                               {"target", json::Value(std::move(target))},
                               {"version", 2}};
  // Sorted once everything is in place, so that the nested preferences and target are ordered too.
  sort_keys_deep(m);
  return m;
}

// Renders the list in memory before the file is opened. An empty list still gets its file, so
// every path named in the manifest exists after a complete export.
template <class R>
Status write_list_file(const fs::path& path, const std::vector<R>& records) {
  std::string out;
  store::list_to_pretty_json(records, out);
  return write_export_file(path, out);
}

}  // namespace

// Runs in a fixed order: settings, folder, database reads, notes, remaining files, shell state.
// Later stages rely on the folders and lists made by earlier ones.
Result<NoteExportResult> desktop_export_markdown(const std::string& export_path,
                                                 const std::optional<std::string>& target) {
  const ExportLayout layout = export_layout_for(target);
  auto state = settings::load_shell_state();
  if (!state) return std::unexpected(state.error());
  settings::DesktopStorageState storage = state->storage;
  // Set in a copy, so the one-off path is expanded together with the stored paths while `state`
  // stays as it was loaded.
  storage.export_path = export_path;
  storage = settings::expand_storage_paths(std::move(storage));

  // The Markdown layout gives a name such as "export-YYYYMMDD-HHMMSS"; the vault uses its own
  // prefix in the same form.
  const fs::path folder = fs::path(storage.export_path) / fmt::format("{}-{}", layout.prefix, export_timestamp());
  if (auto c = create_export_dirs(folder); !c) return std::unexpected(c.error());

  // An empty stored path means that none is set. It is passed as nullopt, which leaves the choice
  // to resolve_db_path.
  auto db_path = store::resolve_db_path(storage.db_path.empty() ? std::nullopt : std::optional(storage.db_path));
  if (!db_path) return std::unexpected(db_path.error());

  DesktopExportSnapshot snapshot;
  snapshot.preferences = state->preferences;
  // Every row of every kind: an export that silently dropped the oldest records would make a
  // restore from it delete them.
  auto viewpoints = store::list_viewpoints(*db_path);
  if (!viewpoints) return std::unexpected(viewpoints.error());
  auto annotations = store::list_annotations(*db_path);
  if (!annotations) return std::unexpected(annotations.error());
  auto flashcards = store::list_flashcards(*db_path, std::nullopt);
  if (!flashcards) return std::unexpected(flashcards.error());
  auto papers = store::list_local_papers(*db_path, std::nullopt);
  if (!papers) return std::unexpected(papers.error());
  auto books = store::list_local_books(*db_path, std::nullopt);
  if (!books) return std::unexpected(books.error());
  auto articles = store::list_local_articles(*db_path, std::nullopt);
  if (!articles) return std::unexpected(articles.error());
  snapshot.viewpoints = std::move(*viewpoints);
  snapshot.annotations = std::move(*annotations);
  snapshot.flashcards = std::move(*flashcards);
  snapshot.papers = std::move(*papers);
  snapshot.books = std::move(*books);
  snapshot.articles = std::move(*articles);

  // write_export_file makes no parent folders, so this one must exist before the steps below write
  // into it.
  const fs::path snaps = folder / "snapshots";
  if (auto c = create_export_dirs(snaps); !c) return std::unexpected(c.error());

  Status notes = layout.vault ? write_obsidian_vault_export(folder, base::now_rfc3339(), snapshot)
                              : write_markdown_directory_export(folder, snapshot);
  if (!notes) return std::unexpected(notes.error());

  // Built once, before the steps, which refer to it and to the other locals by reference.
  json::Value manifest = manifest_value(layout, *db_path, snapshot);
  // The steps run in the order listed and stop at the first error. A further file needs one more
  // entry here, and a snapshot file also needs its path in manifest_value.
  const std::function<Status()> steps[] = {
      [&] { return write_export_file(folder / "README.md", readme_text(layout, snapshot)); },
      [&] { return write_export_file(folder / "manifest.json", json::write(manifest, json::Layout::Indented)); },
      [&] { return write_list_file(snaps / "viewpoints.json", snapshot.viewpoints); },
      [&] { return write_list_file(snaps / "annotations.json", snapshot.annotations); },
      [&] { return write_list_file(snaps / "flashcards.json", snapshot.flashcards); },
      [&] { return write_list_file(snaps / "papers.json", snapshot.papers); },
      [&] { return write_list_file(snaps / "books.json", snapshot.books); },
      [&] { return write_list_file(snaps / "articles.json", snapshot.articles); },
      [&] { return write_export_snapshot(snaps / "export-bundle.json", snapshot); },
  };
  for (const auto& step : steps)
    if (auto r = step(); !r) return std::unexpected(r.error());

  // Only the export time changes in the shell state, merged under the file's lock: a save by
  // another command meanwhile is kept, and this one-off export path is not made the default.
  auto saved = settings::update_shell_state([](settings::DesktopShellState& s) -> settings::Status {
    // Read inside the callback, so the stored time is that of the finished export and can be later
    // than the manifest's.
    s.storage.last_exported_at = base::now_rfc3339();
    return {};
  });
  if (!saved) return std::unexpected(saved.error());

  // `ok` keeps its default of true, since failures have already returned above; `file_id` stays
  // unset because the result is a folder.
  NoteExportResult result;
  result.message = std::string(layout.message);
  result.path = folder.string();
  result.target = std::string(layout.target_id);
  result.target_label = std::string(layout.label);
  return result;
}

}  // namespace zelto::exporting
