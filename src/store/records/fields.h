// The one description of each library record kind: for every field, its JSON key and kind and,
// for the kinds the store keeps, its column, SQL declaration, position in the queries and how
// it came to the table. The JSON form (forms.cpp), the row mapper, the binds, the column lists,
// the table's DDL and its column migrations (rows.cpp) are all read from these tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/records/types.h"

namespace zelto::store::records {

using Hit = DesktopLocalRagHitRecord;

// Tells which member pointer of Field is set, and so which C++ type a reader has to use: TextList
// goes with `list`, Hits with `hits`. A new kind needs its own pointer and factory function, and
// handling in the code that walks the tables.
enum class FieldKind { Text, OptText, TextList, I64, F64, Bool, Hits };

// How a stored value becomes the field when a row is mapped.
enum class ColumnRead {
  // A failed row costs more than itself: collect_rows gives up the whole list at the first one.
  // That is what the two milder rules below avoid for values a record can do without.
  Strict,      // the kind's rule; anything else fails the row, naming the column
  Fallback,    // anything but a number gives the record's default (ease, rep, interval)
  NeverFails,  // anything unreadable is an absent value (the highlight colour)
};

// How the column came to its table: declared by the schema batch, declared there and also
// added by a column migration for tables of older releases, or added only by a migration (so it
// stands last in every table).
enum class Added { InBatch, AlsoMigrated, OnlyMigrated };

// One row of a record's table. Exactly one member pointer is set, the one of `kind`.
template <class R>
struct Field {
  // The JSON name, which need not resemble the column's: an annotation's `note` is stored in
  // `content`, and its `author` in `author_name`.
  std::string_view key;
  // The factories below initialize key, kind and defaulted by position, so these three must stay
  // first and in this order.
  FieldKind kind;
  bool defaulted = false;  // the array form may leave it out at its end
  // Floats: the search hit writes "1e+16", the flashcard's ease "1e16".
  base::json::FloatStyle float_style = base::json::FloatStyle::Shortest;
  // Null until a factory sets it, like the six pointers that follow. Check `kind` before using
  // one, since going through a null member pointer is undefined behaviour.
  std::string R::*text = nullptr;
  OptText R::*opt = nullptr;
  std::vector<std::string> R::*list = nullptr;
  std::int64_t R::*i64 = nullptr;
  double R::*f64 = nullptr;
  bool R::*flag = nullptr;
  std::vector<Hit> R::*hits = nullptr;

  // The column, for kinds the store keeps: its name, its 0-based place in the SELECT lists and
  // binds (the row mappers read by position), its place in CREATE TABLE when that differs,
  // and its declaration.
  std::string_view column;
  // Stays -1 for a field without a column. Within a stored kind the positions run from 0 with no
  // gap or repeat; the paper's 19 fields use 0 to 18. A duplicate would make two fields claim the
  // same result column.
  int pos = -1;
  // Stays -1 when the table and the queries agree on the column's place.
  int ddl_pos = -1;
  std::string_view declaration;
  ColumnRead read = ColumnRead::Strict;
  Added added = Added::InBatch;

  // Depends on the record's type, not on the column: a paper's title is required although its
  // column is declared as plain TEXT, which permits NULL.
  constexpr bool required() const { return kind != FieldKind::OptText; }
  constexpr bool stored() const { return pos >= 0; }
  // A paper's title has pos 2 and ddl_pos 1, so it is created as the second column but selected as
  // the third. A column with no ddl_pos uses its pos for both.
  constexpr int create_pos() const { return ddl_pos >= 0 ? ddl_pos : pos; }

