// Reading a workspace row by column name, with the store's error texts: a missing column or a
// value of the wrong type fails the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/db.h"

namespace zelto::workspace {

using store::Result;

// Reads one column through `call` (a NamedRow read) into `field`; a failed read returns its
// error from the enclosing row mapper.
#define ZW_READ(field, call)                   \
  {                                            \
    auto v = call;                             \
    if (!v) return std::unexpected(v.error()); \
    field = std::move(*v);                     \
  }

class NamedRow {
 public:
  explicit NamedRow(const store::Statement& st) : st_(st) {}
  Result<std::string> text(std::string_view column) const;
  Result<std::optional<std::string>> opt_text(std::string_view column) const;
  Result<std::int64_t> integer(std::string_view column) const;
  Result<double> real(std::string_view column) const;

 private:
  Result<int> index(std::string_view column) const;
  const store::Statement& st_;
};

// Binds each value in order from index 1; stops at the first failure.
template <class... T>
store::Status bind_all(store::Statement& st, const T&... values) {
  int i = 0;
  store::Status s;
  ((s ? (s = st.bind(++i, values), void()) : void()), ...);
  return s;
}

// Prepares `sql`, binds `key` as ?1 (a workspace id, most often) and hands each row to `each`,
// which returns a store::Status; the first failure ends it.
template <class F>
store::Status for_each_row(store::Connection& db, std::string_view sql, const std::string& key, F&& each) {
  auto q = db.prepare(sql);
  if (!q) return std::unexpected(q.error());
  if (auto b = q->bind(1, key); !b) return b;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto r = each(static_cast<const store::Statement&>(*q)); !r) return r;
  }
}

}  // namespace zelto::workspace
