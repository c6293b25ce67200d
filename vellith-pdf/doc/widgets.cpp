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
// Annotations looked at per page: a page (or every page sharing one array) that lists millions
// of them is read no further than this.
constexpr size_t kMaxAnnotsPerPage = 4 * kMaxWidgetsPerPage;
// A field's name and value as text are cut here, so that thousands of widgets sharing one huge
// value array or string cannot multiply it in memory.
constexpr size_t kMaxFieldText = 16 * 1024;
// Field trees are shallow; a parent chain deeper than this is a loop or an attack.
constexpr size_t kMaxFieldDepth = 32;

constexpr int64_t kFlagRadio = int64_t(1) << 15;
constexpr int64_t kFlagPushButton = int64_t(1) << 16;

size_t array_length(Obj o) {
  try {
    if (o.isInitialized() && o.isArray()) return static_cast<size_t>(std::max(o.getArrayNItems(), 0));
  } catch (...) {}
  return 0;
}

Obj array_item(Obj o, size_t i) {
  try {
    return o.getArrayItem(static_cast<int>(i));
  } catch (...) {
    return Obj::newNull();
  }
}

void append_capped(std::string& out, std::string_view sep, std::string_view text) {
  if (!out.empty()) out.append(sep.substr(0, kMaxFieldText - std::min(out.size(), kMaxFieldText)));
  out.append(text.substr(0, kMaxFieldText - std::min(out.size(), kMaxFieldText)));
}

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
  for (auto it = chain.rbegin(); it != chain.rend() && out.size() < kMaxFieldText; ++it)
    if (auto t = string_of(dict_get_resolved_value(*it, "T"))) append_capped(out, ".", decode_text_string(*t));
  return out;
}

std::string value_text(Obj v) {
  std::string out;
  if (auto s = string_of(v)) {
    append_capped(out, "", decode_text_string(s->substr(0, 4 * kMaxFieldText)));
  } else if (auto n = name_of(v)) {
    append_capped(out, "", *n);
  } else {
    for (size_t i = 0, n = array_length(v); i < n && out.size() < kMaxFieldText; ++i)
      if (auto s = string_of(resolve(array_item(v, i))))
        append_capped(out, ", ", decode_text_string(s->substr(0, 4 * kMaxFieldText)));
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
  const Obj annots = dict_get_resolved_value(page, "Annots");
  for (size_t i = 0, n = std::min(array_length(annots), kMaxAnnotsPerPage); i < n; ++i) {
    if (out.size() >= kMaxWidgetsPerPage) break;
    Obj a = resolve(array_item(annots, i));
    if (!is_dict(a) || name_of(dict_get_resolved_value(a, "Subtype")).value_or("") != "Widget") continue;
    if (object_int(dict_get_resolved_value(a, "F")).value_or(0) & (2 | 32)) continue;  // hidden, no view
    const Obj rect = dict_get_resolved_value(a, "Rect");
    if (array_length(rect) != 4) continue;
    auto r = array_numbers_f32(rect);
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
