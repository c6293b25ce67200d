// Reference resolution inside an MHTML archive (its path normalisation serves the EPUB reader too): "thismessage:/"
// bases, file URLs and drive paths, and ordinary URLs, so that a page's image references meet the parts' locations.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vellith::mhtml {

std::optional<std::string> url_scheme(std::string_view text);
std::optional<std::string> local_path_of_location(std::string_view text);
std::string dir_of_path(std::string_view path);
std::string join_path(std::string_view dir, std::string_view reference);
std::string normalize_path(std::string_view path);
std::string resolve_reference(std::string_view base, std::string_view reference);
// The page's base URL from its part's Content-Location.
std::string base_of_location(const std::optional<std::string>& location);

}  // namespace vellith::mhtml
