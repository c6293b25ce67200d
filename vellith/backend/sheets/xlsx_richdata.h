// In-cell pictures of a workbook: the chain from a cell's value-metadata index through the
// metadata, rich value, structure and relation parts to an image part, followed once per
// workbook. Best effort: a missing or inconsistent part only means fewer pictures.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "vellith/backend/ooxml/package.h"
#include "vellith/backend/sheets/sheet_tables.h"

namespace vellith::sheets {

// Value-metadata index (from 1, as in `vm` attributes) -> its picture.
using RichImageMap = std::map<uint32_t, std::shared_ptr<const RichImage>>;

RichImageMap read_rich_value_images(const OoxmlPackage& package, const std::vector<Relationship>& workbook_rels);

}  // namespace vellith::sheets
