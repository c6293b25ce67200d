// The wikitext renderer: tokens nested into a tree, then one intermediate HTML body per page in
// the small vocabulary the HTML reader reads (headings, paragraphs, lists, tables, figures,
// code, math spans, references).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/mediawiki/tokenizer.h"

namespace vellith::mediawiki {

enum class ReferenceMode : std::uint8_t { off = 0, inline_text = 1, numbered = 2 };

struct WikiNode {
  Tok kind = Tok::Text;
  std::string text;  // a Text leaf's text, an EntityHexMark's marker, a tag's wiki markup
  std::uint8_t level = 0;
  bool has_markup = false;
  bool branch = false;
  std::uint64_t node_id = 0;
  std::vector<WikiNode> children;
};

// The tree of one page, or "Unclosed wikitext syntax after tokenization.".
std::expected<std::vector<WikiNode>, std::string> build_wiki_tree(std::vector<Token> tokens);

struct RenderSettings {
  std::optional<std::string> link_base;
  ReferenceMode reference_mode = ReferenceMode::off;
  bool keep_bold = true;
  bool keep_italic = true;
};

// The page's HTML body; the only failure is the inline-reference budget running out.
std::expected<std::string, std::string> render_page_body(const std::vector<WikiNode>& tree,
                                                         const RenderSettings& settings, Budget& reference_budget);

// The body before its emphasis is balanced: `render_page_body` gives
// `balance_emphasis(html, keep_bold, keep_italic)` when `emphasis` is set, else `html` itself.
struct RenderedBody {
  std::string html;
  bool emphasis = false;
};
std::expected<RenderedBody, std::string> render_page_body_unbalanced(const std::vector<WikiNode>& tree,
                                                                     const RenderSettings& settings,
                                                                     Budget& reference_budget);

// Pieces shared with the export reader and the tests.
std::string resolve_url(std::string_view base, std::string_view reference);
std::string render_anchor(std::string_view href, std::string_view text, bool schemeless_allowed);
std::string percent_encode_path(std::string_view text);
std::string balance_emphasis(std::string_view body, bool keep_bold, bool keep_italic);

}  // namespace vellith::mediawiki
