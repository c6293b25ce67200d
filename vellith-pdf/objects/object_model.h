// Where every object model of the process is made.
#pragma once

#include <qpdf/QPDF.hh>

#include <memory>

namespace vellith::pdf {

// An empty object model with its warnings kept quiet. Programs set the allocator up for it at
// start-up (allocator.h).
std::unique_ptr<QPDF> new_object_model();

}  // namespace vellith::pdf
