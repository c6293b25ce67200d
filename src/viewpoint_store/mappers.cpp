/*
 * Turns the current row of a SQLite statement into typed records. Each mapper reads columns by
 * fixed position through RowReader, which checks the storage class and the UTF-8 before it hands
 * out a value. The first column that fails ends the mapper with an error text naming its index, so
 * no half-filled record is returned. The statement must stand on a row, and its SELECT must list
 * the columns in the order the mapper expects.
 */
#include "viewpoint_store/mappers.h"

#include <sqlite3.h>

#include "base/utf8.h"

#include "viewpoint_store/records/forms.h"

namespace zelto::store {

// Returns nothing for valid text, otherwise a message with the byte index where the valid part
// ends.
std::optional<std::string> utf8_error(std::string_view s) {
  if (base::utf8::is_valid(s)) return std::nullopt;
  std::size_t i = base::utf8::valid_prefix(s);
  auto d = base::utf8::decode(s, i);
  // The index is inside the text here, because a text whose valid prefix covered all of it would
  // have passed the first check. C2 to F4 are the bytes that can start a multi-byte sequence, so a
  // stray 80 at the very end still counts as invalid.
  auto lead = static_cast<unsigned char>(s[i]);
  // A sequence cut short by the end of the text is incomplete rather than invalid.
  if (lead >= 0xC2 && lead <= 0xF4 && i + d.length >= s.size()) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  }
  return "invalid utf-8 sequence of " + std::to_string(d.length) + " bytes from index " +
         std::to_string(i);
}

namespace {

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    // SQLite has five storage classes, so what remains here is the blob.
    default: return "Blob";
  }
}

// Reads the columns of one row with the mappers' kinds and error texts.
class RowReader {
 public:
  // Keeps only a reference, so the reader must not outlive the statement, and it reads whichever
  // row the statement is on.
  explicit RowReader(const Statement& st) : st_(st) {}

  std::string type_error(int i) const { return column_type_error(st_, i); }

  // Text. NULL reads as the empty text: older databases hold NULL in columns that the
  // records carry as text (a migrated abstract_text, for one), and one such row must not
  // make a whole list unreadable.
  Result<std::string> text(int i) const {
    int t = st_.column_type(i);
    if (t == SQLITE_NULL) return std::string();
    // The class is checked before the value is fetched, because SQLite would otherwise convert a
    // number or blob to text without complaint.
    if (t != SQLITE_TEXT) return std::unexpected(type_error(i));
    return checked_text(i);
  }

  // Keeps NULL apart from the empty text, unlike text().
  Result<OptText> opt_text(int i) const {
    int t = st_.column_type(i);
    if (t == SQLITE_NULL) return OptText();
    if (t != SQLITE_TEXT) return std::unexpected(type_error(i));
    auto s = checked_text(i);
    if (!s) return std::unexpected(s.error());
    return OptText(std::move(*s));
  }

  // Strict: NULL, a real such as 3.0 and numeric text are all errors.
  Result<std::int64_t> integer(int i) const {
    if (st_.column_type(i) != SQLITE_INTEGER) return std::unexpected(type_error(i));
    return st_.column_int(i);
  }

  Result<bool> flag(int i) const {
    auto v = integer(i);
    if (!v) return std::unexpected(v.error());
    // Any number other than 0 counts as true, not just 1.
    return *v != 0;
  }

  // NULL or text that does not read as the whole list gives an empty list.
  template <class Parse>
  auto json_list(int i, Parse parse) const
      -> Result<std::remove_cvref_t<decltype(parse(std::string_view()).value())>> {
    using List = std::remove_cvref_t<decltype(parse(std::string_view()).value())>;
    auto raw = opt_text(i);
    // Only the content of the text is treated leniently. A wrong storage class or broken UTF-8
    // still fails the row.
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return List{};
    auto parsed = parse(**raw);
    if (!parsed) return List{};
    return std::move(*parsed);
  }

