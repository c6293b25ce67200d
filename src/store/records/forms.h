// JSON forms of the library records. One field-descriptor table per record type (forms.cpp)
// drives the compact and indented writers, the reader from a parsed value and the reader from
// JSON text; the named functions below are that one codec applied to each type.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/records/types.h"

namespace zelto::store {

// Result whose error is a ready message. It is used when reading from a parsed value and by the
// functions that take a whole text.
template <class T>
using ReadResult = std::expected<T, std::string>;
// Result for reads from a running `Reader`. The error stays structured so it can pass up through
// nested records; the whole-text functions call its `text()` at the end to get the message.
template <class T>
using TextResult = std::expected<T, base::json::Error>;

// ---- The generic codec (instantiated for the eight record types) -------------------------

template <class R>
void record_to_json(const R& record, std::string& out);
// Leaves the layout to the given writer, whereas `record_to_json` sets up a compact one itself.
template <class R>
void record_write(const R& record, base::json::Writer& writer);
// Compact output with the elements in vector order.
template <class R>
void list_to_json(const std::vector<R>& records, std::string& out);
// The indented list as a whole file: "[" ... "]" with two-space indentation, no line break after.
template <class R>
void list_to_pretty_json(const std::vector<R>& records, std::string& out);
// Starts from a value-initialised record and fills it through the field table. On failure the
// caller gets only the message, never a half-filled record.
template <class R>
ReadResult<R> record_from_json(const base::json::Value& value);
// Anything but an array is an error, and one bad element fails the whole list.
template <class R>
ReadResult<std::vector<R>> list_from_json(const base::json::Value& value);
// Reads a single record at the reader's position and leaves what follows to the caller, so text
// after the record is not checked.
template <class R>
TextResult<R> record_from_json_text(base::json::Reader& reader);
// Like the single-record form, this does not check the end of the text. It is also how a list of
// hits nested in another record is read.
template <class R>
TextResult<std::vector<R>> list_from_json_text(base::json::Reader& reader);
// A whole text holding one list; only whitespace may follow it. The message carries its place.
template <class R>
ReadResult<std::vector<R>> list_from_json_text(std::string_view text);
// Position of a key in the declaration order, or nullopt for a key outside the table.
template <class R>
std::optional<std::size_t> record_json_field(std::string_view key);

// ---- Named forms --------------------------------------------------------------------------

#define ZELTO_STORE_RECORD_FORMS(prefix, Type)                                                                        \
  inline void prefix##_record_to_json(const Type& r, std::string& out) { record_to_json(r, out); }                    \
  inline std::string prefix##_record_to_json_string(const Type& r) {                                                  \
    std::string out;                                                                                                  \
    out.reserve(128);                                                                                                 \
    record_to_json(r, out);                                                                                           \
    return out;                                                                                                       \
  }                                                                                                                   \
  inline void prefix##_record_to_pretty_json(const Type& r, base::json::Writer& w) { record_write(r, w); }            \
  inline void prefix##_list_to_json(const std::vector<Type>& rs, std::string& out) { list_to_json(rs, out); }         \
  inline std::string prefix##_list_to_json_string(const std::vector<Type>& rs) {                                      \
    std::string out;                                                                                                  \
    out.reserve(128);                                                                                                 \
    list_to_json(rs, out);                                                                                            \
    return out;                                                                                                       \
  }                                                                                                                   \
  inline ReadResult<Type> prefix##_record_from_json(const base::json::Value& v) { return record_from_json<Type>(v); } \
  inline TextResult<Type> prefix##_record_from_json_text(base::json::Reader& rd) {                                    \
    return record_from_json_text<Type>(rd);                                                                           \
  }                                                                                                                   \
  inline ReadResult<std::vector<Type>> prefix##_list_from_json_text(std::string_view text) {                          \
    return list_from_json_text<Type>(text);                                                                           \
  }                                                                                                                   \
  inline std::optional<std::size_t> prefix##_record_json_field(std::string_view key) {                                \
    return record_json_field<Type>(key);                                                                              \
  }

