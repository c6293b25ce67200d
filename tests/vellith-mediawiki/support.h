// Helpers for the MediaWiki tests: token dumps, page bodies and conversions of small inputs.
#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "../support/dom_describe.h"
#include "vellith/backend/html_dom.h"
#include "vellith/backend/mediawiki/mediawiki.h"

namespace wtest {

inline std::string kind_name(vellith::mediawiki::Tok k) {
  // Indexed by the numeric value of the enumerator, so these thirty names must stay in the order
  // in which Tok declares its kinds. A kind inserted in the middle shifts every name after it.
  static constexpr const char* kNames[] = {
      "Text",           "TplStart",         "TplBar",          "TplEquals",         "TplEnd",        "ArgStart",
      "ArgBar",         "ArgEnd",           "LinkStart",       "LinkBar",           "LinkEnd",       "UrlStart",
      "UrlGap",         "UrlEnd",           "EntityStart",     "EntityHash",        "EntityHexMark", "EntityEnd",
      "HeadingOpenRun", "HeadingCloseRun",  "CommentOpenMark", "CommentCloseMark",  "TagOpenStart",  "TagAttrBegin",
      "TagAttrAssign",  "TagAttrQuoteMark", "TagCloseOpen",    "TagCloseSelfclose", "TagEndStart",   "TagEndClose"};
  return kNames[static_cast<int>(k)];
}

// Tokens as one line: texts in quotes, payloads in parentheses, kinds by name.
inline std::string dump(const std::vector<vellith::mediawiki::Token>& tokens) {
  using vellith::mediawiki::Tok;
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    if (t.kind == Tok::Text) {
      // The text goes in unescaped, so a text holding quotes prints them raw: "c"d comes out as
      // ""c"d". An empty text still shows as a pair of quotes.
      out += '"' + t.text + '"';
      continue;
    }
    out += kind_name(t.kind);
    if (t.kind == Tok::HeadingOpenRun) out += "(" + std::to_string(t.level) + ")";
    // The tag payload depends on has_markup: italic quotes print as TagOpenStart(''), while a tag
    // written as <br> prints the bare kind.
    if (t.kind == Tok::EntityHexMark || (t.kind == Tok::TagOpenStart && t.has_markup)) out += "(" + t.text + ")";
  }
  return out;
}

inline std::string tokens_of(std::string_view text) {
  auto r = vellith::mediawiki::wikitext_tokenize(text, 64, nullptr);
  if (auto* ok = std::get_if<vellith::mediawiki::TokenizeOk>(&r)) return dump(ok->tokens);
  // Both failures become marker strings, so a comparison with an expected dump shows them as a
  // plain mismatch instead of an exception.
  if (std::holds_alternative<vellith::mediawiki::WorkExceeded>(r)) return "<work exceeded>";
  return "<error: " + std::get<std::string>(r) + ">";
}

struct BodyOptions {
  vellith::mediawiki::ReferenceMode mode = vellith::mediawiki::ReferenceMode::off;
  std::optional<std::string> link_base;
  bool keep_bold = true, keep_italic = true;
  // 1 << 20 is 1,048,576. It becomes the limit of a fresh Budget in each call, so pages rendered
  // one after another share no count.
  std::uint64_t reference_limit = 1 << 20;
};

// The HTML body of one page, or "error: " and the message.
inline std::string body_of(std::string_view text, BodyOptions o = {}) {
  using namespace vellith::mediawiki;
  auto r = wikitext_tokenize(text, 64, nullptr);
  auto* ok = std::get_if<TokenizeOk>(&r);
  if (!ok) return "error: tokenizer";
  auto tree = build_wiki_tree(std::move(ok->tokens));
  if (!tree) return "error: " + tree.error();
  Budget refs{o.reference_limit, 0};
  // RenderSettings is filled by position, and its order differs from BodyOptions: the link base
  // comes before the mode.
  auto body = render_page_body(*tree, RenderSettings{o.link_base, o.mode, o.keep_bold, o.keep_italic}, refs);
  if (!body) return "error: " + body.error();
  return *body;
}

// The body of one page before its emphasis is balanced, or none when it cannot be rendered.
inline std::optional<vellith::mediawiki::RenderedBody> rendered_of(std::string_view text, BodyOptions o = {}) {
  using namespace vellith::mediawiki;
  auto r = wikitext_tokenize(text, 64, nullptr);
  auto* ok = std::get_if<TokenizeOk>(&r);
  if (!ok) return std::nullopt;
  auto tree = build_wiki_tree(std::move(ok->tokens));
  if (!tree) return std::nullopt;
  Budget refs{o.reference_limit, 0};
  // Follows the same steps as body_of but stops at the unbalanced body. Each failing stage gives
  // the same empty result, so use body_of when the message matters.
  auto body = render_page_body_unbalanced(*tree, RenderSettings{o.link_base, o.mode, o.keep_bold, o.keep_italic}, refs);
  if (!body) return std::nullopt;
  return std::move(*body);
}

using dom_test::describe_dom;

}  // namespace wtest
