/*
 * Words the error texts for column values that cannot be read: a wrong storage class, or text that
 * is not UTF-8. Both name the position, so the bad value can be found.
 */
#include "store/mappers.h"

#include <sqlite3.h>

#include "base/utf8.h"

namespace zelto::store {

std::optional<std::string> utf8_error(std::string_view s) {
  if (base::utf8::is_valid(s)) return std::nullopt;
  std::size_t i = base::utf8::valid_prefix(s);
  auto d = base::utf8::decode(s, i);
  // The text failed validation, so its valid prefix is shorter than the text and this index is in
  // range.
  auto lead = static_cast<unsigned char>(s[i]);
  // A sequence cut short by the end of the text is incomplete rather than invalid.
  if (lead >= 0xC2 && lead <= 0xF4 && i + d.length >= s.size()) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  }
  // For 'a', 'b', 0xFF the valid prefix is 2 and 0xFF cannot lead a sequence, so the message names
  // index 2.
  return "invalid utf-8 sequence of " + std::to_string(d.length) + " bytes from index " + std::to_string(i);
}

namespace {

const char* storage_class(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

}  // namespace

std::string column_type_error(const Statement& st, int i) {
  return std::string("Invalid column type ") + storage_class(st.column_type(i)) + " at index: " + std::to_string(i) +
         ", name: " + st.column_name(i);
}

}  // namespace zelto::store
