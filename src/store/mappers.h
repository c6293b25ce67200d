// Row mappers: one result row, read by position, into one library record. Every query feeding
// a mapper selects `record_columns<R>()` (records/rows.h).
#pragma once

#include "store/db.h"
#include "store/records/rows.h"
#include "store/records/types.h"

namespace zelto::store {

// The mappers of the seven stored kinds, read from their field tables (records/fields.h).
inline Result<DesktopLocalBookRecord> map_book_row(const Statement& row) {
  return map_row<DesktopLocalBookRecord>(row);
}
inline Result<DesktopLocalPaperRecord> map_paper_row(const Statement& row) {
  return map_row<DesktopLocalPaperRecord>(row);
}
inline Result<DesktopLocalArticleRecord> map_article_row(const Statement& row) {
  return map_row<DesktopLocalArticleRecord>(row);
}
inline Result<DesktopLocalFlashcardRecord> map_flashcard_row(const Statement& row) {
  return map_row<DesktopLocalFlashcardRecord>(row);
}
inline Result<DesktopViewpointRecord> map_viewpoint_row(const Statement& row) {
  return map_row<DesktopViewpointRecord>(row);
}
inline Result<DesktopLocalAnnotationRecord> map_annotation_row(const Statement& row) {
  return map_row<DesktopLocalAnnotationRecord>(row);
}
inline Result<DesktopExtensionClipRecord> map_clip_row(const Statement& row) {
  return map_row<DesktopExtensionClipRecord>(row);
}

// Steps a prepared query and maps every row; the first failing row ends the list.
template <class R>
Result<std::vector<R>> collect_rows(Statement& st, Result<R> (*map)(const Statement&)) {
  std::vector<R> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto rec = map(st);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
  }
}

// Steps to the first row and maps it; no row gives "Query returned no rows".
template <class R>
Result<R> first_row(Statement& st, Result<R> (*map)(const Statement&)) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::unexpected(std::string(kNoRows));
  return map(st);
}

// "Invalid column type {type} at index: {index}, name: {name}" for the value found.
std::string column_type_error(const Statement& row, int index);

// Validates UTF-8; on failure gives the description of the bad sequence.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace zelto::store
