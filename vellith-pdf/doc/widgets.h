// Form fields of a page: its widget annotations (check boxes, radio buttons, text and choice
// fields, buttons, signatures) with the state they show and their value, so the pipeline can
// give the page's check boxes and form area to page assembly. The page content never draws
// them: a viewer paints them from the annotations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vellith-pdf/objects/pdf_objects.h"

namespace vellith::pdf {

struct FormWidget {
  enum class Kind : uint8_t { Checkbox, Radio, PushButton, Text, Choice, Signature, Other };
  Kind kind = Kind::Other;
  // Points, top-left origin, in the page's unrotated box (as link rectangles are).
  float left = 0, top = 0, right = 0, bottom = 0;
  bool selected = false;  // check boxes and radio buttons: the state shown is not "Off"
  std::string name;       // the field's full name: the T of it and its parents, joined by "."
  std::string value;      // text and choice fields: the value as text (choices joined by ", ")
};

// The visible widgets of a page in annotation order; hidden ones and ones without a usable
// rectangle are left out, and a hostile page stops at a fixed count.
std::vector<FormWidget> page_form_widgets(QPDF& q, ObjId page);

}  // namespace vellith::pdf
