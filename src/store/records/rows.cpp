/*
 * Turns one table of field descriptors per record kind into that kind's SQL text, parameter binds
 * and row reading. The link between them is a field's `pos`: sorting by it gives the column list,
 * a value is read from result column `pos` and bound to parameter `pos` + 1. CREATE TABLE and the
 * migrations sort by `create_pos()` instead, which may differ. Sorted lists and the query strings
 * are built once per kind, in function-local statics, and then shared by reference.
 */
#include "store/records/rows.h"

#include <sqlite3.h>

#include <algorithm>

#include "store/detail/try.h"
#include "store/mappers.h"
#include "store/records/fields.h"
#include "store/records/forms.h"

namespace zelto::store {
namespace {

using records::ColumnRead;
using records::Field;
using records::FieldKind;
using records::Form;

template <class R>
using FieldRef = const Field<R>*;

// The stored fields, ordered by `key` (query position or CREATE TABLE position).
template <class R, class Key>
std::vector<FieldRef<R>> stored_fields(Key key) {
  std::vector<FieldRef<R>> out;
  // Taken by reference, since the address kept below must be that of the table's own element and
  // not of a loop copy.
  for (const auto& f : Form<R>::fields) {
    if (f.stored()) out.push_back(&f);
  }
  // std::sort is not stable, so two fields with equal keys would land in an unspecified order;
  // keys must differ within a kind.
  std::sort(out.begin(), out.end(), [&](FieldRef<R> a, FieldRef<R> b) { return key(*a) < key(*b); });
  return out;
}

template <class R>
const std::vector<FieldRef<R>>& by_position() {
  static const auto fields = stored_fields<R>([](const Field<R>& f) { return f.pos; });
  return fields;
}

// The mapper's reading order: the JSON list columns first, then the others by position, so
// that of several bad columns the error names the first one read.
template <class R>
const std::vector<FieldRef<R>>& reading_order() {
  static const auto fields = [] {
    // A copy, as reordering the shared by_position() list would break the column text and the
    // binds.
    auto all = by_position<R>();
    // Stable, so both groups keep position order: Text 0, Text 1, TextList 2, I64 3 are read as 2,
    // 0, 1, 3.
    std::stable_partition(all.begin(), all.end(),
                          [](FieldRef<R> f) { return f->kind == FieldKind::TextList || f->kind == FieldKind::Hits; });
    return all;
  }();
  return fields;
}

// Reads the columns of one row with the mappers' kinds and error texts.
class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}

  // Text. NULL reads as the empty text: older databases hold NULL in columns that the
  // records carry as text (a migrated abstract_text, for one), and one such row must not
  // make a whole list unreadable.
  Result<std::string> text(int i) const {
    int t = st_.column_type(i);
    if (t == SQLITE_NULL) return std::string();
    if (t != SQLITE_TEXT) return std::unexpected(column_type_error(st_, i));
    return checked_text(i);
  }

  // Keeps NULL and empty text apart: nullopt for the first, an optional holding "" for the second.
  Result<OptText> opt_text(int i) const {
    int t = st_.column_type(i);
    if (t == SQLITE_NULL) return OptText();
    if (t != SQLITE_TEXT) return std::unexpected(column_type_error(st_, i));
    auto s = checked_text(i);
    if (!s) return std::unexpected(s.error());
    return OptText(std::move(*s));
  }

  // NULL fails here, unlike in text(), and so does a FLOAT such as 3.0; read_field decides whether
  // that failure counts.
  Result<std::int64_t> integer(int i) const {
    if (st_.column_type(i) != SQLITE_INTEGER) return std::unexpected(column_type_error(st_, i));
    return st_.column_int(i);
  }

  // Has no error path: an INTEGER 2 widens to 2.0, and NULL, text or a blob gives nullopt for the
  // caller to replace.
  std::optional<double> number(int i) const {
    int t = st_.column_type(i);
    if (t == SQLITE_INTEGER) return static_cast<double>(st_.column_int(i));
    if (t == SQLITE_FLOAT) return st_.column_double(i);
    return std::nullopt;
  }

