#include "vellith-pdf/render/page_images.h"

namespace vellith::pdf::render {

std::optional<uint64_t> name_i_number(std::string_view n) {
  if (n.size() < 2 || n[0] != 'I') return std::nullopt;
  size_t i = 1;
  if (n[i] == '+') ++i;
  if (i >= n.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(n[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> name_i_number(const CObj& o) {
  if (!o.is_name()) return std::nullopt;
  return name_i_number(std::string_view(o.s));
}

std::optional<uint64_t> name_i_number(Obj o) {
  auto n = name_of(o);
  if (!n) return std::nullopt;
  return name_i_number(std::string_view(*n));
}

}  // namespace vellith::pdf::render
