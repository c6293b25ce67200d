// Code blocks: the lines of a code cluster rebuilt from the page's text lines, with the
// indentation restored from their horizontal positions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "vellith-core/document.h"
#include "vellith-pdf/assembly/cluster_text.h"

namespace vellith::pdf::assembly {

// " ." ".", " ," ",", " ;" ";", " )" ")", " (" "(" in that order.
std::string tighten_code_punctuation(std::string_view text);
// The block's lines joined by "\n", each indented by its distance from the leftmost line in
// average character widths; the cluster's own text when no text line lies in it.
std::string rebuild_code_text(const LayoutCluster& cluster, std::string_view cluster_text,
                              std::span<const TextCell> lines);
// The node: the recognised code and language when the enrichment has them (the rebuilt text in
// one line as its orig text), else the one-line text with the rebuilt lines kept as its layout.
node::CodeBlock code_block_node(const std::string& code_text, const std::optional<std::string>& recognised,
                                const std::optional<std::string>& language);

}  // namespace vellith::pdf::assembly
