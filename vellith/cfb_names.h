#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith {

// Every directory entry name of a compound file (streams and storages); none when the bytes
// are not one.
std::optional<std::vector<std::string>> cfb_directory_names(std::string_view bytes);

}  // namespace vellith
