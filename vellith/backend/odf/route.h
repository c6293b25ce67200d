// The `odt`, `ods` and `odp` rows of the reader table.
#pragma once
#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome route_odf(ReaderContext& c);

}  // namespace vellith