  // NULL, or text that does not read as the whole list, gives an empty list.
  template <class List, class Parse>
  Result<List> json_list(int i, Parse parse) const {
    // Two layers: the Result carries a wrong column type or bad UTF-8, which still fails the read,
    // and the optional inside it carries NULL.
    auto raw = opt_text(i);
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return List{};
    auto parsed = parse(**raw);
    if (!parsed) return List{};
    return std::move(*parsed);
  }

 private:
  Result<std::string> checked_text(int i) const {
    std::string s = st_.column_text(i);
    if (auto bad = utf8_error(s)) {
      return std::unexpected("Conversion error from type Text at index: " + std::to_string(i) + ", " + *bad);
    }
    return s;
  }

  // Not owned: the statement must outlive the reader and stand on a row while it reads.
  const Statement& st_;
};

template <class Slot, class Value>
Status assign(Slot& slot, Value value) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

template <class R>
Status read_field(const RowReader& r, const Field<R>& f, R& out) {
  // The member initialisers in types.h serve as fallback values, so changing one also changes what
  // an unreadable column reads as.
  static const R defaults{};
  const int i = f.pos;
  switch (f.kind) {
    case FieldKind::Text: return assign(out.*f.text, r.text(i));
    case FieldKind::OptText: {
      auto v = r.opt_text(i);
      // A wrong type or bad UTF-8 in such a column costs just this value, not the row.
      if (!v && f.read == ColumnRead::NeverFails) {
        out.*f.opt = std::nullopt;
        return {};
      }
      return assign(out.*f.opt, std::move(v));
    }
    case FieldKind::TextList:
      return assign(out.*f.list, r.json_list<std::vector<std::string>>(i, text_list_from_json_text));
    case FieldKind::Hits:
      return assign(out.*f.hits, r.json_list<std::vector<DesktopLocalRagHitRecord>>(
                                     i, [](std::string_view s) { return rag_hit_list_from_json_text(s); }));
    case FieldKind::I64: {
      auto v = r.integer(i);
      if (!v && f.read == ColumnRead::Fallback) {
        out.*f.i64 = defaults.*f.i64;
        return {};
      }
      return assign(out.*f.i64, std::move(v));
    }
    case FieldKind::F64: out.*f.f64 = r.number(i).value_or(defaults.*f.f64); return {};
    case FieldKind::Bool: {
      auto v = r.integer(i);
      if (!v) return std::unexpected(v.error());
      // Any nonzero integer is true, so a stored 2 reads as true and bind_field writes it back as
      // 1.
      out.*f.flag = *v != 0;
      return {};
    }
  }
  return {};
}

template <class R>
Status bind_field(Statement& st, const Field<R>& f, const R& r) {
  // SQLite counts columns from 0 but parameters from 1: the field at `pos` 0 is bound to ?1.
  const int i = f.pos + 1;
  switch (f.kind) {
    case FieldKind::Text: return st.bind(i, r.*f.text);
    case FieldKind::OptText: return st.bind(i, r.*f.opt);
    case FieldKind::TextList: {
      std::string json;
      text_list_to_json(r.*f.list, json);
      return st.bind(i, json);
    }
    case FieldKind::Hits: {
      std::string json;
      rag_hit_list_to_json(r.*f.hits, json);
      return st.bind(i, json);
    }
    case FieldKind::I64: return st.bind(i, r.*f.i64);
    case FieldKind::F64: return st.bind(i, r.*f.f64);
    // An explicit int64_t, so that the flag goes in as the INTEGER that RowReader::integer
    // requires on the way back.
    case FieldKind::Bool: return st.bind(i, std::int64_t{r.*f.flag ? 1 : 0});
  }
  return {};
}

// Numbers run from 1 to the count of stored fields, so they meet bind_field's `pos` + 1 only when
// positions run from 0 without gaps: with 0, 1, 3 the text ends at ?3 while a bind asks for ?4.
template <class R>
std::string placeholders() {
  std::string s;
  for (std::size_t i = 1; i <= by_position<R>().size(); ++i) {
    if (i > 1) s += ", ";
    s += "?" + std::to_string(i);
  }
  return s;
}

}  // namespace

template <class R>
std::string_view record_table() {
  return Form<R>::table;
}

