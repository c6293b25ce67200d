/*
 * Turns a library snapshot into JSON text and back. Writing puts the preferences first, with their
 * credentials masked, then the six record lists in a fixed order. Reading goes through the record
 * reader, which names each member by its index in kFields, and fills a local snapshot, so a
 * failure hands back an error and no half-read library. The preferences take a detour through
 * their own text reader, whose error text is carried around the JSON error.
 */
#include "export/snapshot.h"

#include "base/json.h"
#include "store/records/forms.h"

namespace zelto::exporting {

namespace json = base::json;

base::json::Value export_preferences_value(const settings::DesktopPreferences& preferences) {
  return settings::preferences_to_json_value(preferences, settings::Secrets::masked);
}

namespace {

template <class R>
void write_list(json::Writer& w, std::string_view key, const std::vector<R>& records) {
  w.key(key);
  w.begin_array();
  for (const auto& r : records) store::record_write(r, w);
  w.end_array();
}

// The position of an entry is the index that the switch in export_snapshot_from_json_text
// receives, from 0 for the preferences to 6 for the articles. Moving an entry means moving its
// case too, and it changes the array form, which goes by position.
constexpr json::FieldSpec kFields[] = {
    {"preferences", false, true}, {"viewpoints", false, true}, {"annotations", false, true},
    {"flashcards", false, true},  {"papers", false, true},     {"books", false, true},
    {"articles", false, true},
};

// The preferences reader works on whole texts; handing it the text up to the value's end with
// everything before the value blanked (line feeds kept) keeps its line and column right.
std::expected<void, json::Error> read_preferences_at(json::Reader& reader, settings::DesktopPreferences& out,
                                                     std::string& full_error) {
  std::size_t start = reader.value_offset();
  // Skipping leaves the reader behind the value, ready for the next member, and gives the end at
  // which the copy is cut.
  if (auto s = reader.skip_value(); !s) return s;
  std::size_t end = reader.offset();
  std::string text(reader.text().substr(0, end));
  // Each byte is replaced by exactly one blank, so a value starting at byte 40 of the snapshot
  // starts at byte 40 of the copy as well.
  for (std::size_t i = 0; i < start; ++i)
    if (text[i] != '\n') text[i] = ' ';
  auto prefs = settings::preferences_from_json_text(text);
  if (!prefs) {
    full_error = prefs.error();  // already carries its position
    return std::unexpected(json::Error{prefs.error(), 0, 0, start});
  }
  out = std::move(*prefs);
  return {};
}

}  // namespace

std::string export_snapshot_to_json(const DesktopExportSnapshot& s) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.member("preferences", export_preferences_value(s.preferences));
  write_list(w, "viewpoints", s.viewpoints);
  write_list(w, "annotations", s.annotations);
  write_list(w, "flashcards", s.flashcards);
  write_list(w, "papers", s.papers);
  write_list(w, "books", s.books);
  write_list(w, "articles", s.articles);
  w.end_object();
  return out;
}

Status write_export_snapshot(const std::filesystem::path& path, const DesktopExportSnapshot& snapshot) {
  return write_export_file(path, export_snapshot_to_json(snapshot));
}

Result<DesktopExportSnapshot> export_snapshot_from_json_text(std::string_view text, SnapshotPresence* presence) {
  DesktopExportSnapshot s;
  SnapshotPresence seen;
  std::string preferences_error;
  json::Reader reader(text);
  json::RecordSpec spec{"DesktopExportSnapshot", kFields, {}};
  auto r =
      json::read_record(reader, spec, [&](json::Reader& rd, std::size_t index) -> std::expected<void, json::Error> {
        auto take = [&](auto& list, bool& flag) -> std::expected<void, json::Error> {
          using R = typename std::decay_t<decltype(list)>::value_type;
          auto v = store::list_from_json_text<R>(rd);
          if (!v) return std::unexpected(v.error());
          list = std::move(*v);
          // Set only once the list has been read, and for an empty list too; that is what tells
          // "[]" from an absent member.
          flag = true;
          return {};
        };
        switch (index) {
          case 0: {
            seen.preferences = true;
            return read_preferences_at(rd, s.preferences, preferences_error);
          }
          case 1: return take(s.viewpoints, seen.viewpoints);
          case 2: return take(s.annotations, seen.annotations);
          case 3: return take(s.flashcards, seen.flashcards);
          case 4: return take(s.papers, seen.papers);
          case 5: return take(s.books, seen.books);
          default: return take(s.articles, seen.articles);
        }
      });
  // A non-empty preferences_error means that the preferences reader failed, and its text is used
  // because it has its position in it already.
  if (!r) return std::unexpected(preferences_error.empty() ? r.error().text() : preferences_error);
  reader.skip_whitespace();
  // Only white space may follow the record, so "{} x" is refused.
  if (reader.offset() != text.size()) return std::unexpected(reader.error_here("trailing characters").text());
  // Reached only on success; after an error the caller's presence is unchanged.
  if (presence) *presence = seen;
  return s;
}

}  // namespace zelto::exporting
