// The content type of one package part, from the text of [Content_Types].xml: its Override
// when one names the part, else the Default of its extension.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

std::optional<std::string> parse_content_types(std::string_view xml, std::string_view part_name);

}  // namespace vellith
