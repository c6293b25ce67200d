/*
 * Codes and splits URL text byte by byte, with no check that decoded bytes form text. Target
 * splitting only cuts views, which live as long as the caller's buffer. Query parsing cuts at the
 * separators first and then runs each piece through the strict decoder, so one malformed escape
 * drops the whole list.
 */
#include "base/url.h"

#include "base/hex.h"

namespace base::url {

namespace {
constexpr int hex(char c) { return hex_value(c); }
}  // namespace

std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hex(s[i + 1]), l = hex(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_decode_lenient(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The bounds test must precede the digit reads. A failed escape emits only its "%", and the
    // next byte is examined afresh, so "%%41" gives "%A".
    if (t[i] == '%' && i + 2 < t.size() && hex(t[i + 1]) >= 0 && hex(t[i + 2]) >= 0) {
      out += static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

std::string percent_encode(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                      u == '.' || u == '_' || u == '~';
    // NUL is escaped even when keep contains it.
    if (unreserved || (u != 0 && keep.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      append_hex_byte(out, u, true);
    }
  }
  return out;
}

Target split_target(std::string_view target) {
  std::size_t hash = target.find('#');
  // The fragment goes first so that a "?" inside it starts no query: "/a#b?c" gives path "/a" and
  // an empty query.
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // start may equal the size, after a trailing "&" or for an empty query; that round sees an empty
  // part, adds nothing and ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      // Decoding after the split keeps escaped separators as data: "a=b%3Dc" gives {"a","b=c"}.
      // Without "=", eq is npos and the whole part becomes the key.
      auto k = percent_decode(part.substr(0, eq), true);
      auto v =
          eq == std::string_view::npos ? std::optional<std::string>("") : percent_decode(part.substr(eq + 1), true);
      if (!k || !v) return std::nullopt;
      out.emplace_back(std::move(*k), std::move(*v));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace base::url
