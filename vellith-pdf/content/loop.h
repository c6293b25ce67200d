// The one loop over the parsed operators of a content stream. Its devices (the text walk, the
// renderer, the page-image finder and the scanned-page proof) each say what an operator does;
// the loop and the helpers here hold what they share: the page's operator budget, the bound on
// saved graphics states, the nesting bound, operator keys and operand reading.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-pdf/content/content_ops.h"
#include "vellith-pdf/content/matrix.h"
#include "vellith-pdf/limits.h"

namespace vellith::pdf {

// An operator name of up to 7 bytes as one integer, its length and then its bytes, so devices
// compare operators as integers instead of as text. 0 for longer names, which no device reads.
constexpr uint64_t op_key(std::string_view s) {
  if (s.size() > 7) return 0;
  uint64_t k = s.size();
  for (size_t i = 0; i < s.size(); ++i) k |= uint64_t{static_cast<uint8_t>(s[i])} << (8 * (i + 1));
  return k;
}
// The key of an operator written in the code, made while compiling.
consteval uint64_t op_name(std::string_view s) { return op_key(s); }

// Operand i as a number: 0 when it is missing or not a number.
inline double operand_number(std::span<const CObj> a, size_t i) {
  return i < a.size() && a[i].is_number() ? a[i].number() : 0.0;
}

// Operands 0 to 5 as a matrix (a non-number counts as 0); false unless there are six and all
// six are finite.
inline bool operand_matrix(std::span<const CObj> a, Matrix& m) {
  if (a.size() < 6) return false;
  for (int i = 0; i < 6; ++i) {
    m[i] = operand_number(a, i);
    if (!std::isfinite(m[i])) return false;
  }
  return true;
}

// Whether a content stream `depth` levels below the page content may still run.
constexpr bool nesting_allows(uint64_t depth) { return depth <= limits::kContentNesting; }

// The graphics states saved by q: a push past limits::kSavedStates drops the oldest one.
template <class State>
class SavedStates {
 public:
  void push(State s) {
    if (saved_.size() >= limits::kSavedStates) saved_.erase(saved_.begin());
    saved_.push_back(std::move(s));
  }
  // Restores the newest saved state into `s`; false, with `s` unchanged, when none is saved.
  bool pop(State& s) {
    if (saved_.empty()) return false;
    s = std::move(saved_.back());
    saved_.pop_back();
    return true;
  }
  bool full() const { return saved_.size() >= limits::kSavedStates; }

 private:
  std::vector<State> saved_;
};

// Runs the operators of one stream through `device(key, name, operands)` in order. Each one
// first takes one from `operators_left`, the budget of the whole page that every stream drawn
// for it shares. Stops when the budget is spent or the device answers false; true when every
// operator ran.
template <class Device>
bool run_content_ops(const ContentOps& ops, uint64_t& operators_left, Device& device) {
  for (const ContentOp& op : ops.ops) {
    if (operators_left == 0) return false;
    --operators_left;
    std::string_view name = op.op();
    if (!device(op_key(name), name, ops.args(op))) return false;
  }
  return true;
}

}  // namespace vellith::pdf
