// Plain text of the PDF and EPUB files of a workspace, for the full-text index and the blocks.
// Both take the bytes the indexer already read through the root, so no second open of the path
// can be pointed elsewhere; both give normalised text or an error text, which the indexer keeps
// in the index as the note of the file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelto::workspace {

// What the text is for: the full-text index takes it normalised (no blank lines); the blocks
// take it with one blank line between paragraphs, so a whole PDF or chapter is not one block.
enum class TextShape { Index, Paragraphs };

// Every page through our own PDF text layer, lines in reading order, pages one after another.
// "PDF error: " and the reason when the file cannot be opened or a page cannot be read.
// In Paragraphs shape a page break, or a gap between lines larger than the lines themselves,
// ends a paragraph.
std::expected<std::string, std::string> extract_pdf_text(const std::string& bytes, TextShape shape = TextShape::Index);

// Every entry whose name ends in .xhtml, .html or .htm (ASCII case ignored), in central-directory
// order, as plain text wrapped at 96 columns; chapters joined by one blank line. An entry that
// cannot be opened fails the whole book; one that is not UTF-8 or not readable markup is
// skipped. Entity declarations are refused, external entities never loaded.
std::expected<std::string, std::string> extract_epub_text(std::string_view bytes, TextShape shape = TextShape::Index);

// Lines trimmed, NULs made spaces, runs of blank lines made one, none at the ends.
std::string normalize_paragraph_text(std::string_view text);

// The plain rendering of one chapter's markup (exposed for tests): a blank line after each
// block element.
std::string html_to_text(std::string_view markup, std::size_t columns = 96);

}  // namespace zelto::workspace
