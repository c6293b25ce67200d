/*
 * Reads columns of the current SQLite row by name. Each getter finds the position with index,
 * checks the stored type and only then fetches the value, because SQLite's own getters would
 * silently convert a mismatch.
 */
#include "workspace/rows.h"

#include <sqlite3.h>

#include "store/mappers.h"

namespace zelto::workspace {

// Scans the columns on each call; the match is exact in case, and the first of two equal names
// wins.
Result<int> NamedRow::index(std::string_view column) const {
  int n = sqlite3_column_count(st_.raw());
  for (int i = 0; i < n; ++i)
    if (st_.column_name(i) == column) return i;
  return std::unexpected("Invalid column name: " + std::string(column));
}

Result<std::string> NamedRow::text(std::string_view column) const {
  auto i = index(column);
  if (!i) return std::unexpected(i.error());
  if (st_.column_type(*i) != SQLITE_TEXT) return std::unexpected(store::column_type_error(st_, *i));
  return st_.column_text(*i);
}

Result<std::optional<std::string>> NamedRow::opt_text(std::string_view column) const {
  auto i = index(column);
  if (!i) return std::unexpected(i.error());
  int t = st_.column_type(*i);
  // NULL is the one other type accepted, and it stays distinct from an empty text.
  if (t == SQLITE_NULL) return std::optional<std::string>();
  if (t != SQLITE_TEXT) return std::unexpected(store::column_type_error(st_, *i));
  return std::optional<std::string>(st_.column_text(*i));
}

Result<std::int64_t> NamedRow::integer(std::string_view column) const {
  auto i = index(column);
  if (!i) return std::unexpected(i.error());
  if (st_.column_type(*i) != SQLITE_INTEGER) return std::unexpected(store::column_type_error(st_, *i));
  return st_.column_int(*i);
}

Result<double> NamedRow::real(std::string_view column) const {
  auto i = index(column);
  if (!i) return std::unexpected(i.error());
  int t = st_.column_type(*i);
  // Integers are accepted too, since SQLite may hold a whole number such as 3 as an integer.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(store::column_type_error(st_, *i));
  return st_.column_double(*i);
}

}  // namespace zelto::workspace
