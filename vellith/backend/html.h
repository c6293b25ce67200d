// The HTML reader: bytes to text (`decode_html_bytes`), the nesting guard, the flat block list
// and the item tree of a page (`html_convert`). EPUB and MHTML hand their assembled page here.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/backend/registry.h"
#include "vellith/source.h"

namespace vellith {

namespace html {
struct Dom;
}

// Turns an image reference of a page into picture data.
class ImageResolver {
 public:
  virtual ~ImageResolver() = default;
  virtual std::optional<PictureImage> resolve_image(std::string_view source) = 0;
  // Called once with the image references under the body, before the flat blocks are built.
  virtual void note_image_sources(const std::vector<std::string>& /*sources*/) {}
  // Whether a reference may resolve to an image at all, which then counts against the image
  // budget; false for a resolver that answers nothing, so a walk may be left out unnoticed.
  virtual bool may_resolve_images() const { return true; }
};

// Answers nothing.
class EmptyImageResolver final : public ImageResolver {
 public:
  std::optional<PictureImage> resolve_image(std::string_view) override { return std::nullopt; }
  bool may_resolve_images() const override { return false; }
};

// Byte-order marks, then an encoding the document declares, then NUL patterns of unmarked
// UTF-16/32, then UTF-8, else windows-1252. Never fails.
DecodedText decode_html_bytes(std::string_view bytes);

// The nesting limit: VELLITH_MAX_HTML_DEPTH, default 2000 (0 reads every page as flat text).
std::uint64_t max_html_depth();
// The raw scan's verdict on the text alone: true when an element opens deeper than `limit`.
bool raw_scan_too_deep(std::string_view html, std::uint64_t limit);
// The text of a page read without any tree (character references decoded, tags as spaces).
std::string raw_flat_text(std::string_view html);
// "HTML nested deeper than {limit} elements (VELLITH_MAX_HTML_DEPTH): read as flat text, ...".
std::string html_flat_text_notice(std::uint64_t limit);

struct HtmlSwitches {
  bool leading_furniture = true;  // content before the first heading is page furniture
  bool with_title = true;         // the `title` element becomes the title item
  // Only the item tree is read: the flat walk is left out where leaving it changes nothing else
  // (no picture it would resolve can count against the image budget).
  bool tree_only = false;
  // The tree's source blocks are built (the document JSON does not read them).
  bool source_blocks = true;
};

struct HtmlParseVerdict {
  bool parsed = false;      // false: read as flat text at the nesting limit
  std::uint64_t limit = 0;  // the limit that applied
};

// The flat blocks of a page appended to `nodes` (the Markdown reader's raw HTML blocks come here).
HtmlParseVerdict parse_html_document(std::string_view html, std::vector<DocNode>& nodes, ImageResolver& resolver,
                                     HtmlSwitches switches);

// A finished document: flat blocks and, unless the page is nested too deeply, the item tree.
VellithDocument html_convert(std::string_view name, std::string_view html, ImageResolver& resolver,
                             HtmlSwitches switches = {});

// The same document for a page whose producer has already built its element tree: a tree equal
// to what `html_convert` parses from the page's text, for a text that opens no element deeper
// than `max_html_depth()` (so the raw nesting scan is passed over).
VellithDocument html_convert_dom(std::string_view name, const html::Dom& dom, ImageResolver& resolver,
                                 HtmlSwitches switches = {});

// The web-browser switch: this build renders no page in a browser.
std::expected<void, ConvertError> web_browser_unavailable(bool use_web_browser);

// A resolver over the source's folder, data: URIs and the source's companion files, under the
// conversion's image policy and budget; local files only through `resolve_local_image`.
std::unique_ptr<ImageResolver> source_image_resolver(const ConvertOptions& options, const ConvertSource& source);

ReaderOutcome route_html(ReaderContext& c);
ReaderOutcome route_epub(ReaderContext& c);
ReaderOutcome route_mhtml(ReaderContext& c);

}  // namespace vellith
