// The item-tree walk of a parsed HTML page: sections by heading level, paragraphs made of
// inline runs, lists, tables with rich cells, figures and pictures, code, check boxes, and a
// source block for every element that produced items.
#pragma once
#include "vellith-core/document.h"
#include "vellith/backend/html.h"
#include "vellith/backend/html_dom.h"

namespace vellith {

ItemTree walk_html_dom(const html::Dom& dom, ImageResolver& resolver, HtmlSwitches switches);

}  // namespace vellith