// Each line makes nine inline functions with the given prefix, for example `paper_record_to_json`,
// `paper_list_to_json_string` and `paper_record_from_json`. They only forward to the templates, so
// a type listed here must also be instantiated in forms.cpp, or calls fail at link time. The
// `pretty` form is indented only if the writer passed in is. There is no named form for
// `list_to_pretty_json`, `list_from_json` or the Reader overload of `list_from_json_text`; callers
// use those templates directly.
ZELTO_STORE_RECORD_FORMS(paper, DesktopLocalPaperRecord)
ZELTO_STORE_RECORD_FORMS(book, DesktopLocalBookRecord)
ZELTO_STORE_RECORD_FORMS(article, DesktopLocalArticleRecord)
ZELTO_STORE_RECORD_FORMS(rag_hit, DesktopLocalRagHitRecord)
ZELTO_STORE_RECORD_FORMS(annotation, DesktopLocalAnnotationRecord)
ZELTO_STORE_RECORD_FORMS(viewpoint, DesktopViewpointRecord)
ZELTO_STORE_RECORD_FORMS(flashcard, DesktopLocalFlashcardRecord)
ZELTO_STORE_RECORD_FORMS(clip, DesktopExtensionClipRecord)
#undef ZELTO_STORE_RECORD_FORMS

inline void viewpoint_records_to_json(const std::vector<DesktopViewpointRecord>& rs, std::string& out) {
  // Gives the same output as `viewpoint_list_to_json`, under a second name.
  list_to_json(rs, out);
}
// A second name for the string-returning article form; a change to the article table reaches both.
inline std::string article_record_to_json_text(const DesktopLocalArticleRecord& r) {
  return article_record_to_json_string(r);
}

// A list of texts as compact JSON ("[]" when empty), and read back from a whole text.
void text_list_to_json(const std::vector<std::string>& items, std::string& out);
// Content after the list is an error, as for record lists, and the message is a plain string.
ReadResult<std::vector<std::string>> text_list_from_json_text(std::string_view text);

// ---- Write-only result forms (compact) ----------------------------------------------------

void rag_index_status_to_json(const DesktopRagIndexStatus& status, std::string& out);
// Overload that returns a new string; it writes the same fields as the one above, so the two
// cannot drift apart.
std::string rag_index_status_to_json(const DesktopRagIndexStatus& status);
// The only form in this group that takes a writer, because its object can be part of a larger
// document. The layout is therefore the caller's choice.
void library_counts_to_json(const DesktopRagSourceBreakdown& counts, base::json::Writer& w);
// The forms from here on have no field table and no reader. Their keys are written out by hand in
// forms.cpp, so a member added to one of these structs stays out of the JSON until it is added
// there too.
void library_index_status_to_json(const DesktopLibraryIndexStatus& status, std::string& out);
// The three outcome forms return their string instead of filling one. All three begin with `ok`
// and `message`; the path and sync forms add their own keys after those.
std::string command_outcome_to_json(const DesktopCommandOutcome& outcome);
std::string path_outcome_to_json(const DesktopPathOutcome& outcome);
std::string sync_outcome_to_json(const DesktopSyncOutcome& outcome);
void reading_stats_to_json(const DesktopReadingStats& stats, std::string& out);
void restore_counts_to_json(const DesktopRestoreCounts& counts, std::string& out);
void cached_audio_asset_to_json(const DesktopCachedAudioAsset& asset, std::string& out);
void vocabulary_review_result_to_json(const VocabularyReviewResult& result, std::string& out);
void research_graph_hint_to_json(const ResearchGraphHint& hint, std::string& out);
void notion_page_option_to_json(const NotionPageOption& option, std::string& out);
// An empty vector gives an empty array. Each element has the same shape as the single-option form,
// since both use one helper.
void notion_page_options_to_json(const std::vector<NotionPageOption>& options, std::string& out);
void joplin_notebook_option_to_json(const JoplinNotebookOption& option, std::string& out);
// The array is flat, and the order is that of the vector.
void joplin_notebook_options_to_json(const std::vector<JoplinNotebookOption>& options, std::string& out);
void poster_export_summary_to_json(const DesktopPosterExportSummary& summary, std::string& out);
// Elements match `poster_export_summary_to_json` key for key.
void poster_export_summaries_to_json(const std::vector<DesktopPosterExportSummary>& summaries, std::string& out);
void flashcard_reminder_config_to_json(const DesktopFlashcardReminderConfig& config, std::string& out);
void due_flashcards_summary_to_json(const DesktopDueFlashcardsSummary& summary, std::string& out);

}  // namespace zelto::store
