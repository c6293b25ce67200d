// The redaction pass: run after the reader when the options hold a redaction section. It walks
// the flat node list, the item tree, the document's link pairs and its metadata, and reports the
// counts per label (and, when asked, the covered texts with their replacements).
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/error.h"
#include "vellith/options.h"
#include "vellith/redact/texts.h"
#include "vellith/stages.h"

namespace vellith {

struct RedactOptions {
  redact::DetectorOptions detectors;  // entities, patterns, terms, allow terms and patterns
  redact::RedactionReplacement replacement;
  float min_score = 0.5f;
  bool return_mapping = false;
  bool box_out_images = false;  // redact_images "box_out"; otherwise images are dropped
};

// The section as the probe and the settings give it, a JSON object:
//   {"entities": ["EMAIL", ...], "patterns": [{"label": "...", "pattern": "..."}], "terms": [...],
//    "allow_terms": [...], "allow_patterns": [...], "replacement": "label" | "numbered" | {"fixed": "..."},
//    "min_score": 0.5, "return_mapping": false, "redact_images": "drop" | "box_out"}
std::expected<RedactOptions, std::string> parse_redact_options(std::string_view json);

struct RedactionReport {
  std::map<std::string, uint64_t> counts;
  uint64_t total = 0;
  // Covered texts and their replacements: the caller's to keep; never logged.
  std::optional<std::vector<std::pair<std::string, std::string>>> mapping;
};

// None when the options hold no redaction section. In box-out mode the pictures get black boxes
// over their sensitive text through `ocr`; without one, or when any picture cannot be read, every
// image of the document is dropped instead.
std::expected<std::shared_ptr<const RedactionReport>, ConvertError> redact_document(const ConvertOptions& options,
                                                                                    VellithDocument& document,
                                                                                    const RedactionOcr& ocr = {});
void redact_document_texts(redact::RedactionContext& context, VellithDocument& document, bool keep_images);
void redact_item_tree(redact::RedactionContext& context, ItemTree& tree, bool keep_images);
void redact_metadata(redact::RedactionContext& context, DocumentMetadata& metadata);

// The converter stage of the same name.
void add_redaction_stage(ConverterStages& stages);

}  // namespace vellith
