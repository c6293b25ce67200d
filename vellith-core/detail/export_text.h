// Small text helpers the Markdown and HTML exporters share.
#pragma once
#include <string>
#include <string_view>

namespace vellith::detail {

// The file extension a picture of this media type is written with ("png" for anything unknown).
std::string_view picture_extension(std::string_view mimetype);

// The first character in upper case by the full Unicode mapping (which may lengthen it).
std::string upper_first(const std::string& s);

// Each line break as an HTML <br>, for texts inside one table cell or paragraph.
std::string newlines_to_br(std::string text);

}  // namespace vellith::detail