template <class R>
const std::string& record_columns() {
  static const std::string list = [] {
    std::string s;
    for (auto f : by_position<R>()) {
      if (!s.empty()) s += ", ";
      s += f->column;
    }
    return s;
  }();
  return list;
}

template <class R>
Result<R> map_row(const Statement& row) {
  RowReader reader(row);
  R out{};
  for (auto f : reading_order<R>()) ZELTO_STORE_TRY(read_field(reader, *f, out));
  return out;
}

template <class R>
Status bind_record(Statement& st, const R& record) {
  for (auto f : by_position<R>()) ZELTO_STORE_TRY(bind_field(st, *f, record));
  return {};
}

// Only an exact "INSERT" picks the plain form; any other `verb`, "insert" included, gives INSERT
// OR REPLACE.
template <class R>
const std::string& insert_sql(std::string_view verb) {
  static const std::string tail =
      " INTO " + std::string(Form<R>::table) + " (" + record_columns<R>() + ") VALUES (" + placeholders<R>() + ")";
  static const std::string insert = "INSERT" + tail;
  static const std::string replace = "INSERT OR REPLACE" + tail;
  return verb == "INSERT" ? insert : replace;
}

// ON CONFLICT(id) needs id to be a primary key or uniquely indexed. `excluded` is the row that
// could not be inserted: id, title, note end in "title = excluded.title, note = excluded.note".
// INSERT OR REPLACE deletes the old row, while this updates it in place.
template <class R>
const std::string& upsert_sql() {
  static const std::string sql = [] {
    std::string s = insert_sql<R>() + " ON CONFLICT(id) DO UPDATE SET ";
    bool first = true;
    for (auto f : by_position<R>()) {
      if (f->column == "id") continue;
      if (!first) s += ", ";
      first = false;
      s += std::string(f->column) + " = excluded." + std::string(f->column);
    }
    return s;
  }();
  return sql;
}

template <class R>
std::string create_table_sql() {
  std::string s = "CREATE TABLE IF NOT EXISTS " + std::string(Form<R>::table) + " (\n";
  bool first = true;
  for (auto f : stored_fields<R>([](const Field<R>& x) { return x.create_pos(); })) {
    // Missing from a fresh table too, although record_columns() names it, so queries on the kind
    // work only after the column migrations have run.
    if (f->added == records::Added::OnlyMigrated) continue;
    if (!first) s += ",\n";
    first = false;
    s += "  " + std::string(f->column) + " " + std::string(f->declaration);
  }
  return s + "\n)";
}

template <class R>
void append_column_migrations(std::vector<ColumnMigration>& out, bool only_migrated) {
  auto wanted = only_migrated ? records::Added::OnlyMigrated : records::Added::AlsoMigrated;
  for (auto f : stored_fields<R>([](const Field<R>& x) { return x.create_pos(); })) {
    if (f->added == wanted) out.push_back({Form<R>::table, f->column, f->declaration});
  }
}

// Other units see just the declarations, so a new kind needs its own line below or its calls fail
// to link.
#define ZELTO_STORE_ROWS(R)                                    \
  template std::string_view record_table<R>();                 \
  template const std::string& record_columns<R>();             \
  template Result<R> map_row<R>(const Statement&);             \
  template Status bind_record<R>(Statement&, const R&);        \
  template const std::string& insert_sql<R>(std::string_view); \
  template const std::string& upsert_sql<R>();                 \
  template std::string create_table_sql<R>();                  \
  template void append_column_migrations<R>(std::vector<ColumnMigration>&, bool);

ZELTO_STORE_ROWS(DesktopLocalPaperRecord)
ZELTO_STORE_ROWS(DesktopLocalBookRecord)
ZELTO_STORE_ROWS(DesktopLocalArticleRecord)
ZELTO_STORE_ROWS(DesktopLocalAnnotationRecord)
ZELTO_STORE_ROWS(DesktopViewpointRecord)
ZELTO_STORE_ROWS(DesktopLocalFlashcardRecord)
ZELTO_STORE_ROWS(DesktopExtensionClipRecord)
#undef ZELTO_STORE_ROWS

}  // namespace zelto::store
