// MediaWiki exports and wikitext files, gzip-compressed or not: each page's chosen revision is
// tokenized under a shared work budget, rendered to HTML and read by the HTML reader; the page
// documents are joined into one.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/mediawiki/render.h"
#include "vellith/backend/registry.h"

namespace vellith::mediawiki {

struct MediaWikiOptions {
  std::uint64_t max_total_bytes = 536'870'912;
  std::uint64_t max_file_bytes = 16'777'216;
  std::uint64_t max_page_chars = 4'194'304;
  std::uint64_t max_total_tokenizer_work = 96ull * 536'870'912;
  std::uint64_t max_inline_reference_bytes = 16'777'216;
  ReferenceMode reference_mode = ReferenceMode::off;
  bool keep_bold = true;
  bool keep_italic = true;
  // Only the item tree is read (the document JSON, say): the pages' flat block lists are left
  // out unless one page comes out without a tree, which makes the whole document flat.
  bool tree_only = false;
  bool source_blocks = true;  // the pages' trees get their source blocks
};

struct WikiPage {
  std::string title;
  std::string wikitext;
  std::optional<std::string> link_base;
};

// The pages of an export with their chosen revisions, in document order.
std::expected<std::vector<WikiPage>, std::string> read_export(std::string_view text, std::uint64_t max_page_chars);

// Whether the start of the input (at most 8,192 bytes) is a MediaWiki XML export.
bool sniff_export(std::string_view bytes);
bool is_tar_header(std::string_view bytes);
// A name as messages show it: 'name', or "name" when it holds an apostrophe and no double quote.
std::string quote_name(std::string_view text);

// One page's document. `valid_utf8`: the wikitext and title are known to be valid UTF-8 (decoded
// text, or an XML parser's), so the rendered page need not be checked for it again.
std::expected<VellithDocument, std::string> render_wiki_page(const MediaWikiOptions& options, std::string_view wikitext,
                                                             std::string_view title,
                                                             const std::optional<std::string>& link_base,
                                                             std::string_view display_name, Budget& work_budget,
                                                             Budget& reference_budget, bool valid_utf8 = false);

std::expected<VellithDocument, std::string> mediawiki_convert(const MediaWikiOptions& options,
                                                              const ConvertSource& source);

MediaWikiOptions options_from(const ConvertOptions& options);

}  // namespace vellith::mediawiki

namespace vellith {

ReaderOutcome route_mediawiki(ReaderContext& c);

}  // namespace vellith
