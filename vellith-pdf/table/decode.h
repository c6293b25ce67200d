// Decoding table structures: all tables of a page together (one decoder step advancing every
// table, finished tables fed the end tag) or one table alone, at most 1024 steps, then the
// cell-box stage on each table's decode state.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vellith-pdf/render/render.h"
#include "vellith-pdf/table/decoder.h"
#include "vellith-pdf/table/otsl.h"
#include "vellith-pdf/table/structure.h"

namespace vellith::pdf::table {

using BatchStep = std::function<std::expected<StepOutput, std::string>(std::span<const uint64_t> last_tags)>;
using OneStep = std::function<std::expected<std::pair<uint64_t, std::vector<float>>, std::string>(
    std::span<const uint64_t> sequence)>;

// The two loops, over any step (the decoder's, or a scripted one).
std::expected<void, std::string> run_table_decode_steps(std::vector<TableDecodeState>& states, const BatchStep& step);
std::expected<void, std::string> run_one_table_decode_steps(TableDecodeState& state, const OneStep& step);

// The box head of one table's encoder output, 256 hidden vectors a run.
BoxHeadRun box_head_of(const TableFormerModels& models, const TableEncoding& encoding);

std::expected<std::vector<TableStructure>, std::string> decode_table_structure(
    TableFormerModels& models, std::span<const render::PageImage> crops);
std::expected<TableStructure, std::string> decode_one_table(TableFormerModels& models, const render::PageImage& crop);

}  // namespace vellith::pdf::table
