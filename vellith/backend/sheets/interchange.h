// The old interchange formats, told apart by content: DIF and SYLK text (loose cells cut into
// tables) and dBase tables (one table, field names first).
#pragma once
#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome interchange_convert(const ConvertSource& source);
ReaderOutcome route_interchange(ReaderContext& c);

}  // namespace vellith
