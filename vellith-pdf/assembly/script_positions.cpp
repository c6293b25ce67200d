/*
 * Hands the nodes and PDF bytes to script_positions through a by-reference lambda, so that
 * time_stage can wrap the whole call.
 */
#include "vellith-pdf/assembly/script_positions.h"

#include "vellith-pdf/render/stage_timing.h"
#include "vellith-pdf/text/script_position.h"

namespace vellith::pdf::assembly {

void apply_script_positions(bool enabled, std::vector<DocNode>& nodes, const std::string& pdf_bytes) {
  if (!enabled) return;
  time_stage("script_position", [&] { script_positions(nodes, pdf_bytes); });
}

}  // namespace vellith::pdf::assembly
