/*
 * Puts the records and preferences of an export folder back into the local library. It first reads
 * and checks everything into a DesktopExportSnapshot, from the bundle if there is one and
 * otherwise from the manifest and the per-kind files. Only then does it change anything: the
 * preferences are saved, and the tables are replaced in one transaction. Two arrays indexed like
 * kKinds carry the decision for each kind, from the files found to the replace calls and the
 * reported counts. A kind that is absent keeps its local records and is listed as skipped.
 */
#include "export/restore.h"

#include <array>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode_space.h"
#include "export/snapshot.h"
#include "settings/shell_state.h"
#include "store/db.h"
#include "store/domain/flashcards.h"
#include "store/domain/library.h"
#include "store/domain/notes.h"
#include "store/records/forms.h"

namespace zelto::exporting {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

// The position is the index into file_present, have and counts, and the load calls and the replace
// calls use it as a plain number. Reordering the names alone would pair files with the wrong
// tables. The names are also the file stems under "snapshots".
constexpr std::array<std::string_view, 6> kKinds = {"viewpoints", "annotations", "flashcards",
                                                    "papers",     "books",       "articles"};

// Looks at the entry itself and not at what a symbolic link points to, so a dangling link counts
// as present. The error_code form keeps a failed lookup from throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A stored id must be a plain name: the layouts write a note file per id, and an id such as
// "../x" from an edited snapshot would name a place outside its folder.
Status check_id(std::string_view kind, const std::string& id) {
  bool bad =
      id.empty() || id == "." || id == ".." || id.find('/') != std::string::npos || id.find('\\') != std::string::npos;
  // The bytes are read as unsigned, since with a signed char the UTF-8 bytes from 0x80 up would be
  // negative and fail the "< 0x20" test, which would refuse ids in Chinese.
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7F) bad = true;
  if (bad) return std::unexpected(fmt::format("{}: 记录 id 无效：{}", kind, json::debug_quoted(id)));
  return {};
}

template <class R>
Status check_ids(std::string_view kind, const std::vector<R>& records) {
  for (const auto& r : records)
    if (auto c = check_id(kind, r.id); !c) return c;
  return {};
}

template <class R>
Result<std::vector<R>> read_record_list_file(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text) return std::unexpected(text.error());
  return store::list_from_json_text<R>(*text);
}

// Its result only decides what is reported as noteTargetsKept; the local targets are kept either
// way.
bool same_targets(const settings::DesktopNoteExportSettings& a, const settings::DesktopNoteExportSettings& b) {
  // Credentials are masked in an export, so only where the targets point is compared.
  return a.joplin.enabled == b.joplin.enabled && a.joplin.base_url == b.joplin.base_url &&
         a.joplin.parent_id == b.joplin.parent_id && a.joplin.tag_prefix == b.joplin.tag_prefix &&
         a.flomo.enabled == b.flomo.enabled && a.feishu.enabled == b.feishu.enabled &&
         a.notion.enabled == b.notion.enabled && a.notion.parent_page_id == b.notion.parent_page_id;
}

}  // namespace

std::string restore_result_to_json(const DesktopRestoreResult& r) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // A constant, because a failed restore returns an error text and never a DesktopRestoreResult.
  w.member("ok", true);
  w.member("message", r.message);
  w.member("path", r.path);
  w.key("restored");
  std::string counts;
  store::restore_counts_to_json(r.restored, counts);
  w.raw(counts);
  w.key("skipped");
  w.begin_array();
  for (const auto& s : r.skipped) {
    w.begin_object();
    w.member("kind", s.kind);
    w.member("reason", s.reason);
    w.end_object();
  }
  w.end_array();
  w.member("noteTargetsKept", r.note_targets_kept);
  w.end_object();
  return out;
}