 private:
  Result<std::string> checked_text(int i) const {
    std::string s = st_.column_text(i);
    // SQLite stores text without checking its encoding, so the bytes are verified here before they
    // reach a record.
    if (auto bad = utf8_error(s)) {
      return std::unexpected("Conversion error from type Text at index: " + std::to_string(i) +
                             ", " + *bad);
    }
    return s;
  }

  const Statement& st_;
};

}  // namespace

// A NULL at index 3 in a column called year gives "Invalid column type Null at index: 3, name:
// year".
std::string column_type_error(const Statement& st, int i) {
  return std::string("Invalid column type ") + storage_class(st.column_type(i)) + " at index: " +
         std::to_string(i) + ", name: " + st.column_name(i);
}

namespace {

// Evaluates the expression once, then either returns its error from the enclosing function or
// moves the value into the target. It therefore only fits functions that return a Result with the
// same error type. The do/while makes it a single statement.
#define TRY_ASSIGN(lhs, expr)                              \
  do {                                                     \
    auto _v = (expr);                                      \
    if (!_v) return std::unexpected(std::move(_v.error())); \
    lhs = std::move(*_v);                                  \
  } while (0)

// This and parse_hits give json_list a callable that takes just the text.
Result<std::vector<std::string>> parse_text_list(std::string_view s) {
  return text_list_from_json_text(s);
}
Result<std::vector<DesktopLocalRagHitRecord>> parse_hits(std::string_view s) {
  return rag_hit_list_from_json_text(s);
}

}  // namespace

// The positions 0 to 15 are those of the SELECT list, so inserting a column in the middle shifts
// every later number here.
Result<DesktopLocalBookRecord> map_book_row(const Statement& st) {
  RowReader r(st);
  DesktopLocalBookRecord b;
  TRY_ASSIGN(b.id, r.text(0));
  TRY_ASSIGN(b.title, r.text(1));
  TRY_ASSIGN(b.authorString, r.opt_text(2));
  TRY_ASSIGN(b.isbn, r.opt_text(3));
  TRY_ASSIGN(b.coverImageUrl, r.opt_text(4));
  TRY_ASSIGN(b.sourceUrl, r.text(5));
  TRY_ASSIGN(b.latestIngestId, r.opt_text(6));
  TRY_ASSIGN(b.remoteEntityType, r.opt_text(7));
  TRY_ASSIGN(b.remoteEntityId, r.opt_text(8));
  TRY_ASSIGN(b.remoteStatus, r.opt_text(9));
  TRY_ASSIGN(b.remoteMessage, r.opt_text(10));
  TRY_ASSIGN(b.remoteUpdatedAt, r.opt_text(11));
  TRY_ASSIGN(b.createdAt, r.text(12));
  TRY_ASSIGN(b.updatedAt, r.text(13));
  TRY_ASSIGN(b.syncStatus, r.text(14));
  TRY_ASSIGN(b.versionHash, r.text(15));
  return b;
}

Result<DesktopLocalPaperRecord> map_paper_row(const Statement& st) {
  RowReader r(st);
  DesktopLocalPaperRecord p;
  // The JSON column is read ahead of the id. The order matters only when several columns are bad,
  // as the first one read decides the error: with both 0 and 1 of a wrong type, index 1 is
  // reported.
  TRY_ASSIGN(p.authors, r.json_list(1, parse_text_list));
  TRY_ASSIGN(p.id, r.text(0));
  TRY_ASSIGN(p.title, r.text(2));
  // The year is required. A NULL here fails the row, whereas a NULL title would read as empty
  // text.
  TRY_ASSIGN(p.year, r.integer(3));
  TRY_ASSIGN(p.arxivId, r.opt_text(4));
  TRY_ASSIGN(p.doi, r.opt_text(5));
  TRY_ASSIGN(p.sourceUrl, r.text(6));
  TRY_ASSIGN(p.pdfUrl, r.opt_text(7));
  TRY_ASSIGN(p.abstractText, r.text(8));
  TRY_ASSIGN(p.latestIngestId, r.opt_text(9));
  TRY_ASSIGN(p.remoteEntityType, r.opt_text(10));
  TRY_ASSIGN(p.remoteEntityId, r.opt_text(11));
  TRY_ASSIGN(p.remoteStatus, r.opt_text(12));
  TRY_ASSIGN(p.remoteMessage, r.opt_text(13));
  TRY_ASSIGN(p.remoteUpdatedAt, r.opt_text(14));
  TRY_ASSIGN(p.createdAt, r.text(15));
  TRY_ASSIGN(p.updatedAt, r.text(16));
  TRY_ASSIGN(p.syncStatus, r.text(17));
  TRY_ASSIGN(p.versionHash, r.text(18));
  return p;
}

