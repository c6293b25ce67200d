// Where every object model of the process is made.
#pragma once

#include <qpdf/QPDF.hh>

#include <memory>

namespace vellith::pdf {

// An empty object model with its warnings kept quiet. The first call also sets the process's
// allocator up for object models (see the definition).
std::unique_ptr<QPDF> new_object_model();

}  // namespace vellith::pdf
