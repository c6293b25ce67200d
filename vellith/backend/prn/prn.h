// Printer files: the bytes a program sent to a character printer. Escape sequences (ESC/P,
// PCL), PJL job lines and overprint passes are removed; what remains is the printed text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

// The printed bytes of a printer stream: control codes and escape sequences removed,
// backspace overstrike and carriage-return overprint passes read once.
std::string filter_print_bytes(std::string_view bytes);
ReaderOutcome print_file_convert(std::string_view name, std::string_view bytes);
void emit_print_paragraph(const std::vector<std::string_view>& lines, VellithDocument& doc);
std::vector<std::string> words_of_lines(const std::vector<std::string_view>& lines);
std::vector<std::string> prn_strip_indent(const std::vector<std::string_view>& lines, std::size_t n);
ReaderOutcome route_prn(ReaderContext& c);

}  // namespace vellith
