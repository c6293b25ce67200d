#include "vellith-pdf/doc/widgets.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "vellith-pdf/objects/text_string.h"
#include "vellith-pdf/text/document.h"

namespace vellith::pdf {

namespace {

// More than any real form puts on a page; past it a page is not read further.
constexpr size_t kMaxWidgetsPerPage = 4096;
// Field trees are shallow; a parent chain deeper than this is a loop or an attack.
constexpr size_t kMaxFieldDepth = 32;

constexpr int64_t kFlagRadio = int64_t(1) << 15;
constexpr int64_t kFlagPushButton = int64_t(1) << 16;

// The widget and the fields above it, nearest first; a chain that loops or runs too deep ends.
std::vector<Obj> field_chain(Obj widget) {
  std::vector<Obj> chain;
  std::set<uint64_t> seen;
  Obj field = widget;
  while (chain.size() < kMaxFieldDepth && is_dict(field)) {
    if (auto id = object_id(field); id && !seen.insert(uint64_t{id->num} << 16 | id->gen).second) break;
    chain.push_back(field);
    field = dict_get_resolved_value(field, "Parent");
  }
  return chain;
}

// The nearest value of `key` along the chain (field attributes are inherited).
Obj inherited(const std::vector<Obj>& chain, std::string_view key) {
  for (const Obj& f : chain)
    if (Obj v = dict_get_resolved_value(f, key); is_present(v)) return v;
  return Obj::newNull();
}

std::string full_name(const std::vector<Obj>& chain) {
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (auto t = string_of(dict_get_resolved_value(*it, "T"))) {
      if (!out.empty()) out += '.';
      out += decode_text_string(*t);
    }
  return out;
}

std::string value_text(Obj v) {
  if (auto s = string_of(v)) return decode_text_string(*s);
  if (auto n = name_of(v)) return *n;
  std::string out;
  for (Obj item : array_items(v))
    if (auto s = string_of(resolve(item))) {
      if (!out.empty()) out += ", ";
      out += decode_text_string(*s);
    }
  return out;
}

FormWidget::Kind kind_of(const std::vector<Obj>& chain) {
  const auto type = name_of(inherited(chain, "FT")).value_or("");
  const int64_t flags = object_int(inherited(chain, "Ff")).value_or(0);
  if (type == "Btn") {
    if (flags & kFlagPushButton) return FormWidget::Kind::PushButton;
    return flags & kFlagRadio ? FormWidget::Kind::Radio : FormWidget::Kind::Checkbox;
  }
  if (type == "Tx") return FormWidget::Kind::Text;
  if (type == "Ch") return FormWidget::Kind::Choice;
  if (type == "Sig") return FormWidget::Kind::Signature;
  return FormWidget::Kind::Other;
}

// The state a button shows: its appearance state, else the field's value; "Off" is unselected.
bool shows_on(const std::vector<Obj>& chain) {
  Obj as = dict_get_resolved_value(chain.front(), "AS");
  if (auto n = name_of(as)) return *n != "Off";
  if (auto n = name_of(inherited(chain, "V"))) return *n != "Off";
  return false;
}

}  // namespace

std::vector<FormWidget> page_form_widgets(QPDF& q, ObjId page_id) {
  std::vector<FormWidget> out;
  Obj page = fetch(q, page_id);
  const PageRect box = page_box(q, page_id);
  for (Obj a : array_items(dict_get_resolved_value(page, "Annots"))) {
    if (out.size() >= kMaxWidgetsPerPage) break;
    a = resolve(a);
    if (!is_dict(a) || name_of(dict_get_resolved_value(a, "Subtype")).value_or("") != "Widget") continue;
    if (object_int(dict_get_resolved_value(a, "F")).value_or(0) & (2 | 32)) continue;  // hidden, no view
    auto r = array_numbers_f32(dict_get_resolved_value(a, "Rect"));
    if (r.size() != 4 || !std::all_of(r.begin(), r.end(), [](float f) { return std::isfinite(f); })) continue;
    const std::vector<Obj> chain = field_chain(a);
    FormWidget w;
    w.kind = kind_of(chain);
    w.left = std::min(r[0], r[2]) - box.x0;
    w.right = std::max(r[0], r[2]) - box.x0;
    w.top = box.y1 - std::max(r[1], r[3]);
    w.bottom = box.y1 - std::min(r[1], r[3]);
    if (!(w.right > w.left && w.bottom > w.top)) continue;
    w.name = full_name(chain);
    if (w.kind == FormWidget::Kind::Checkbox || w.kind == FormWidget::Kind::Radio)
      w.selected = shows_on(chain);
    else if (w.kind == FormWidget::Kind::Text || w.kind == FormWidget::Kind::Choice)
      w.value = value_text(inherited(chain, "V"));
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace vellith::pdf
