// Hidden text ("vanish", directly on a run or through a character or paragraph style) is taken
// out of a part's XML text before the part is parsed for the walk: hidden runs go, and a
// paragraph whose text runs are all hidden is removed or marked vellith-hidden="1".
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vellith/detail/xml_tree.h"

namespace vellith::docx {

struct HiddenStyleTable {
  std::optional<std::string> default_paragraph_style;
  std::optional<std::string> default_character_style;
  std::map<std::string, uint8_t> style_states;  // 0 visible, 1 hidden, 2 not stated
  std::set<std::string> character_styles;
  std::set<std::string> paragraph_styles;
  bool mentions_vanish = false;
};

// Each style's vanish state resolved through at most `chain_limit` styles of its basedOn chain.
HiddenStyleTable build_hidden_style_table(std::string_view styles_xml, unsigned chain_limit);

// Text that holds nothing hidden, or does not parse, comes back unchanged. Paragraphs in table
// cells are always removed rather than marked.
std::string mark_hidden_paragraphs(std::string text, const HiddenStyleTable& table, bool remove_hidden_paragraphs);

// Whether a run is hidden, by its own vanish, else its character style, else the paragraph's.
bool run_is_hidden(const HiddenStyleTable& table, const detail::XmlDocument& d, uint32_t run,
                   const std::optional<std::string>& paragraph_style);

}  // namespace vellith::docx
