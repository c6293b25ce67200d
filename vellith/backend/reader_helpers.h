// Small helpers readers use while they build a document.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vellith {

// Adds the "$ref" texts of the given reference objects, and of the "footnotes" entries of the
// items of each named collection of a stored document; members of other types are skipped.
void collect_footnote_refs(const base::json::Value& root, const std::vector<const base::json::Value*>& references,
                           const std::vector<std::string_view>& collection_names, std::set<std::string>& set);

struct StyledRun {
  std::string text;
  uint8_t bold = 0, italic = 0, underline = 0, strike = 0;
  uint8_t script = 0;  // 0 baseline, 1 subscript, 2 superscript
  bool same_style(const StyledRun& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && strike == o.strike && script == o.script;
  }
};

// The running state of a legacy word-processor reader.
struct StyledTextReader {
  StyledRun style;  // the current style (its text unused)
  bool skip = false;
  std::vector<StyledRun> runs;  // of the current paragraph
};

// Equally styled pieces join the last run; text while skipping is dropped.
void append_styled_text(StyledTextReader& reader, std::string_view text);

}  // namespace vellith
