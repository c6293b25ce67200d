#include "vellith-pdf/doc/document_objects.h"
namespace vellith::pdf {
std::vector<RepairRecord> repair_document(const std::string&) { return {}; }
}  // namespace vellith::pdf