  // Works on a copy and returns it, so calls can be chained inside a constexpr array: text(...)
  // makes the JSON half of the description, and this adds the stored half. Without this call the
  // field exists in JSON only.
  constexpr Field col(std::string_view name, int position, std::string_view decl, Added how = Added::InBatch) const {
    Field f = *this;
    f.column = name;
    f.pos = position;
    f.declaration = decl;
    f.added = how;
    return f;
  }
  // Sets the column's place in CREATE TABLE and has nothing to do with a time. Columns that trade
  // places need it on both, or two of them would claim one place.
  constexpr Field created_at(int position) const {
    Field f = *this;
    f.ddl_pos = position;
    return f;
  }
  // Replaces the Strict default. It belongs on values that are dispensable for showing the record,
  // so that one odd cell does not hide the row.
  constexpr Field reads(ColumnRead how) const {
    Field f = *this;
    f.read = how;
    return f;
  }
};

// Each factory sets the kind and the matching pointer together, so the two cannot disagree. R is
// deduced from the member pointer, which lets the tables below name just the key and the member.
template <class R>
constexpr Field<R> text(std::string_view k, std::string R::*m) {
  Field<R> f{k, FieldKind::Text};
  f.text = m;
  return f;
}
// The only factory that can mark a field as defaulted; an absent OptText already stands for a
// value left out.
template <class R>
constexpr Field<R> opt(std::string_view k, OptText R::*m, bool defaulted = false) {
  Field<R> f{k, FieldKind::OptText, defaulted};
  f.opt = m;
  return f;
}
// In the stored kinds a list takes a single TEXT column, such as `authors_json`, rather than a
// table of its own.
template <class R>
constexpr Field<R> texts(std::string_view k, std::vector<std::string> R::*m) {
  Field<R> f{k, FieldKind::TextList};
  f.list = m;
  return f;
}
template <class R>
constexpr Field<R> i64(std::string_view k, std::int64_t R::*m) {
  Field<R> f{k, FieldKind::I64};
  f.i64 = m;
  return f;
}
// The style affects how the number is written out, not the value kept in the record. Leaving it
// out gives Shortest, which the search hit's score uses.
template <class R>
constexpr Field<R> f64(std::string_view k, double R::*m,
                       base::json::FloatStyle style = base::json::FloatStyle::Shortest) {
  Field<R> f{k, FieldKind::F64};
  f.f64 = m;
  f.float_style = style;
  return f;
}
// The columns of these fields are declared INTEGER, as SQLite has no boolean storage class.
template <class R>
constexpr Field<R> flag(std::string_view k, bool R::*m) {
  Field<R> f{k, FieldKind::Bool};
  f.flag = m;
  return f;
}
// Holds whole search-hit records as citations. In the stored kinds they share one TEXT column,
// `citations_json`, so a citation is a copy and does not follow later changes to what it cites.
template <class R>
constexpr Field<R> hits(std::string_view k, std::vector<Hit> R::*m) {
  Field<R> f{k, FieldKind::Hits};
  f.hits = m;
  return f;
}

// Declared but not defined, so using a record type that has no specialization below fails at
// compile time rather than at run time.
template <class R>
struct Form;

// Whole texts of annotations, viewpoints and flashcards refuse nesting of 128 levels or more;
// the paper, book, article and search-hit forms skip unknown values of any depth.
constexpr std::size_t kNoteDepthLimit = 127;

// A column added to an existing table by ALTER TABLE must accept NULL or have a non-null default,
// as SQLite demands. That is why migrated columns below use this form or carry a DEFAULT.
constexpr std::string_view kText = "TEXT";
constexpr std::string_view kTextNotNull = "TEXT NOT NULL";
// A text key is no alias of SQLite's integer rowid, so these tables keep a separate rowid, which
// the full-text rows copy.
constexpr std::string_view kKey = "TEXT PRIMARY KEY";

// Fields in the order of the JSON form.
template <>
struct Form<DesktopLocalRagHitRecord> {
  using R = DesktopLocalRagHitRecord;
  static constexpr std::string_view name = "DesktopLocalRagHitRecord";
  // No field here calls col, so stored() is false for each and the form names no table; hits are
  // kept only inside the citations of other records. The array's type and length are deduced, so
  // adding a field needs no count to be changed.
  static constexpr std::array fields{text("id", &R::id),
                                     text("kind", &R::kind),
                                     text("title", &R::title),
                                     text("snippet", &R::snippet),
                                     text("citation", &R::citation),
                                     opt("sourceType", &R::sourceType),
                                     opt("sourceId", &R::sourceId),
                                     opt("targetId", &R::targetId),
                                     opt("blockId", &R::blockId),
                                     opt("workspaceId", &R::workspaceId, true),
                                     opt("relativePath", &R::relativePath, true),
                                     opt("fileKind", &R::fileKind, true),
                                     f64("score", &R::score),
                                     text("updatedAt", &R::updatedAt)};
};

// The remote-ingest group: six nullable texts, always together, in this order.
#define ZELTO_STORE_REMOTE_GROUP(first, how)                                                                \
  opt("latestIngestId", &R::latestIngestId, true).col("latest_ingest_id", first, kText, how),               \
      opt("remoteEntityType", &R::remoteEntityType, true).col("remote_entity_type", first + 1, kText, how), \
      opt("remoteEntityId", &R::remoteEntityId, true).col("remote_entity_id", first + 2, kText, how),       \
      opt("remoteStatus", &R::remoteStatus, true).col("remote_status", first + 3, kText, how),              \
      opt("remoteMessage", &R::remoteMessage, true).col("remote_message", first + 4, kText, how),           \
      opt("remoteUpdatedAt", &R::remoteUpdatedAt, true).col("remote_updated_at", first + 5, kText, how)

template <>
struct Form<DesktopLocalPaperRecord> {
  using R = DesktopLocalPaperRecord;
  static constexpr std::string_view name = "DesktopLocalPaperRecord";
  static constexpr std::string_view table = "papers";
  // Shortens the column entries below. It marks columns that tables of older releases may lack, so
  // removing it from one would leave those tables without the column.
  static constexpr auto M = Added::AlsoMigrated;
  // The array follows the JSON order and the numbers follow the queries, and the two differ.
  // Authors are selected before the title but created after it, which the two created_at calls
  // express. The remote group starts at 9 and so takes 9 to 14, leaving 15 to 18 for the times,
  // sync status and version hash. Inserting a column means renumbering all positions after it.
  static constexpr std::array fields{text("id", &R::id).col("id", 0, kKey),
                                     text("title", &R::title).col("title", 2, kText).created_at(1),
                                     texts("authors", &R::authors).col("authors_json", 1, kText, M).created_at(2),
                                     i64("year", &R::year).col("year", 3, "INTEGER NOT NULL DEFAULT 0", M),
                                     opt("arxivId", &R::arxivId).col("arxiv_id", 4, kText, M),
                                     opt("doi", &R::doi).col("doi", 5, kText, M),
                                     text("sourceUrl", &R::sourceUrl).col("source_url", 6, kText),
                                     opt("pdfUrl", &R::pdfUrl).col("pdf_url", 7, kText, M),
                                     text("abstractText", &R::abstractText).col("abstract_text", 8, kText, M),
                                     text("createdAt", &R::createdAt).col("created_at", 15, kTextNotNull),
                                     text("updatedAt", &R::updatedAt).col("updated_at", 16, kTextNotNull),
                                     text("syncStatus", &R::syncStatus).col("sync_status", 17, kTextNotNull),
                                     ZELTO_STORE_REMOTE_GROUP(9, M),
                                     text("versionHash", &R::versionHash).col("version_hash", 18, kTextNotNull)};
};

template <>
struct Form<DesktopLocalBookRecord> {
  using R = DesktopLocalBookRecord;
  static constexpr std::string_view name = "DesktopLocalBookRecord";
  static constexpr std::string_view table = "books";
  static constexpr auto M = Added::AlsoMigrated;
  // Sixteen columns, 0 to 15. The remote group starts at 6 and fills 6 to 11, so created_at
  // follows at 12 although it precedes the group in JSON. No field sets ddl_pos, so table and
  // query order agree.
  static constexpr std::array fields{text("id", &R::id).col("id", 0, kKey),
                                     text("title", &R::title).col("title", 1, kTextNotNull),
                                     opt("authorString", &R::authorString).col("author_string", 2, kText, M),
                                     opt("isbn", &R::isbn).col("isbn", 3, kText, M),
                                     opt("coverImageUrl", &R::coverImageUrl).col("cover_image_url", 4, kText, M),
                                     text("sourceUrl", &R::sourceUrl).col("source_url", 5, kTextNotNull),
                                     text("createdAt", &R::createdAt).col("created_at", 12, kTextNotNull),
                                     text("updatedAt", &R::updatedAt).col("updated_at", 13, kTextNotNull),
                                     text("syncStatus", &R::syncStatus).col("sync_status", 14, kTextNotNull),
                                     ZELTO_STORE_REMOTE_GROUP(6, M),
                                     text("versionHash", &R::versionHash).col("version_hash", 15, kTextNotNull)};
};

template <>
struct Form<DesktopLocalArticleRecord> {
  using R = DesktopLocalArticleRecord;
  static constexpr std::string_view name = "DesktopLocalArticleRecord";
  // The table's name differs from the record's; read_status counts these rows, together with
  // workspace files, as articles.
  static constexpr std::string_view table = "local_article_captures";
  // The cover image is selected at 10 but was added only by migration, so it stands last in the
  // table itself. Queries must therefore name their columns: SELECT * would shift every value from
  // position 10 on. The remote group, here part of the schema batch, takes 11 to 16.
  static constexpr std::array fields{
      text("id", &R::id).col("id", 0, kKey),
      text("title", &R::title).col("title", 1, kTextNotNull),
      opt("authorString", &R::authorString).col("author_string", 2, kText),
      text("sourceUrl", &R::sourceUrl).col("source_url", 3, kTextNotNull),
      opt("canonicalUrl", &R::canonicalUrl).col("canonical_url", 4, kText),
      opt("siteName", &R::siteName).col("site_name", 5, kText),
      opt("publishedAt", &R::publishedAt).col("published_at", 6, kText),
      text("summary", &R::summary).col("summary", 7, kText),
      opt("markdownKey", &R::markdownKey).col("markdown_key", 8, kText),
      texts("imageKeys", &R::imageKeys).col("image_keys_json", 9, kText),
      opt("coverImageUrl", &R::coverImageUrl).col("cover_image_url", 10, kText, Added::OnlyMigrated),
      text("createdAt", &R::createdAt).col("created_at", 17, kTextNotNull),
      text("updatedAt", &R::updatedAt).col("updated_at", 18, kTextNotNull),
      text("syncStatus", &R::syncStatus).col("sync_status", 19, kTextNotNull),
      ZELTO_STORE_REMOTE_GROUP(11, Added::InBatch),
      text("versionHash", &R::versionHash).col("version_hash", 20, kTextNotNull)};
};

#undef ZELTO_STORE_REMOTE_GROUP

template <>
struct Form<DesktopLocalAnnotationRecord> {
  using R = DesktopLocalAnnotationRecord;
  static constexpr std::string_view name = "DesktopLocalAnnotationRecord";
  static constexpr std::string_view table = "annotations";
  // The paper, book, article, clip and search-hit forms declare no such member, so generic code
  // has to test for it before reading it.
  static constexpr std::size_t text_depth_limit = kNoteDepthLimit;
  static constexpr auto M = Added::AlsoMigrated;
  // Nineteen columns, 0 to 18, with JSON and query order the same. Several keys differ from their
  // columns, such as isPaid and `is_paid_layer`. The highlight colour comes last in both orders
  // because it was added only by migration; any unreadable colour counts as absent, so it never
  // costs the reader the annotation.
  static constexpr std::array fields{
      text("id", &R::id).col("id", 0, kKey),
      text("targetType", &R::targetType).col("target_type", 1, kTextNotNull),
      text("targetId", &R::targetId).col("target_id", 2, kTextNotNull),
      text("blockId", &R::blockId).col("block_id", 3, kTextNotNull),
      text("selectedText", &R::selectedText).col("selected_text", 4, kTextNotNull),
      text("note", &R::note).col("content", 5, kTextNotNull),
      opt("sourceType", &R::sourceType).col("source_type", 6, kText, M),
      opt("sourceId", &R::sourceId).col("source_id", 7, kText, M),
      hits("citations", &R::citations).col("citations_json", 8, kText, M),
      text("type", &R::type).col("type", 9, kTextNotNull),
      flag("isPaid", &R::isPaid).col("is_paid_layer", 10, "INTEGER NOT NULL DEFAULT 0"),
      i64("price", &R::price).col("price", 11, "INTEGER NOT NULL DEFAULT 0"),
      flag("isUnlocked", &R::isUnlocked).col("is_unlocked", 12, "INTEGER NOT NULL DEFAULT 1"),
      text("author", &R::author).col("author_name", 13, kTextNotNull),
      text("createdAt", &R::createdAt).col("created_at", 14, kTextNotNull),
      text("updatedAt", &R::updatedAt).col("updated_at", 15, kTextNotNull),
      text("syncStatus", &R::syncStatus).col("sync_status", 16, kTextNotNull),
      text("versionHash", &R::versionHash).col("version_hash", 17, kTextNotNull),
      opt("highlightColor", &R::highlightColor)
          .col("highlight_color", 18, kText, Added::OnlyMigrated)
          .reads(ColumnRead::NeverFails)};
};

template <>
struct Form<DesktopViewpointRecord> {
  using R = DesktopViewpointRecord;
  static constexpr std::string_view name = "DesktopViewpointRecord";
  static constexpr std::string_view table = "viewpoints";
  static constexpr std::size_t text_depth_limit = kNoteDepthLimit;
  static constexpr auto M = Added::AlsoMigrated;
  // Ten columns, 0 to 9, in the same order in JSON and queries. Source type, source id and
  // citations are the migrated ones; all three are nullable, so rows that predate them hold NULL
  // there.
  static constexpr std::array fields{
      text("id", &R::id).col("id", 0, kKey),
      text("content", &R::content).col("content", 1, kTextNotNull),
      opt("sourceType", &R::sourceType).col("source_type", 2, kText, M),
      opt("sourceId", &R::sourceId).col("source_id", 3, kText, M),
      hits("citations", &R::citations).col("citations_json", 4, kText, M),
      flag("isPrivate", &R::isPrivate).col("is_private", 5, "INTEGER NOT NULL DEFAULT 0"),
      text("createdAt", &R::createdAt).col("created_at", 6, kTextNotNull),
      text("updatedAt", &R::updatedAt).col("updated_at", 7, kTextNotNull),
      text("syncStatus", &R::syncStatus).col("sync_status", 8, kTextNotNull),
      text("versionHash", &R::versionHash).col("version_hash", 9, kTextNotNull)};
};

template <>
struct Form<DesktopLocalFlashcardRecord> {
  using R = DesktopLocalFlashcardRecord;
  static constexpr std::string_view name = "DesktopLocalFlashcardRecord";
  static constexpr std::string_view table = "flashcards";
  static constexpr std::size_t text_depth_limit = kNoteDepthLimit;
  static constexpr auto M = Added::AlsoMigrated;
  // Fifteen columns, 0 to 14, and unlike the other stored kinds no sync status or version hash.
  // The migrated numbers carry defaults, so older cards start with ease 2.5 and with rep, interval
  // and review count 0. Ease, rep and interval also read with Fallback, so a damaged value resets
  // that one number instead of failing the card.
  static constexpr std::array fields{
      text("id", &R::id).col("id", 0, kKey),
      text("front", &R::front).col("front", 1, kTextNotNull),
      text("back", &R::back).col("back", 2, kTextNotNull),
      text("source", &R::source).col("source", 3, kTextNotNull),
      opt("sourceType", &R::sourceType).col("source_type", 4, kText, M),
      opt("sourceId", &R::sourceId).col("source_id", 5, kText, M),
      i64("level", &R::level).col("level", 6, "INTEGER NOT NULL DEFAULT 1"),
      i64("daysUntilReview", &R::daysUntilReview).col("days_until_review", 7, "INTEGER NOT NULL DEFAULT 0"),
      i64("reviewCount", &R::reviewCount).col("review_count", 8, "INTEGER NOT NULL DEFAULT 0", M),
      opt("lastReviewedAt", &R::lastReviewedAt).col("last_reviewed_at", 9, kText, M),
      f64("ease", &R::ease, base::json::FloatStyle::UnsignedExponent)
          .col("ease", 10, "REAL NOT NULL DEFAULT 2.5", M)
          .reads(ColumnRead::Fallback),
      i64("rep", &R::rep).col("rep", 11, "INTEGER NOT NULL DEFAULT 0", M).reads(ColumnRead::Fallback),
      i64("interval", &R::interval).col("interval", 12, "INTEGER NOT NULL DEFAULT 0", M).reads(ColumnRead::Fallback),
      text("createdAt", &R::createdAt).col("created_at", 13, kTextNotNull),
      text("updatedAt", &R::updatedAt).col("updated_at", 14, kTextNotNull)};
};

template <>
struct Form<DesktopExtensionClipRecord> {
  using R = DesktopExtensionClipRecord;
  static constexpr std::string_view name = "DesktopExtensionClipRecord";
  static constexpr std::string_view table = "extension_clips";
  // Twelve columns, 0 to 11, all from the schema batch, so no migration is involved. Everything
  // the page supplies, from the address to the HTML, may be absent; the index status lookup
  // therefore filters out clips without an address before comparing.
  static constexpr std::array fields{text("id", &R::id).col("id", 0, kKey),
                                     text("extensionId", &R::extensionId).col("extension_id", 1, kTextNotNull),
                                     opt("url", &R::url).col("url", 2, kText),
                                     opt("pageTitle", &R::pageTitle).col("page_title", 3, kText),
                                     opt("selectedText", &R::selectedText).col("selected_text", 4, kText),
                                     opt("note", &R::note).col("note", 5, kText),
                                     opt("htmlBase64", &R::htmlBase64).col("html_base64", 6, kText),
                                     opt("source", &R::source).col("source", 7, kText),
                                     text("createdAt", &R::createdAt).col("created_at", 8, kTextNotNull),
                                     text("updatedAt", &R::updatedAt).col("updated_at", 9, kTextNotNull),
                                     text("syncStatus", &R::syncStatus).col("sync_status", 10, kTextNotNull),
                                     text("versionHash", &R::versionHash).col("version_hash", 11, kTextNotNull)};
};

}  // namespace zelto::store::records
