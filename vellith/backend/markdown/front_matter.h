// The YAML front-matter block of a Markdown source, read with a small subset parser (keys,
// scalars, flow and block lists, nested mappings, block scalars); what the subset does not
// cover is skipped, never an error.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "vellith-core/document.h"

namespace vellith::md {

struct FrontMatterSplit {
  std::string_view block;  // between the delimiter lines
  std::string_view rest;   // after the closing line
};

std::optional<FrontMatterSplit> split_yaml_front_matter(std::string_view text);
// Empty metadata when the text has no valid block.
DocumentMetadata markdown_front_matter(std::string_view text);

}  // namespace vellith::md
