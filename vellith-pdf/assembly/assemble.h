// Page assembly: one page's clusters (from the layout model, or the text
// layer's own blocks on the text-layer-only road) become the page's document
// nodes, led by the page node.
#pragma once

#include <string_view>

#include "vellith-core/document.h"
#include "vellith-pdf/assembly/list_items.h"
#include "vellith-pdf/pipeline/stages.h"

namespace vellith::pdf::assembly {

pipeline::AssembledPage assemble_page(const pipeline::AssembleInput& in);

// Boxes turned by the page's rotation (a multiple of 90 degrees) in quarter turns; the page
// node's width and height swap for odd turns; caption boxes inside tables and pictures stay.
void rotate_node_boxes(std::vector<DocNode>& nodes, uint16_t rotation, float width, float height);

// Floats (code, tables, pictures) written between the items of one list move
// behind the list; a float whose cluster lies inside a form region (flag per
// node) stays where it is.
void defer_floats_in_list_runs(std::vector<DocNode>& nodes, const std::vector<bool>* in_region = nullptr);

}  // namespace vellith::pdf::assembly
