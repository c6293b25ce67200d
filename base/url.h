// Pieces of URLs and request targets: percent coding, path/query split, query parameters.
//
// Contract: decoding never guesses: a "%" not followed by two hex digits makes the result absent.
// Decoded bytes are returned as they are (they may be any bytes, "/" and NUL included), so a
// caller that maps them to files must still check them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::url {

// "%41" -> "A". With plus_as_space, "+" becomes " " (form and query encoding).
std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space = false);
// The forgiving form for links and data URIs: a "%" not followed by two hex digits stays as it is.
std::string percent_decode_lenient(std::string_view s);
// Encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) and outside `keep`
// as %XX with upper-case hex.
std::string percent_encode(std::string_view s, std::string_view keep = {});

struct Target {
  std::string_view path;   // before "?" (and before "#")
  std::string_view query;  // after "?", without it; empty when there is none
};
Target split_target(std::string_view target);

// "a=1&b=x%20y&c" -> {"a","1"}, {"b","x y"}, {"c",""}; absent when an escape is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view query);

}  // namespace base::url
