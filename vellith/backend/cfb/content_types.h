// The content type of one package part, from the text of [Content_Types].xml: its Override
// when one names the part, else the Default of its extension.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellith {

std::optional<std::string> parse_content_types(std::string_view xml, std::string_view part_name);

// The same read once for many parts (a deck asks for every picture of every slide): the first
// Override of each part name and the last Default of each extension (lower-cased), as far as the
// text reads.
struct ContentTypeTable {
  std::unordered_map<std::string, std::optional<std::string>> overrides;  // part name with its "/"
  std::unordered_map<std::string, std::optional<std::string>> defaults;   // lower-case extension
};
ContentTypeTable read_content_type_table(std::string_view xml);
std::optional<std::string> content_type_of(const ContentTypeTable& table, std::string_view part_name);

}  // namespace vellith
