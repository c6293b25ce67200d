// Hyperlink targets as stored on a text run: an absolute URL's scheme, host and port checked,
// scheme and authority lower-cased, "/" put between an authority and a query or fragment;
// relative references left as they are. Nothing is percent-encoded, resolved or fetched.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellith {

// None for none, a blank text, a malformed absolute URL, or a scheme that runs code or carries
// inline content ("javascript:", "vbscript:", "data:"): such a link is never kept.
std::optional<std::string> normalize_href(std::optional<std::string_view> href);
// Whether normalize_href(href) gives a target, found without building it.
bool href_kept(std::string_view href);
bool authority_bracket_check(std::string_view authority);
std::optional<uint64_t> parse_ipv4_number(std::string_view part);

}  // namespace vellith
