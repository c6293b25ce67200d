// The one JSON codec that the record kinds' field tables (fields.h) drive.
#include "store/records/forms.h"

#include <array>
#include <span>

#include "store/records/fields.h"

namespace zelto::store {
namespace json = base::json;

namespace {

using records::FieldKind;
using records::Form;
using records::Hit;
// Shortens the descriptor type for the two field readers. `f.text`, `f.opt`, `f.hits` and the rest
// are pointers to members of R, so one descriptor serves any record of that type through
// `r.*f.text`.
template <class R>
using Field = records::Field<R>;

// Takes a nesting limit from the record's form if it declares one. 0 stands for "none declared",
// and the whole-text reader then leaves its `json::Reader` as constructed.
template <class R>
constexpr std::size_t depth_limit() {
  // The check depends on R, so a form without the member makes it false instead of failing to
  // compile.
  if constexpr (requires { Form<R>::text_depth_limit; }) {
    return Form<R>::text_depth_limit;
  } else {
    return 0;
  }
}

// The reader's view of a table: keys with required and defaulted marks, built once.
template <class R>
const json::RecordSpec& spec() {
  // Function-local statics are built on the first call for each R, and C++ makes that safe across
  // threads. Both live until the program ends, so the returned reference can be kept.
  static const auto field_specs = [] {
    std::array<json::FieldSpec, Form<R>::fields.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& f = Form<R>::fields[i];
      // Entry i here describes `fields[i]`. The read callbacks use the index they receive to look
      // up `Form<R>::fields`, so the two arrays must keep the same order.
      out[i] = json::FieldSpec{f.key, f.required(), f.defaulted};
    }
    return out;
  }();
  static const json::RecordSpec s{Form<R>::name, field_specs, {}};
  return s;
}

// Walks the table in order, so declaration order is the key order of the output. No field is
// skipped, not even an empty one. The switch has no default: a new FieldKind needs a case here and
// in both field readers, or its key would be written without a value.
template <class R>
void write_fields(const R& r, json::Writer& w) {
  w.begin_object();
  for (const auto& f : Form<R>::fields) {
    w.key(f.key);
    switch (f.kind) {
      case FieldKind::Text: w.string(r.*f.text); break;
      case FieldKind::OptText: w.optional_string(r.*f.opt); break;
      case FieldKind::TextList: w.string_list(r.*f.list); break;
      case FieldKind::I64: w.integer(r.*f.i64); break;
      case FieldKind::F64:
        // Only the Shortest style goes through the writer's own number form. Any other style is
        // formatted to text first and handed over raw, which keeps the digits that style asks for.
        if (f.float_style == json::FloatStyle::Shortest) {
          w.number(r.*f.f64);
        } else {
          w.raw(json::format_float(r.*f.f64, f.float_style));
        }
        break;
      case FieldKind::Bool: w.boolean(r.*f.flag); break;
      case FieldKind::Hits:
        w.begin_array();
        // Each hit is a record with its own table, so the same function is called again for Hit.
        // Using the same writer keeps the nested objects in the layout of the outer document.
        for (const auto& h : r.*f.hits) write_fields(h, w);
        w.end_array();
        break;
    }
  }
  w.end_object();
}

// Strict check without conversion: the number 1 or the string "true" gives the invalid-type
// message, not true.
ReadResult<bool> value_to_bool(const json::Value& v) {
  if (!v.is_bool()) return std::unexpected(json::invalid_type(json::describe(v), "a boolean"));
  return v.as_bool();
}

// Reads one already parsed value into the member that the descriptor's kind selects. The kind must
// agree with the member pointer set in the table, since no other check ties them together here.
template <class R>
ReadResult<void> read_field_value(R& r, const Field<R>& f, const json::Value& v) {
  // Generic over slot and result, so one lambda serves all the kinds. The slot is assigned only on
  // success; on failure the error moves up and the slot keeps its earlier value.
  auto assign = [](auto& slot, auto result) -> ReadResult<void> {
    if (!result) return std::unexpected(std::move(result.error()));
    slot = std::move(*result);
    return {};
  };
  switch (f.kind) {
    case FieldKind::Text: return assign(r.*f.text, json::value_to_string(v));
    case FieldKind::OptText: return assign(r.*f.opt, json::value_to_optional_string(v));
    case FieldKind::TextList: return assign(r.*f.list, json::value_to_string_list(v));
    case FieldKind::I64: return assign(r.*f.i64, json::value_to_i64(v));
    case FieldKind::F64: return assign(r.*f.f64, json::value_to_f64(v));
    case FieldKind::Bool: return assign(r.*f.flag, value_to_bool(v));
    // A nested list goes back through the public template for Hit, which the header declares, so
    // it can be called ahead of its definition further down.
    case FieldKind::Hits: return assign(r.*f.hits, list_from_json<Hit>(v));
  }
  return {};
}

// The streaming counterpart of `read_field_value`: it takes the value from the reader's current
// position. Errors stay `json::Error` here, and become strings only once a whole text has been
// read.
template <class R>
TextResult<void> read_field_text(R& r, const Field<R>& f, json::Reader& rd) {
  auto assign = [](auto& slot, auto result) -> TextResult<void> {
    if (!result) return std::unexpected(std::move(result.error()));
    slot = std::move(*result);
    return {};
  };
  switch (f.kind) {
    // Reads straight into the member, unlike the other cases, which build a result and move it.
    // What a failed read leaves there does not matter to callers, because `record_from_json_text`
    // returns the error and drops the record.
    case FieldKind::Text: return rd.read_string_into(r.*f.text);
    case FieldKind::OptText: return assign(r.*f.opt, rd.read_optional_string());
    case FieldKind::TextList: return assign(r.*f.list, rd.read_string_list());
    case FieldKind::I64: return assign(r.*f.i64, rd.read_i64());
    case FieldKind::F64: return assign(r.*f.f64, rd.read_f64());
    case FieldKind::Bool: return assign(r.*f.flag, rd.read_bool());
    // Picks the overload taking a Reader, which continues in the same text and does not demand
    // that the text end after the list.
    case FieldKind::Hits: return assign(r.*f.hits, list_from_json_text<Hit>(rd));
  }
  return {};
}

}  // namespace