Result<DesktopRestoreResult> desktop_restore_markdown(const std::string& import_path) {
  const std::string path(base::trim_unicode_space(import_path));
  if (path.empty()) return std::unexpected("import_path is required");
  const fs::path root(path);
  if (!path_exists(root)) return std::unexpected("指定的导出目录不存在。");
  const fs::path snaps = root / "snapshots";

  // Which kinds the folder holds as files of their own. The export always writes all six beside
  // the bundle; one that is gone means that kind is not to be put back.
  std::array<bool, 6> file_present{};
  bool any_file = false;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    file_present[i] = path_exists(snaps / (std::string(kKinds[i]) + ".json"));
    any_file = any_file || file_present[i];
  }

  DesktopExportSnapshot data;
  std::array<bool, 6> have{};
  bool have_preferences = false;
  const fs::path bundle = snaps / "export-bundle.json";
  if (path_exists(bundle)) {
    auto text = base::read_file(bundle);
    if (!text) return std::unexpected(text.error());
    // Tells an empty list from an absent one, which look the same in the data. An empty list that
    // is present empties its table; an absent one leaves the table alone.
    SnapshotPresence seen;
    auto read = export_snapshot_from_json_text(*text, &seen);
    if (!read) return std::unexpected(read.error());
    data = std::move(*read);
    // A kind is put back if the bundle holds it and its own file was not removed. If papers.json
    // is there and books.json is gone, the bundle's books are skipped.
    have = {seen.viewpoints, seen.annotations, seen.flashcards, seen.papers, seen.books, seen.articles};
    // A bundle alone (no per-kind files at all) is a complete export of its own.
    if (any_file)
      for (std::size_t i = 0; i < have.size(); ++i) have[i] = have[i] && file_present[i];
    have_preferences = seen.preferences;
  } else {
    // Without a bundle the manifest must be readable, even though only the preferences are taken
    // from it.
    auto text = base::read_file(root / "manifest.json");
    if (!text) return std::unexpected(text.error());
    auto manifest = json::parse(*text);
    if (!manifest) return std::unexpected(manifest.error().text());
    // A manifest that is no object, or has no preferences, is not an error; the local preferences
    // then stay as they are.
    if (const json::Object* o = manifest->if_object()) {
      if (const json::Value* p = o->find("preferences")) {
        auto prefs = settings::preferences_from_json_value(*p);
        if (!prefs) return std::unexpected(prefs.error());
        data.preferences = std::move(*prefs);
        have_preferences = true;
      }
    }
    auto load = [&](std::size_t i, auto& list) -> Status {
      using R = typename std::decay_t<decltype(list)>::value_type;
      // A missing file is a success that leaves have[i] false, so the kind ends up among the
      // skipped ones.
      if (!file_present[i]) return {};
      auto v = read_record_list_file<R>(snaps / (std::string(kKinds[i]) + ".json"));
      if (!v) return std::unexpected(v.error());
      list = std::move(*v);
      have[i] = true;
      return {};
    };
    // All six loads run, in order, before the loop looks at the first result; the first error in
    // that order is returned. Nothing has been changed by then, so stopping here needs no undoing.
    for (auto s : {load(0, data.viewpoints), load(1, data.annotations), load(2, data.flashcards), load(3, data.papers),
                   load(4, data.books), load(5, data.articles)})
      if (!s) return std::unexpected(s.error());
  }

  // Runs on the lists as read, before any write. A kind that was not loaded is empty and passes,
  // but a bundle's list is checked even if its kind will be skipped, so one bad id there stops the
  // whole restore.
  for (auto s : {check_ids("viewpoints", data.viewpoints), check_ids("annotations", data.annotations),
                 check_ids("flashcards", data.flashcards), check_ids("papers", data.papers),
                 check_ids("books", data.books), check_ids("articles", data.articles)})
    if (!s) return std::unexpected(s.error());

  auto state = settings::load_shell_state();
  if (!state) return std::unexpected(state.error());
  const std::string& db_path_text = state->storage.db_path;
  auto db_path = store::resolve_db_path(db_path_text.empty() ? std::nullopt : std::optional(db_path_text));
  // The library's path is settled before the preferences are saved, so a failure here leaves them
  // untouched.
  if (!db_path) return std::unexpected(db_path.error());

  // The preferences first, each change merged into the file as it stands (the save measures the
  // storage, which opens the library, so it cannot run inside the store's write transaction);
  // when the tables then fail, the preferences are put back as they were.
  bool note_targets_kept = false;
  std::optional<settings::DesktopPreferences> previous;
  if (have_preferences) {
    settings::DesktopPreferences incoming = data.preferences;
    auto saved = settings::update_shell_state([&](settings::DesktopShellState& s) -> settings::Status {
      // The note targets stay pointed where they are; only the rest of the preferences change.
      const auto& current = s.preferences.note_export;
      // Must come before the assignments below: once the local targets are copied into incoming,
      // the two sides would compare as equal.
      note_targets_kept = !same_targets(current, incoming.note_export);
      incoming.note_export.joplin = current.joplin;
      incoming.note_export.flomo = current.flomo;
      incoming.note_export.feishu = current.feishu;
      incoming.note_export.notion = current.notion;
      incoming.note_export.image_host = current.image_host;
      // Taken before the next line overwrites the preferences; current refers into them as well,
      // so it must not be used for the old values after that.
      previous = s.preferences;
      s.preferences = incoming;
      return {};
    });
    if (!saved) return std::unexpected(saved.error());
  }

  // All six kinds in one transaction: a failure anywhere leaves the library as it was.
  auto replaced = [&]() -> store::Status {
    // The store handle lives only inside this lambda and is gone when it returns, before the save
    // below that may put the preferences back.
    auto db = store::open_store(*db_path);
    if (!db) return std::unexpected(db.error());
    // The first replace that fails ends the callback with its error, and the kinds after it are
    // not tried.
    return store::run_in_transaction(*db, [&]() -> store::Status {
      if (have[0])
        if (auto r = store::store_replace_viewpoints(*db, data.viewpoints); !r) return r;
      if (have[1])
        if (auto r = store::store_replace_annotations(*db, data.annotations); !r) return r;
      if (have[2])
        if (auto r = store::store_replace_flashcards(*db, data.flashcards); !r) return r;
      if (have[3])
        if (auto r = store::store_replace_papers(*db, data.papers); !r) return r;
      if (have[4])
        if (auto r = store::store_replace_books(*db, data.books); !r) return r;
      if (have[5])
        if (auto r = store::store_replace_articles(*db, data.articles); !r) return r;
      return {};
    });
  }();
  // previous is set only if the preferences were saved above. The result of putting them back is
  // ignored, so the caller gets the error that made the restore fail.
  if (!replaced) {
    if (previous)
      (void)settings::update_shell_state([&](settings::DesktopShellState& s) -> settings::Status {
        s.preferences = *previous;
        return {};
      });
    return std::unexpected(replaced.error());
  }

  DesktopRestoreResult result;
  result.message = "本地资料已从导出包恢复。";
  result.path = path;
  // These are the sizes of the lists as read, which can include a bundle's kinds that were not put
  // back.
  result.restored = {data.viewpoints.size(), data.annotations.size(), data.flashcards.size(),
                     data.papers.size(),     data.books.size(),       data.articles.size()};
  std::uint64_t* counts[] = {&result.restored.viewpoints, &result.restored.annotations, &result.restored.flashcards,
                             &result.restored.papers,     &result.restored.books,       &result.restored.articles};
  // Corrects the counts: a bundle with 12 books but no books.json beside the other files first
  // gives 12 here, then 0 and an entry in skipped.
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (have[i]) continue;
    *counts[i] = 0;
    result.skipped.push_back(
        {std::string(kKinds[i]), fmt::format("导出包中没有 snapshots/{}.json，本地的这类记录保持不变。", kKinds[i])});
  }

  result.note_targets_kept = note_targets_kept;
  if (!have_preferences) result.skipped.push_back({"preferences", "导出包中没有偏好设置，本地偏好保持不变。"});
  return result;
}

}  // namespace zelto::exporting
