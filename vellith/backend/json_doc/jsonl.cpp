// JSON lines: the text is not interpreted; it reaches the document unchanged, shown as code.
#include "vellith/backend/json_doc/json_doc.h"

namespace vellith {

ReaderOutcome jsonl_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return code_block_document(source.name, "json", decoded->text());
}

ReaderOutcome route_jsonl(ReaderContext& c) { return jsonl_convert(c.source); }

}  // namespace vellith
