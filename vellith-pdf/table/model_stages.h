// Plugs the layout model and the table-structure stage into the PDF pipeline's stages; a program
// that converts PDFs calls this once before it builds its converter.
#pragma once

namespace vellith::pdf {

void register_layout_and_table_stages();

}  // namespace vellith::pdf