// Writes into a writer the caller owns, so the caller chooses the layout and can place the record
// inside a larger document.
template <class R>
void record_write(const R& record, json::Writer& writer) {
  write_fields(record, writer);
}

template <class R>
void record_to_json(const R& record, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  write_fields(record, w);
}

// One writer spans the whole array, so it sees every element in turn. An empty vector still gives
// an array, not null.
template <class R>
void list_to_json(const std::vector<R>& records, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  for (const auto& r : records) write_fields(r, w);
  w.end_array();
}

// Differs from `list_to_json` only in the layout given to the writer, so both produce the same
// keys and values.
template <class R>
void list_to_pretty_json(const std::vector<R>& records, std::string& out) {
  json::Writer w(out, json::Layout::Indented);
  w.begin_array();
  for (const auto& r : records) write_fields(r, w);
  w.end_array();
}

template <class R>
ReadResult<R> record_from_json(const json::Value& value) {
  // Value-initialised, so a member the callback is never run for keeps its default instead of an
  // indeterminate value.
  R record{};
  // `read_record` matches keys against the spec and passes back a position; the callback turns
  // that into a table entry. An error returned from the callback makes up the field's result.
  auto done = json::read_record(value, spec<R>(), [&](const json::Value& v, std::size_t i) {
    return read_field_value(record, Form<R>::fields[i], v);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return record;
}

// All or nothing: the first bad element ends the read. With three elements and a fault in the
// second, the caller gets that error, no partial list, and the third is never looked at.
template <class R>
ReadResult<std::vector<R>> list_from_json(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(json::describe(value), "a sequence"));
  std::vector<R> out;
  // The parsed array already knows its length, so the vector is sized once.
  out.reserve(value.as_array().size());
  for (const auto& item : value.as_array()) {
    auto r = record_from_json<R>(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Reads one record from where the reader stands and checks nothing behind it. That lets it serve
// as the element step of a list, including a list nested in another record.
template <class R>
TextResult<R> record_from_json_text(json::Reader& reader) {
  R record{};
  auto done = json::read_record(reader, spec<R>(), [&](json::Reader& rd, std::size_t i) {
    return read_field_text(record, Form<R>::fields[i], rd);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return record;
}

// Reads one list from the reader's position. The length is not known ahead in streamed text, so
// the vector grows as elements arrive; a failed element discards those read before it.
template <class R>
TextResult<std::vector<R>> list_from_json_text(json::Reader& reader) {
  std::vector<R> out;
  auto done = json::read_list(reader, [&](json::Reader& rd) -> TextResult<void> {
    auto r = record_from_json_text<R>(rd);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// The entry point for a complete text. It owns the reader, sets the limit, reads the list through
// the other overload, then checks the end, and turns either error into a string.
template <class R>
ReadResult<std::vector<R>> list_from_json_text(std::string_view text) {
  json::Reader reader(text);
  // Must come before the first read to cover the whole text. Only the outermost record type is
  // asked: a nested list uses the Reader overload, which sets no limit of its own.
  if constexpr (depth_limit<R>() != 0) reader.set_max_depth(depth_limit<R>());
  auto list = list_from_json_text<R>(reader);
  if (!list) return std::unexpected(list.error().text());
  // Without this step, `[] x` would be accepted as an empty list, because the list reader stops at
  // the closing bracket.
  if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
  // The local result and the returned one differ in error type, so the vector itself is moved out
  // into a new result.
  return std::move(*list);
}

// Linear scan with an exact, case-sensitive match. The index is zero-based: the third key of the
// table gives 2. Comparing sizes first passes over most differing keys cheaply.
template <class R>
std::optional<std::size_t> record_json_field(std::string_view key) {
  const auto& fields = Form<R>::fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key.size() == key.size() && fields[i].key == key) return i;
  }
  return std::nullopt;
}

// The template bodies live in this source file, so other files can link only against the types
// instantiated here. The macro has to stand after the definitions. `list_from_json_text` appears
// twice because its Reader and string_view overloads are separate templates.
#define ZELTO_STORE_INSTANTIATE(R)                                              \
  template void record_to_json<R>(const R&, std::string&);                      \
  template void record_write<R>(const R&, json::Writer&);                       \
  template void list_to_json<R>(const std::vector<R>&, std::string&);           \
  template void list_to_pretty_json<R>(const std::vector<R>&, std::string&);    \
  template ReadResult<R> record_from_json<R>(const json::Value&);               \
  template ReadResult<std::vector<R>> list_from_json<R>(const json::Value&);    \
  template TextResult<R> record_from_json_text<R>(json::Reader&);               \
  template TextResult<std::vector<R>> list_from_json_text<R>(json::Reader&);    \
  template ReadResult<std::vector<R>> list_from_json_text<R>(std::string_view); \
  template std::optional<std::size_t> record_json_field<R>(std::string_view);

// These are the same eight types that the header gives named forms. A new record type needs a line
// in both places, as well as its field table.
ZELTO_STORE_INSTANTIATE(DesktopLocalRagHitRecord)
ZELTO_STORE_INSTANTIATE(DesktopLocalPaperRecord)
ZELTO_STORE_INSTANTIATE(DesktopLocalBookRecord)
ZELTO_STORE_INSTANTIATE(DesktopLocalArticleRecord)
ZELTO_STORE_INSTANTIATE(DesktopLocalAnnotationRecord)
ZELTO_STORE_INSTANTIATE(DesktopViewpointRecord)
ZELTO_STORE_INSTANTIATE(DesktopLocalFlashcardRecord)
ZELTO_STORE_INSTANTIATE(DesktopExtensionClipRecord)
#undef ZELTO_STORE_INSTANTIATE

// ---- Lists of texts -----------------------------------------------------------------------

void text_list_to_json(const std::vector<std::string>& items, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  w.string_list(items);
}

// Follows the same steps as the whole-text record reader, but strings need no table, so the reader
// handles the list directly. No depth limit is set here.
ReadResult<std::vector<std::string>> text_list_from_json_text(std::string_view text) {
  json::Reader reader(text);
  auto list = reader.read_string_list();
  if (!list) return std::unexpected(list.error().text());
  if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
  return std::move(*list);
}

// ---- Write-only result forms --------------------------------------------------------------

namespace {

// Keeps the key in the object when there is no value: nullopt is written as null, while a stored 0
// is written as 0, so a reader can tell them apart.
void write_optional_u64(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  w.key(key);
  if (v)
    w.uinteger(*v);
  else
    w.null();
}

// Runs `fill(value, writer)` over a fresh string. The fill must write exactly one complete JSON
// value. The 128 is only a starting capacity; longer output grows the string.
template <class T, class Fill>
std::string compact(const T& value, Fill fill) {
  std::string out;
  out.reserve(128);
  json::Writer w(out, json::Layout::Compact);
  fill(value, w);
  return out;
}

// Same contract for `fill` as in `compact`, but the text goes to the caller's string, which may be
// reused between calls.
template <class T, class Fill>
void compact_into(const T& value, std::string& out, Fill fill) {
  json::Writer w(out, json::Layout::Compact);
  fill(value, w);
}

// Shared by the standalone counts and the index status, so a source kind added here shows up in
// both.
void breakdown(const DesktopRagSourceBreakdown& c, json::Writer& w) {
  w.begin_object();
  w.member("viewpoints", c.viewpoints);
  w.member("annotations", c.annotations);
  w.member("clips", c.clips);
  w.member("papers", c.papers);
  w.member("books", c.books);
  w.member("articles", c.articles);
  w.end_object();
}

void status_fields(const DesktopRagIndexStatus& s, json::Writer& w) {
  w.begin_object();
  w.member("engine", s.engine);
  w.member("sourceCount", s.sourceCount);
  w.member("vectorCount", s.vectorCount);
  w.member("embeddingDim", s.embeddingDim);
  // The key has to come directly before `breakdown`, whose object becomes its value.
  w.key("sourceBreakdown");
  breakdown(s.sourceBreakdown, w);
  write_optional_u64(w, "rebuildDurationMs", s.rebuildDurationMs);
  w.member("indexedAt", s.indexedAt);
  w.end_object();
}

// Used for both the single option and the list, which keeps the element shape identical in the
// two. The same split is used for notebooks and posters.
void notion_fields(const NotionPageOption& o, json::Writer& w) {
  w.begin_object();
  w.member("id", o.id);
  w.member("title", o.title);
  w.member("url", o.url);
  w.member("lastEditedAt", o.lastEditedAt);
  w.end_object();
}

void joplin_fields(const JoplinNotebookOption& o, json::Writer& w) {
  w.begin_object();
  w.member("id", o.id);
  w.member("title", o.title);
  w.member("parentId", o.parentId);
  w.member("path", o.path);
  w.member("depth", o.depth);
  w.end_object();
}

void poster_fields(const DesktopPosterExportSummary& p, json::Writer& w) {
  w.begin_object();
  w.member("id", p.id);
  w.member("title", p.title);
  w.member("quotePreview", p.quotePreview);
  w.member("themeId", p.themeId);
  w.member("path", p.path);
  w.member("exportedAt", p.exportedAt);
  w.member("bundleFiles", p.bundleFiles);
  w.member("shareUrl", p.shareUrl);
  w.member("desktopUrl", p.desktopUrl);
  w.member("cloudShareUrl", p.cloudShareUrl);
  w.end_object();
}

}  // namespace

// Takes a writer instead of a string, so the counts can be placed within a document the caller is
// building.
void library_counts_to_json(const DesktopRagSourceBreakdown& counts, json::Writer& w) { breakdown(counts, w); }

void rag_index_status_to_json(const DesktopRagIndexStatus& status, std::string& out) {
  compact_into(status, out, status_fields);
}
std::string rag_index_status_to_json(const DesktopRagIndexStatus& status) { return compact(status, status_fields); }

void library_index_status_to_json(const DesktopLibraryIndexStatus& s, std::string& out) {
  // The lambda captures nothing and gets the value as `v`. Key strings are spelled out, so
  // renaming a struct member leaves the JSON as it was, while changing a string changes what
  // consumers see.
  compact_into(s, out, [](const DesktopLibraryIndexStatus& v, json::Writer& w) {
    w.begin_object();
    w.member("url", v.url);
    w.member("normalizedUrl", v.normalizedUrl);
    w.member("archived", v.archived);
    w.member("articleCount", v.articleCount);
    w.member("paperCount", v.paperCount);
    w.member("clipCount", v.clipCount);
    w.member("annotationCount", v.annotationCount);
    w.member("latestTitle", v.latestTitle);
    w.end_object();
  });
}

std::string command_outcome_to_json(const DesktopCommandOutcome& o) {
  return compact(o, [](const DesktopCommandOutcome& v, json::Writer& w) {
    w.begin_object();
    w.member("ok", v.ok);
    w.member("message", v.message);
    w.end_object();
  });
}

// Extends the plain `ok` and `message` pair with the path, and keeps those two keys the same as in
// the command outcome.
std::string path_outcome_to_json(const DesktopPathOutcome& o) {
  return compact(o, [](const DesktopPathOutcome& v, json::Writer& w) {
    w.begin_object();
    w.member("ok", v.ok);
    w.member("message", v.message);
    w.member("path", v.path);
    w.end_object();
  });
}

std::string sync_outcome_to_json(const DesktopSyncOutcome& o) {
  return compact(o, [](const DesktopSyncOutcome& v, json::Writer& w) {
    w.begin_object();
    w.member("ok", v.ok);
    w.member("message", v.message);
    w.member("syncStatus", v.syncStatus);
    w.member("lastSyncedAt", v.lastSyncedAt);
    w.end_object();
  });
}

void reading_stats_to_json(const DesktopReadingStats& s, std::string& out) {
  compact_into(s, out, [](const DesktopReadingStats& v, json::Writer& w) {
    w.begin_object();
    w.member("totalSessions", v.totalSessions);
    w.member("totalDuration", v.totalDuration);
    w.member("avgDuration", v.avgDuration);
    w.member("totalPageTurns", v.totalPageTurns);
    w.member("totalAnnotations", v.totalAnnotations);
    w.member("avgScrollDepth", v.avgScrollDepth);
    w.end_object();
  });
}

void restore_counts_to_json(const DesktopRestoreCounts& c, std::string& out) {
  compact_into(c, out, [](const DesktopRestoreCounts& v, json::Writer& w) {
    w.begin_object();
    w.member("viewpoints", v.viewpoints);
    w.member("annotations", v.annotations);
    w.member("flashcards", v.flashcards);
    w.member("papers", v.papers);
    w.member("books", v.books);
    w.member("articles", v.articles);
    w.end_object();
  });
}

void cached_audio_asset_to_json(const DesktopCachedAudioAsset& a, std::string& out) {
  compact_into(a, out, [](const DesktopCachedAudioAsset& v, json::Writer& w) {
    w.begin_object();
    w.member("path", v.path);
    w.member("bytes", v.bytes);
    w.member("mimeType", v.mimeType);
    w.end_object();
  });
}

void vocabulary_review_result_to_json(const VocabularyReviewResult& r, std::string& out) {
  compact_into(r, out, [](const VocabularyReviewResult& v, json::Writer& w) {
    w.begin_object();
    w.member("id", v.id);
    w.member("srsLevel", v.srsLevel);
    w.member("reviewCount", v.reviewCount);
    w.member("lastReviewedAt", v.lastReviewedAt);
    w.end_object();
  });
}

void research_graph_hint_to_json(const ResearchGraphHint& h, std::string& out) {
  compact_into(h, out, [](const ResearchGraphHint& v, json::Writer& w) {
    w.begin_object();
    w.member("id", v.id);
    w.member("nodeKind", v.nodeKind);
    w.member("title", v.title);
    w.member("summary", v.summary);
    w.end_object();
  });
}

void notion_page_option_to_json(const NotionPageOption& o, std::string& out) { compact_into(o, out, notion_fields); }
// Uses one writer for the whole array. Calling the single-option function per item would create a
// separate writer each time, with no knowledge of the surrounding array.
void notion_page_options_to_json(const std::vector<NotionPageOption>& options, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  for (const auto& o : options) notion_fields(o, w);
  w.end_array();
}
void joplin_notebook_option_to_json(const JoplinNotebookOption& o, std::string& out) {
  compact_into(o, out, joplin_fields);
}
// The notebooks come out as a flat array in vector order; nesting is expressed only by each
// element's `parentId`, `path` and `depth`.
void joplin_notebook_options_to_json(const std::vector<JoplinNotebookOption>& options, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  for (const auto& o : options) joplin_fields(o, w);
  w.end_array();
}
void poster_export_summary_to_json(const DesktopPosterExportSummary& p, std::string& out) {
  compact_into(p, out, poster_fields);
}
// Summaries keep the order of the vector; nothing is sorted or filtered here.
void poster_export_summaries_to_json(const std::vector<DesktopPosterExportSummary>& summaries, std::string& out) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  for (const auto& p : summaries) poster_fields(p, w);
  w.end_array();
}

void flashcard_reminder_config_to_json(const DesktopFlashcardReminderConfig& c, std::string& out) {
  compact_into(c, out, [](const DesktopFlashcardReminderConfig& v, json::Writer& w) {
    w.begin_object();
    w.member("frequency", v.frequency);
    w.member("preferredHour", v.preferredHour);
    w.member("maxCardsPerSession", v.maxCardsPerSession);
    w.member("enabled", v.enabled);
    w.end_object();
  });
}

void due_flashcards_summary_to_json(const DesktopDueFlashcardsSummary& s, std::string& out) {
  compact_into(s, out, [](const DesktopDueFlashcardsSummary& v, json::Writer& w) {
    w.begin_object();
    w.member("totalDue", v.totalDue);
    w.member("overdue", v.overdue);
    w.member("dueToday", v.dueToday);
    w.member("dueTomorrow", v.dueTomorrow);
    w.end_object();
  });
}

}  // namespace zelto::store
