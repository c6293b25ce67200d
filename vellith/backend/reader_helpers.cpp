/*
 * Gathers footnote reference targets from stored JSON, and builds up the styled runs of a
 * paragraph.
 */
#include "vellith/backend/reader_helpers.h"

namespace vellith {

void collect_footnote_refs(const base::json::Value& root, const std::vector<const base::json::Value*>& references,
                           const std::vector<std::string_view>& names, std::set<std::string>& set) {
  auto add_ref = [&](const base::json::Value& v) {
    if (const base::json::Value* r = v.find("$ref"))
      if (const std::string* s = r->if_string()) set.insert(*s);
  };
  for (const base::json::Value* r : references)
    if (r) add_ref(*r);
  // A named collection that is absent or not an array is passed over, as is an item without a
  // footnotes array. The set keeps a target once, however often it is referenced.
  for (std::string_view name : names) {
    const base::json::Value* coll = root.find(name);
    const base::json::Array* items = coll ? coll->if_array() : nullptr;
    if (!items) continue;
    for (const auto& item : *items) {
      const base::json::Value* notes = item.find("footnotes");
      const base::json::Array* list = notes ? notes->if_array() : nullptr;
      if (!list) continue;
      for (const auto& n : *list) add_ref(n);
    }
  }
}

void append_styled_text(StyledTextReader& r, std::string_view text) {
  if (r.skip) return;
  // Only the last run is compared: bold, plain, bold stays three runs.
  if (!r.runs.empty() && r.runs.back().same_style(r.style)) {
    r.runs.back().text += text;
    return;
  }
  // The copy takes the current style; its text is then replaced.
  StyledRun run = r.style;
  run.text = std::string(text);
  r.runs.push_back(std::move(run));
}

}  // namespace vellith
