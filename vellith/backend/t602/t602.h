// T602, the Czech DOS word processor: 8-bit text in one of three code tables, control bytes
// that switch character styles, "@" command lines and "." dot lines, soft and hard returns.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"
#include "vellith/backend/styled/styled.h"

namespace vellith {

struct T602Line {
  std::vector<StyledRun> runs;
  bool hyphenated = false;
};

// Never fails: every input gives a document, possibly empty.
VellithDocument t602_convert(std::string_view name, std::string_view bytes);
void t602_emit_paragraph(const std::vector<T602Line>& lines, VellithDocument& doc);
std::vector<std::string> t602_line_text(const std::vector<T602Line>& lines);
std::vector<std::string> t602_strip_indent(const std::vector<std::string>& lines, std::size_t n);
ReaderOutcome route_t602(ReaderContext& c);

}  // namespace vellith
