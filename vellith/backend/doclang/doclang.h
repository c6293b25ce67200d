// DocLang XML and DCLX packages (a ZIP whose "document.xml" holds the DocLang text): the entry
// checks (no document type declaration, the depth limit, the root element, the table cells of
// the whole document charged before anything is read) and the flat reader, which turns the
// element vocabulary into the flat node list.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellith/backend/images.h"
#include "vellith/backend/registry.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {
class ZipArchive;
}

namespace vellith::doclang {

using detail::XmlDocument;

struct FlatContext {
  const XmlDocument& doc;
  std::string_view source;  // the parsed text, for telling CDATA sections apart
  // (thread id, element name) -> index of the node the thread started.
  std::unordered_map<std::string, std::size_t> threads;
  // A DCLX package: pictures and track media come from its members, charged to the budget.
  const ZipArchive* package = nullptr;
  std::shared_ptr<ImageBudget> budget;
  std::uint64_t tracks = 0;  // tracks read so far; the n-th track's media are audio/n.*, video/n.*
  // Sources already resolved, so that the second reader neither reads nor charges them again.
  std::unordered_map<std::string, std::optional<PictureImage>> images;
  bool quiet = false;  // set for the second reader, which would repeat the first one's warnings
};

// A picture source: a PNG data URI, or a package member named exactly; none without a size.
// Remembered per context.
std::optional<PictureImage> resolve_image_source(FlatContext& cx, std::string_view source);
std::optional<PictureImage> read_image_source(FlatContext& cx, std::string_view source);

// The media of the n-th track: the first member "audio/n.*" or "video/n.*" of the package.
std::optional<MediaRef> doclang_track_media(FlatContext& cx, std::string_view kind, std::uint64_t n);

// A track's cue blocks: each opens with a "bdiv" and carries its times, then lines and frames.
struct CueEntry {
  bool frame = false;
  std::uint32_t element = 0;  // frames
  std::string text;           // Markdown-escaped, for the flat nodes
  std::string plain;          // as read
  std::optional<std::string> speaker;
};

struct Cue {
  std::uint64_t start = 0, end = 0;  // milliseconds
  std::vector<CueEntry> entries;
};

struct TrackCues {
  std::optional<std::uint32_t> cover;
  std::vector<Cue> cues;  // blocks that do not parse are left out
};
TrackCues split_cue_blocks(FlatContext& cx, std::uint32_t track);

// The text of an element with its inline formatting as Markdown, trimmed of XML white space.
struct InlineText {
  std::string text;
  std::optional<std::string> link;
  std::optional<bool> checkbox;  // set: selected or not
  std::uint8_t layer = 255;
};
InlineText doclang_inline_text(FlatContext& cx, std::uint32_t element, bool apply_links);

void doclang_read_element(FlatContext& cx, std::uint32_t element, std::vector<DocNode>& nodes);

// The text with the white space of its content collapsed by the element vocabulary, written back
// from a forgiving lexer's tree; none when the text holds no element at the top level.
std::optional<std::string> normalize_doclang_xml(std::string_view text);

// Charges every "table", "tabular" and "index" element to a fresh table-cell budget.
std::expected<void, ConvertError> check_doclang_table_budget(const XmlDocument& doc);

ReaderOutcome doclang_convert(const ConvertSource& source, const ConvertOptions& options = default_convert_options());

}  // namespace vellith::doclang

namespace vellith {
ReaderOutcome route_doclang(ReaderContext& context);
}