Result<DesktopLocalArticleRecord> map_article_row(const Statement& st) {
  RowReader r(st);
  DesktopLocalArticleRecord a;
  // Column 9 is taken out of turn, which is why the numbers below go from 8 to 10.
  TRY_ASSIGN(a.imageKeys, r.json_list(9, parse_text_list));
  TRY_ASSIGN(a.id, r.text(0));
  TRY_ASSIGN(a.title, r.text(1));
  TRY_ASSIGN(a.authorString, r.opt_text(2));
  TRY_ASSIGN(a.sourceUrl, r.text(3));
  TRY_ASSIGN(a.canonicalUrl, r.opt_text(4));
  TRY_ASSIGN(a.siteName, r.opt_text(5));
  TRY_ASSIGN(a.publishedAt, r.opt_text(6));
  TRY_ASSIGN(a.summary, r.text(7));
  TRY_ASSIGN(a.markdownKey, r.opt_text(8));
  TRY_ASSIGN(a.coverImageUrl, r.opt_text(10));
  TRY_ASSIGN(a.latestIngestId, r.opt_text(11));
  TRY_ASSIGN(a.remoteEntityType, r.opt_text(12));
  TRY_ASSIGN(a.remoteEntityId, r.opt_text(13));
  TRY_ASSIGN(a.remoteStatus, r.opt_text(14));
  TRY_ASSIGN(a.remoteMessage, r.opt_text(15));
  TRY_ASSIGN(a.remoteUpdatedAt, r.opt_text(16));
  TRY_ASSIGN(a.createdAt, r.text(17));
  TRY_ASSIGN(a.updatedAt, r.text(18));
  TRY_ASSIGN(a.syncStatus, r.text(19));
  TRY_ASSIGN(a.versionHash, r.text(20));
  return a;
}

Result<DesktopLocalFlashcardRecord> map_flashcard_row(const Statement& st) {
  RowReader r(st);
  DesktopLocalFlashcardRecord f;
  TRY_ASSIGN(f.id, r.text(0));
  TRY_ASSIGN(f.front, r.text(1));
  TRY_ASSIGN(f.back, r.text(2));
  TRY_ASSIGN(f.source, r.text(3));
  TRY_ASSIGN(f.sourceType, r.opt_text(4));
  TRY_ASSIGN(f.sourceId, r.opt_text(5));
  TRY_ASSIGN(f.level, r.integer(6));
  TRY_ASSIGN(f.daysUntilReview, r.integer(7));
  TRY_ASSIGN(f.reviewCount, r.integer(8));
  TRY_ASSIGN(f.lastReviewedAt, r.opt_text(9));
  // Ease, rep and interval never fail the row. Ease accepts both numeric classes, so a stored
  // integer 2 reads as 2.0, while NULL, text or a blob gives 2.5.
  int et = st.column_type(10);
  f.ease = et == SQLITE_INTEGER ? static_cast<double>(st.column_int(10))
           : et == SQLITE_FLOAT ? st.column_double(10)
                                : 2.5;
  // Anything but an integer counts as 0, unlike level, daysUntilReview and reviewCount above,
  // where it is an error.
  f.rep = st.column_type(11) == SQLITE_INTEGER ? st.column_int(11) : 0;
  f.interval = st.column_type(12) == SQLITE_INTEGER ? st.column_int(12) : 0;
  TRY_ASSIGN(f.createdAt, r.text(13));
  TRY_ASSIGN(f.updatedAt, r.text(14));
  return f;
}

