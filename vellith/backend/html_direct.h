// The element tree of a page this program wrote, read without the HTML5 parser when the page keeps
// to plain nesting: every end tag closes the element open last, no tag triggers the parser's
// repair rules (implied ends, foster parenting, reopened formatting), and the text holds only the
// character references our writers use. The result equals `parse_html_dom` of the same text;
// anything outside that subset is declined and goes to the parser.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vellith/backend/html_dom.h"

namespace vellith::html {

// What a page may use beyond the plain subset (double-quoted attributes, no comments, void
// elements without a closing slash). Each is read as the parser reads it; a writer that never
// produces one keeps it off, so a page of its that holds one goes to the parser.
struct DirectSyntax {
  bool single_quotes = false;       // attribute values in '...'
  bool comments = false;            // <!--text-->, where the text holds no "--!"
  bool self_closing_voids = false;  // <br/>, <meta .../>: the slash on a void element
  bool known_valid_utf8 = false;    // the caller has checked the page is valid UTF-8
};

// The tree of a page of the form
//   ["<!DOCTYPE html>"] "<html>" ["<head>" head "</head>"] "<body>" body "</body>" "</html>"
// with whitespace allowed around the frame's tags and a head of `meta`, `title` and `style`
// elements, as the HTML parser would build it; none when the page needs the parser. Pages nested
// within `depth_limit` elements below the body only (the HTML reader's nesting limit), so the
// reader's own depth checks pass the same way on both paths.
std::optional<Dom> read_direct_dom(std::string_view html, std::uint64_t depth_limit, const DirectSyntax& syntax = {});

// Which emphasis a balanced reading keeps.
struct EmphasisBalance {
  bool keep_bold = true;
  bool keep_italic = true;
};

// The same reading for a writer that hands over its body in pieces instead of one page text: the
// tree of "<html><body>" + the pieces joined + "</body></html>", as `read_direct_dom` reads it,
// except that a tag (or comment) must lie whole in one piece. Once a piece is declined, so is
// the page.
class DirectBody {
 public:
  // `tag_hint`: about how many tags the body holds, for the tree's first allocation.
  DirectBody(std::uint64_t depth_limit, std::size_t tag_hint, const DirectSyntax& syntax = {});
  DirectBody(const DirectBody&) = delete;
  DirectBody& operator=(const DirectBody&) = delete;
  ~DirectBody();

  // Reads the next piece of body markup; false when the page needs the parser.
  bool read(std::string_view markup);
  // Reads body markup whose emphasis the writer left unbalanced, as the tree of the balanced
  // markup: each <b> or <i> tag (or its end tag) only counts that emphasis up or down, and every
  // run of text or reference is wrapped in the emphasis counted above zero (and kept), bold
  // outside italic. White space between tags stays outside emphasis that changes across it, and
  // emphasis never spans another tag: it is closed before each and opened again after.
  bool read_balanced(std::string_view markup, const EmphasisBalance& balance);
  // The tree, closing the body; none when a piece was declined or elements are left open.
  std::optional<Dom> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_;
};

}  // namespace vellith::html
