// The PDF conversion entry: page range and text-layer decision, then one of three page paths
// (text only, sequential, parallel page workers) under one document deadline, the document
// passes, and the timing report.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vellith-core/document.h"
#include "vellith-pdf/assembly/document_passes.h"
#include "vellith-pdf/pipeline/error.h"
#include "vellith-pdf/pipeline/options.h"

namespace vellith::pdf::pipeline {

struct PdfConversion {
  VellithDocument document;
  uint64_t pages_done = 0;
  uint64_t pages_in_run = 0;
  uint64_t time_limit_seconds = 0;
  std::optional<uint32_t> time_limit_nanos;  // set only when the deadline stopped the run
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

std::expected<PdfConversion, PdfError> pdf_convert(PdfPipeline& pipeline, const std::string& pdf_bytes,
                                                   const std::optional<std::string>& password,
                                                   const std::string& source_name);

// True when the PDF's own text layer carries the document alone.
std::expected<bool, PdfError> text_layer_probe(const std::string& pdf_bytes,
                                               const std::optional<std::string>& password);

// Page count through the object model; the unreadable-document error otherwise.
std::expected<uint64_t, PdfError> pdf_page_count(const std::string& pdf_bytes,
                                                 const std::optional<std::string>& password);

void strip_trailing_soft_hyphens(std::vector<DocNode>& nodes);

// What the heading step takes of the pipeline's heading options.
assembly::HeadingLevelOptions heading_level_options(const HeadingOptions& options);

// Joins hyphenated words across text nodes: within a page too on the text-only path.
void build_document_from_pages(std::vector<DocNode>& nodes, bool text_only);

}  // namespace vellith::pdf::pipeline