Result<DesktopViewpointRecord> map_viewpoint_row(const Statement& st) {
  RowReader r(st);
  DesktopViewpointRecord v;
  // Citations that do not parse become an empty list, so damaged JSON costs the citations but not
  // the viewpoint.
  TRY_ASSIGN(v.citations, r.json_list(4, parse_hits));
  TRY_ASSIGN(v.id, r.text(0));
  TRY_ASSIGN(v.content, r.text(1));
  TRY_ASSIGN(v.sourceType, r.opt_text(2));
  TRY_ASSIGN(v.sourceId, r.opt_text(3));
  // Reads the 0 or 1 that bind_viewpoint wrote. A NULL flag is an error, not false.
  TRY_ASSIGN(v.isPrivate, r.flag(5));
  TRY_ASSIGN(v.createdAt, r.text(6));
  TRY_ASSIGN(v.updatedAt, r.text(7));
  TRY_ASSIGN(v.syncStatus, r.text(8));
  TRY_ASSIGN(v.versionHash, r.text(9));
  return v;
}

// Mirrors the bindings of upsert_annotation, each index being one lower than the parameter number
// there.
Result<DesktopLocalAnnotationRecord> map_annotation_row(const Statement& st) {
  RowReader r(st);
  DesktopLocalAnnotationRecord a;
  TRY_ASSIGN(a.citations, r.json_list(8, parse_hits));
  TRY_ASSIGN(a.id, r.text(0));
  TRY_ASSIGN(a.targetType, r.text(1));
  TRY_ASSIGN(a.targetId, r.text(2));
  TRY_ASSIGN(a.blockId, r.text(3));
  TRY_ASSIGN(a.selectedText, r.text(4));
  TRY_ASSIGN(a.note, r.text(5));
  TRY_ASSIGN(a.sourceType, r.opt_text(6));
  TRY_ASSIGN(a.sourceId, r.opt_text(7));
  TRY_ASSIGN(a.type, r.text(9));
  TRY_ASSIGN(a.isPaid, r.flag(10));
  TRY_ASSIGN(a.price, r.integer(11));
  TRY_ASSIGN(a.isUnlocked, r.flag(12));
  TRY_ASSIGN(a.author, r.text(13));
  TRY_ASSIGN(a.createdAt, r.text(14));
  TRY_ASSIGN(a.updatedAt, r.text(15));
  TRY_ASSIGN(a.syncStatus, r.text(16));
  TRY_ASSIGN(a.versionHash, r.text(17));
  // The colour never fails a row: anything but readable text is no colour.
  auto colour = r.opt_text(18);
  // NULL arrives as a successful read of an empty optional and a wrong type or bad UTF-8 as an
  // error, and both end as no colour.
  a.highlightColor = colour ? *colour : OptText();
  return a;
}

// Page details may be missing and stay distinguishable from empty text. The ids, times, sync
// status and version hash read NULL as empty text.
Result<DesktopExtensionClipRecord> map_clip_row(const Statement& st) {
  RowReader r(st);
  DesktopExtensionClipRecord c;
  TRY_ASSIGN(c.id, r.text(0));
  TRY_ASSIGN(c.extensionId, r.text(1));
  TRY_ASSIGN(c.url, r.opt_text(2));
  TRY_ASSIGN(c.pageTitle, r.opt_text(3));
  TRY_ASSIGN(c.selectedText, r.opt_text(4));
  TRY_ASSIGN(c.note, r.opt_text(5));
  TRY_ASSIGN(c.htmlBase64, r.opt_text(6));
  TRY_ASSIGN(c.source, r.opt_text(7));
  TRY_ASSIGN(c.createdAt, r.text(8));
  TRY_ASSIGN(c.updatedAt, r.text(9));
  TRY_ASSIGN(c.syncStatus, r.text(10));
  TRY_ASSIGN(c.versionHash, r.text(11));
  return c;
}

}  // namespace zelto::store
