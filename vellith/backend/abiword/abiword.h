// AbiWord documents: the `abiword` XML vocabulary, plain or gzip-compressed. Body sections give
// paragraphs with inline formatting and links, titles and headings, numbered and bulleted list
// items, tables rebuilt from their attach properties and pictures from embedded data items.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"
#include "vellith/detail/xml_tree.h"

namespace vellith::abiword {

struct Run {
  std::string text;
  std::optional<std::string> link;
  bool bold = false, italic = false, strike = false, underline = false;
  std::uint8_t script = 0;  // 1 subscript, 2 superscript
};

// The unsigned number of `key` in a props text such as "left-attach:0; right-attach:2".
std::optional<std::uint64_t> prop_number(std::string_view props, std::string_view key);

// Appends the inline runs of an element's content. `label_mode` is on while the tabs after a
// list label are still to be dropped; it is updated as the content is read.
void collect_runs(const detail::XmlDocument& d, std::uint32_t node, bool& label_mode,
                  const std::optional<std::string>& link, std::vector<Run>& runs);

// The runs as one inline Markdown text (escaped, emphasis markers, links), trimmed.
std::string render_runs(const std::vector<Run>& runs);

// Walks the `p` children of an element: each call gives the next one whose rendered text is not
// empty, none at the end.
class ParagraphCursor {
 public:
  ParagraphCursor(const detail::XmlDocument& doc, std::uint32_t element);
  std::optional<std::string> next_paragraph_text();

 private:
  const detail::XmlDocument& doc_;
  std::vector<std::uint32_t> children_;
  std::size_t at_ = 0;
};
std::vector<std::string> all_paragraph_texts(const detail::XmlDocument& doc, std::uint32_t element);

}  // namespace vellith::abiword

namespace vellith {

ReaderOutcome abiword_convert(const ConvertSource& source);
ReaderOutcome route_abiword(ReaderContext& c);

}  // namespace vellith
