// Anchor ids of Word bookmarks and headings, shared by the Word readers (DOCX and the binary
// format): internal hyperlinks name a bookmark, the converted document names an anchor.
#pragma once
#include <string>
#include <string_view>

namespace vellith::docx {

// Letters and digits of any script, "-", "." and "_" are kept as they are; every other
// character becomes "-". Invalid UTF-8 bytes count as other characters.
std::string anchor_slug(std::string_view name);

// Appends the characters of a text that a heading anchor keeps: letters and digits lowered,
// white space, "-", "." and "_" as they are; everything else is dropped.
void anchor_slug_chars(std::string_view text, std::string& out);

// The anchor of a heading's text: letters and digits lowered, white space, "-", "." and "_"
// kept, everything else dropped; the words joined with "-", whatever stands before the first
// letter dropped, and "section" when nothing is left.
std::string heading_anchor_slug(std::string_view text);

}  // namespace vellith::docx
