// The document pass that marks sub- and superscripts of a converted PDF, run after the headings
// pass when the pipeline's script-position switch is on.
#pragma once

#include <string>
#include <vector>

#include "vellith-core/document.h"

namespace vellith::pdf::assembly {

// Off: nothing happens and the PDF is not opened again. On: the text layer rewrites the body
// texts in place, the whole call timed as the stage "script_position".
void apply_script_positions(bool enabled, std::vector<DocNode>& nodes, const std::string& pdf_bytes);

}  // namespace vellith::pdf::assembly
