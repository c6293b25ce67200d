/*
 * Keeps the expressions as function-local statics and returns references, so callers own nothing
 * and may hold on to them.
 */
#include "vellith/backend/docx/patterns.h"

namespace vellith::docx {

const base::Regex& code_call_pattern() {
  // "f()" and "f(x=1)" match, but "f(x)" does not, since an argument needs a digit or one of the
  // listed signs.
  static const base::Regex r = base::Regex::builtin(R"re([A-Za-z_]\((?:\s*\)|[^)]*[\d,._='"][^)]*\)))re");
  return r;
}

const base::Regex& caption_label_pattern() {
  static const base::Regex r = base::Regex::builtin(R"re((?i)^(figure|table|listing)\s+\d)re");
  return r;
}

const base::Regex& code_statement_pattern() {
  // With (?m) any line can match: "if x:" does, "if x: y" does not.
  static const base::Regex r = base::Regex::builtin(
      R"re((?m)^[ \t]*(?:async\s+)?(?:def|class|if|elif|while|for|with|except|finally|try|catch|switch|function|func|fn|sub|proc)\s+\S[^\n]*:[ \t]*$)re");
  return r;
}

const base::Regex& level_placeholder_pattern() {
  static const base::Regex r = base::Regex::builtin(R"re(%(\d+))re");
  return r;
}

const base::Regex& role_level_placeholder_pattern() {
  static const base::Regex r = base::Regex::builtin(R"re(%(\d+))re");
  return r;
}

const base::Regex& number_marker_pattern() {
  static const base::Regex r = base::Regex::builtin(R"re(^\d+[.)]$)re");
  return r;
}

const base::Regex& number_dot_pattern() {
  static const base::Regex r = base::Regex::builtin(R"re(^\d+\.$)re");
  return r;
}

}  // namespace vellith::docx
