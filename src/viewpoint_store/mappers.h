// Row mappers: one result row, read by position, into one library record. The column lists
// below are the SELECT lists that every query feeding a mapper must use, in this order.
#pragma once

#include "viewpoint_store/db.h"
#include "viewpoint_store/records/types.h"

namespace zelto::store {

inline constexpr std::string_view kBookColumns =
    "id, title, author_string, isbn, cover_image_url, source_url, latest_ingest_id, "
    "remote_entity_type, remote_entity_id, remote_status, remote_message, remote_updated_at, "
    "created_at, updated_at, sync_status, version_hash";
inline constexpr std::string_view kPaperColumns =
    "id, authors_json, title, year, arxiv_id, doi, source_url, pdf_url, abstract_text, "
    "latest_ingest_id, remote_entity_type, remote_entity_id, remote_status, remote_message, "
    "remote_updated_at, created_at, updated_at, sync_status, version_hash";
inline constexpr std::string_view kArticleColumns =
    "id, title, author_string, source_url, canonical_url, site_name, published_at, summary, "
    "markdown_key, image_keys_json, cover_image_url, latest_ingest_id, remote_entity_type, "
    "remote_entity_id, remote_status, remote_message, remote_updated_at, created_at, updated_at, "
    "sync_status, version_hash";
inline constexpr std::string_view kFlashcardColumns =
    "id, front, back, source, source_type, source_id, level, days_until_review, review_count, "
    "last_reviewed_at, ease, rep, interval, created_at, updated_at";
inline constexpr std::string_view kViewpointColumns =
    "id, content, source_type, source_id, citations_json, is_private, created_at, updated_at, "
    "sync_status, version_hash";
inline constexpr std::string_view kAnnotationColumns =
    "id, target_type, target_id, block_id, selected_text, content, source_type, source_id, "
    "citations_json, type, is_paid_layer, price, is_unlocked, author_name, created_at, "
    "updated_at, sync_status, version_hash, highlight_color";
inline constexpr std::string_view kClipColumns =
    "id, extension_id, url, page_title, selected_text, note, html_base64, source, created_at, "
    "updated_at, sync_status, version_hash";

Result<DesktopLocalBookRecord> map_book_row(const Statement& row);
Result<DesktopLocalPaperRecord> map_paper_row(const Statement& row);
Result<DesktopLocalArticleRecord> map_article_row(const Statement& row);
Result<DesktopLocalFlashcardRecord> map_flashcard_row(const Statement& row);
Result<DesktopViewpointRecord> map_viewpoint_row(const Statement& row);
Result<DesktopLocalAnnotationRecord> map_annotation_row(const Statement& row);
Result<DesktopExtensionClipRecord> map_clip_row(const Statement& row);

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
