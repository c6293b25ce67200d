// Box Notes: a JSON rich-text tree under "doc" (paragraphs, headings, lists, check lists, tables
// with spans and rich cells, images, code blocks) built into an item tree, which is written to
// the document JSON and read back by the stored-document reader for its node list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/registry.h"
#include "vellith/backend/size_guards.h"

namespace vellith::boxnote {

using base::json::Value;

bool is_boxnote(std::string_view bytes);

// The normalised target of a link mark: http(s) with a lower-cased host and a path, or mailto;
// none for any other form.
std::optional<std::string> normalize_link(std::string_view href);

std::vector<InlineRun> boxnote_inline_runs(const Value* nodes);
std::string boxnote_plain_text(const Value* nodes, unsigned depth);
bool is_nonempty_block(const Value& node);
std::string concat_run_texts(const std::vector<InlineRun>& runs);
// A JSON string's content; any other value in its compact JSON form.
std::string json_value_text(const Value& value);

struct WalkContext {
  ItemTree& tree;
  TableCellBudget budget;
  std::optional<LimitExceeded> refused;  // the first table over the cell limits
};

void boxnote_walk_blocks(WalkContext& context, const Value* nodes, std::optional<NodeIndex> parent, unsigned depth);

ReaderOutcome boxnote_convert(const ConvertSource& source);

}  // namespace vellith::boxnote

namespace vellith {
ReaderOutcome route_boxnote(ReaderContext& context);
}
