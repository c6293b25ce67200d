// The Word reader's regular expressions, each compiled once per process on first use and
// shared between threads afterwards.
#pragma once
#include "base/regex.h"

namespace vellith::docx {

const base::Regex& code_call_pattern();               // a call with an argument sign or no arguments
const base::Regex& caption_label_pattern();           // "Figure 3", "Table 1", "Listing 2" at the start
const base::Regex& code_statement_pattern();          // a line opening a block and ending with a colon
const base::Regex& level_placeholder_pattern();       // "%1" in a numbering level's text
const base::Regex& role_level_placeholder_pattern();  // the same, for the paragraph roles
const base::Regex& number_marker_pattern();           // "3." or "3)" alone
const base::Regex& number_dot_pattern();              // "3." alone

}  // namespace vellith::docx
