/*
 * Evaluates PDF functions and converts colours of the PDF colour spaces to RGB. Reading and use
 * are separate: read_function and read_color_space build shared trees from document objects, with
 * a depth limit against cycles and null for what they cannot use, and eval_function and to_rgb
 * walk those trees for a given colour. Separation and DeviceN colours go through their tint
 * functions and on into the base space. Calculator functions are parsed into a flat operator list,
 * and their runs draw on a step budget kept per thread, which a PageFunctionBudget object sets
 * while it lives.
 */
#include "vellith-pdf/raster/color.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "vellith-pdf/limits.h"

namespace vellith::pdf::raster {

namespace {

// An item that is not a number becomes 0 instead of being dropped, so the later members of pairs
// such as Domain keep their positions.
std::vector<double> numbers(Obj o) {
  std::vector<double> v;
  for (Obj x : array_items(resolve(o))) v.push_back(object_number(resolve(x)).value_or(0));
  return v;
}

// Maps x from x0..x1 to y0..y1 without clamping: interp(0.25, 0, 1, 10, 20) is 12.5. An interval
// of zero width gives y0 instead of a division by zero.
double interp(double x, double x0, double x1, double y0, double y1) {
  return x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// PostScript calculator operators.
constexpr std::string_view kPsNames[] = {"abs",   "add",   "atan", "ceiling", "cos",      "cvi",   "cvr",      "div",
                                         "exp",   "floor", "idiv", "ln",      "log",      "mod",   "mul",      "neg",
                                         "round", "sin",   "sqrt", "sub",     "truncate", "and",   "bitshift", "eq",
                                         "false", "ge",    "gt",   "le",      "lt",       "ne",    "not",      "or",
                                         "true",  "xor",   "copy", "dup",     "exch",     "index", "pop",      "roll"};

// Appends the program to `out` as a flat list and moves pos past what it read. A block is one
// entry with code -2, followed by its then-part and else-part; then_end and else_end are absolute
// indices just past them. `{ dup 0 lt { neg } if }` becomes dup, 0, lt, a block at index 3 and neg
// at 4, with both ends at 5. A nested call returns at its closing brace.
bool parse_ps(std::string_view s, size_t& pos, std::vector<PsOp>& out, int depth) {
  // Bounds the recursion here and, because run_ps recurses once per nested block, there as well.
  if (depth > 32) return false;
  while (pos < s.size()) {
    if (out.size() > limits::kMaxPsProgramOps) return false;
    char ch = s[pos];
    if (std::isspace(static_cast<unsigned char>(ch))) {
      ++pos;
      continue;
    }
    if (ch == '{') {
      ++pos;
      // Once the brace matching the outer one is read the program is complete; text after it is
      // not looked at.
      if (depth == 0 && out.empty()) {  // the outer braces
        if (!parse_ps(s, pos, out, depth + 1)) return false;
        return true;
      }
      // a block: parse then-part, maybe else-part, then expect if / ifelse
      PsOp blk{-2};
      // An index, not a reference: the nested calls push to `out` and may move its storage.
      size_t at = out.size();
      out.push_back(blk);
      if (!parse_ps(s, pos, out, depth + 1)) return false;
      out[at].then_end = out.size();
      while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
      if (pos < s.size() && s[pos] == '{') {
        ++pos;
        if (!parse_ps(s, pos, out, depth + 1)) return false;
        out[at].else_end = out.size();
      } else {
        // An empty else-part, so that run_ps can jump to else_end for `if` and `ifelse` alike.
        out[at].else_end = out[at].then_end;
      }
      while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
      size_t e = pos;
      while (e < s.size() && std::isalpha(static_cast<unsigned char>(s[e]))) ++e;
      std::string_view word = s.substr(pos, e - pos);
      pos = e;
      // The operator word follows its blocks in the text, so the entry made earlier is completed
      // only now: 0 for `if`, 1 for `ifelse`.
      if (word == "if")
        out[at].value = 0;
      else if (word == "ifelse")
        out[at].value = 1;
      else
        return false;
      continue;
    }
    if (ch == '}') {
      ++pos;
      return true;
    }
    size_t e = pos;
    while (e < s.size() && !std::isspace(static_cast<unsigned char>(s[e])) && s[e] != '{' && s[e] != '}') ++e;
    std::string_view word = s.substr(pos, e - pos);
    pos = e;
    char* end = nullptr;
    // strtod needs a terminated string, which a string_view does not promise. A token counts as a
    // number when strtod consumes all of it; otherwise it is looked up as an operator.
    std::string w(word);
    double v = std::strtod(w.c_str(), &end);
    if (end && *end == 0 && !w.empty()) {
      out.push_back({-1, v});
      continue;
    }
    auto it = std::find(std::begin(kPsNames), std::end(kPsNames), word);
    if (it == std::end(kPsNames)) return false;
    out.push_back({static_cast<int>(it - std::begin(kPsNames))});
    if (out.size() > limits::kMaxPsProgramOps) return false;
  }
  // Running out of text is accepted at the top level alone; deeper down a closing brace is
  // missing.
  return depth == 0;
}

// Operator indices in kPsNames order.
enum PsCode {
  kAbs,
  kAdd,
  kAtan,
  kCeiling,
  kCos,
  kCvi,
  kCvr,
  kDiv,
  kExp,
  kFloor,
  kIdiv,
  kLn,
  kLog,
  kMod,
  kMul,
  kNeg,
  kRound,
  kSin,
  kSqrt,
  kSub,
  kTruncate,
  kAnd,
  kBitshift,
  kEq,
  kFalse,
  kGe,
  kGt,
  kLe,
  kLt,
  kNe,
  kNot,
  kOr,
  kTrue,
  kXor,
  kCopy,
  kDup,
  kExch,
  kIndex,
  kPop,
  kRoll
};
// Catches a name added to one list and not the other, but not a different order: a code is a
// position in kPsNames, so the two must be kept in step by hand.
static_assert(std::size(kPsNames) == kRoll + 1);

int64_t ps_int(double v) { return trunc_i64(v); }

// Runs the entries from..to-1 on the caller's stack. False means that the steps or the stack limit
// ran out; the stack then keeps what was computed so far. The budget is passed by reference, so
// nested blocks draw on the same count.
bool run_ps(const std::vector<PsOp>& prog, size_t from, size_t to, std::vector<double>& st, int64_t& budget) {
  // An empty stack yields 0, so operators with missing operands go on instead of failing.
  auto pop = [&]() {
    if (st.empty()) return 0.0;
    double v = st.back();
    st.pop_back();
    return v;
  };
  for (size_t i = from; i < to; ++i) {
    // The stack is measured once per operator. A single copy can at most double it before the next
    // operator is tested.
    if (--budget < 0 || st.size() > limits::kMaxPsStack) return false;
    const PsOp& op = prog[i];
    if (op.code == -1) {
      st.push_back(op.value);
      continue;
    }
    if (op.code == -2) {
      bool ifelse = op.value == 1;
      // The condition was pushed before the blocks, so it is on top of the stack when the block
      // entry is reached.
      double cond = pop();
      if (cond != 0) {
        if (!run_ps(prog, i + 1, op.then_end, st, budget)) return false;
      } else if (ifelse) {
        if (!run_ps(prog, op.then_end, op.else_end, st, budget)) return false;
      }
      // The loop's increment then lands on else_end, the first entry after both parts.
      i = op.else_end - 1;
      continue;
    }
    // The top of the stack is the right operand and is popped first: `7 2 sub` gives b = 2, a = 7
    // and the result 5.
    double b, a;
    switch (op.code) {
      case kAbs: st.push_back(std::abs(pop())); break;
      case kAdd:
        b = pop();
        a = pop();
        st.push_back(a + b);
        break;
      case kAtan: {
        b = pop();
        a = pop();
        // atan2 gives -180 to 180 degrees while the operator's result runs from 0 to 360: `-1 0
        // atan` comes out as -90 and is pushed as 270.
        double d = std::atan2(a, b) * 180 / M_PI;
        st.push_back(d < 0 ? d + 360 : d);
        break;
      }
      case kCeiling: st.push_back(std::ceil(pop())); break;
      case kCos: st.push_back(std::cos(pop() * M_PI / 180)); break;
      case kCvi: st.push_back(std::trunc(pop())); break;
      // Nothing to convert, since the stack holds doubles throughout.
      case kCvr: break;
      case kDiv:
        b = pop();
        a = pop();
        // Division by zero gives 0, which keeps infinities out of the colour values; idiv and mod
        // do the same.
        st.push_back(b == 0 ? 0 : a / b);
        break;
      case kExp:
        b = pop();
        a = pop();
        st.push_back(std::pow(a, b));
        break;
      case kFloor: st.push_back(std::floor(pop())); break;
      case kIdiv:
        b = std::trunc(pop());
        a = std::trunc(pop());
        st.push_back(b == 0 ? 0 : std::trunc(a / b));
        break;
      case kLn: st.push_back(std::log(pop())); break;
      case kLog: st.push_back(std::log10(pop())); break;
      case kMod:
        b = std::trunc(pop());
        a = std::trunc(pop());
        st.push_back(b == 0 ? 0 : std::fmod(a, b));
        break;
      case kMul:
        b = pop();
        a = pop();
        st.push_back(a * b);
        break;
      case kNeg: st.push_back(-pop()); break;
      // Halves go up, also below zero: -2.5 gives -2, where std::round would give -3.
      case kRound: st.push_back(std::floor(pop() + 0.5)); break;
      case kSin: st.push_back(std::sin(pop() * M_PI / 180)); break;
      case kSqrt: st.push_back(std::sqrt(std::max(0.0, pop()))); break;
      case kSub:
        b = pop();
        a = pop();
        st.push_back(a - b);
        break;
      case kTruncate: st.push_back(std::trunc(pop())); break;
      case kAnd:
        b = pop();
        a = pop();
        st.push_back(static_cast<double>(ps_int(a) & ps_int(b)));
        break;
      case kOr:
        b = pop();
        a = pop();
        st.push_back(static_cast<double>(ps_int(a) | ps_int(b)));
        break;
      case kXor:
        b = pop();
        a = pop();
        st.push_back(static_cast<double>(ps_int(a) ^ ps_int(b)));
        break;
      case kBitshift: {
        b = pop();
        a = pop();
        // Unsigned, so the left shift of a negative number is well defined. Positive counts shift
        // left, negative ones right: `1 3 bitshift` is 8 and `16 -2 bitshift` is 4. Counts of 63
        // and more give 0, and the test on s runs before -s is formed, so the smallest int64 is
        // never negated.
        auto x = static_cast<uint64_t>(ps_int(a));
        int64_t s = ps_int(b);
        st.push_back(
            static_cast<double>(static_cast<int64_t>(s >= 0 ? (s < 63 ? x << s : 0) : (s > -63 ? x >> -s : 0))));
        break;
      }
      case kEq:
        b = pop();
        a = pop();
        st.push_back(a == b);
        break;
      case kNe:
        b = pop();
        a = pop();
        st.push_back(a != b);
        break;
      case kGe:
        b = pop();
        a = pop();
        st.push_back(a >= b);
        break;
      case kGt:
        b = pop();
        a = pop();
        st.push_back(a > b);
        break;
      case kLe:
        b = pop();
        a = pop();
        st.push_back(a <= b);
        break;
      case kLt:
        b = pop();
        a = pop();
        st.push_back(a < b);
        break;
      case kNot:
        a = pop();
        // Booleans are the plain numbers 0 and 1 here, so these two flip as truth values and other
        // numbers bitwise: `5 not` is -6.
        st.push_back(a == 0 ? 1 : (a == 1 ? 0 : static_cast<double>(~ps_int(a))));
        break;
      case kTrue: st.push_back(1); break;
      case kFalse: st.push_back(0); break;
      case kDup:
        if (!st.empty()) st.push_back(st.back());
        break;
      case kPop: pop(); break;
      case kExch:
        if (st.size() >= 2) std::swap(st[st.size() - 1], st[st.size() - 2]);
        break;
      case kCopy: {
        // The range is tested on the double, before the conversion to size_t, so a negative count
        // or NaN does nothing. The end is fixed before the loop because the stack grows inside it.
        double k = pop();
        if (k >= 0 && k <= static_cast<double>(st.size())) {
          size_t n = static_cast<size_t>(k);
          for (size_t j = st.size() - n, e = st.size(); j < e; ++j) st.push_back(st[j]);
        }
        break;
      }
      case kIndex: {
        double k = pop();
        // Counted from the top after the index itself is popped: `0 index` repeats the top value.
        // An index outside the stack pushes 0.
        st.push_back(k >= 0 && k < static_cast<double>(st.size()) ? st[st.size() - 1 - static_cast<size_t>(k)] : 0);
        break;
      }
      case kRoll: {
        // The shift j lies above the group size k, so it is popped first. `1 2 3 3 1 roll` has j =
        // 1 and k = 3 and leaves 3 1 2.
        int64_t j = ps_int(pop()), k = ps_int(pop());
        if (k > 0 && static_cast<uint64_t>(k) <= st.size()) {
          // Brings the shift into 0..k-1, which the rotation needs: j = -1 with k = 3 becomes 2.
          j = ((j % k) + k) % k;
          std::rotate(st.end() - k, st.end() - j, st.end());
        }
        break;
      }
      default: break;
    }
  }
  return true;
}

// Steps left for the functions of the page being drawn on this thread (unbounded outside a page).
thread_local int64_t t_page_function_steps = -1;

// Takes `n` steps from the page's budget; false once it is spent.
bool take_function_steps(int64_t n) {
  if (t_page_function_steps < 0) return true;
  if (t_page_function_steps < n) {
    // Zero, not below it: a negative value means that no budget is in force. From here on later
    // calls on this page are refused too.
    t_page_function_steps = 0;
    return false;
  }
  t_page_function_steps -= n;
  return true;
}

}  // namespace

// Range decides when present: six numbers mean three outputs. A stitching function is taken to
// have as many outputs as its first part.
size_t PdfFunction::outputs() const {
  if (!range.empty()) return range.size() / 2;
  if (type == 2) return std::max(c0.size(), c1.size());
  if (type == 3 && !parts.empty()) return parts[0]->outputs();
  return 1;
}

SharedFunction read_function(Obj o, int depth) {
  // A stitching function that lists itself (or a longer cycle) ends here.
  if (depth > limits::kMaxFunctionDepth) return nullptr;
  return [&]() -> SharedFunction {
    Obj f = resolve(o);
    Obj d = as_dict(f);
    if (!is_dict(d)) return nullptr;
    auto fn = std::make_shared<PdfFunction>();
    fn->type = static_cast<int>(object_int(dict_get_resolved_value(d, "FunctionType")).value_or(-1));
    fn->domain = numbers(dict_get(d, "Domain"));
    fn->range = numbers(dict_get(d, "Range"));
    // Guarantees at least one pair, so eval_function may read domain[0] and domain[1] without a
    // test.
    if (fn->domain.size() < 2) fn->domain = {0, 1};
    switch (fn->type) {
      case 0: {
        // Clamped before the cast, so the int is in range and size - 1 is never negative.
        for (double v : numbers(dict_get(d, "Size"))) fn->size.push_back(static_cast<int>(std::clamp(v, 1.0, 65536.0)));
        fn->bps = static_cast<int>(object_int(dict_get_resolved_value(d, "BitsPerSample")).value_or(8));
        fn->encode = numbers(dict_get(d, "Encode"));
        fn->decode = numbers(dict_get(d, "Decode"));
        // Every input needs its Domain pair and the table must be of a size a file can hold.
        if (fn->size.empty() || fn->size.size() > limits::kMaxSampledInputs ||
            fn->domain.size() < 2 * fn->size.size() || fn->range.size() < 2)
          return nullptr;
        if (fn->bps != 1 && fn->bps != 2 && fn->bps != 4 && fn->bps != 8 && fn->bps != 12 && fn->bps != 16 &&
            fn->bps != 24 && fn->bps != 32)
          return nullptr;
        // Grid cells times outputs, tested after each factor so that it stops growing once past
        // the limit. A 16 × 16 × 16 grid with 3 outputs holds 12288 values.
        uint64_t values = fn->range.size() / 2;
        for (int n : fn->size) {
          values *= static_cast<uint64_t>(n);
          if (values > limits::kMaxSampledValues) return nullptr;
        }
        auto data = stream_data_decoded(f);
        if (!data) return nullptr;
        fn->samples = std::move(*data);
        break;
      }
      case 2: {
        auto c0 = numbers(dict_get(d, "C0")), c1 = numbers(dict_get(d, "C1"));
        if (!c0.empty()) fn->c0 = c0;
        if (!c1.empty()) fn->c1 = c1;
        fn->n = object_number(dict_get_resolved_value(d, "N")).value_or(1);
        break;
      }
      case 3: {
        for (Obj x : array_items(dict_get_resolved_value(d, "Functions"))) {
          auto p = read_function(x, depth + 1);
          // One unusable part rejects the whole function: Bounds and Encode are matched to the
          // parts by position, and leaving one out would shift them.
          if (!p) return nullptr;
          fn->parts.push_back(p);
        }
        fn->bounds = numbers(dict_get(d, "Bounds"));
        fn->encode = numbers(dict_get(d, "Encode"));
        if (fn->parts.empty()) return nullptr;
        break;
      }
      case 4: {
        auto data = stream_data_decoded(f);
        if (!data) return nullptr;
        size_t pos = 0;
        if (!parse_ps(*data, pos, fn->program, 0)) return nullptr;
        break;
      }
      default: return nullptr;
    }
    return fn;
  }();
}

std::vector<double> eval_function(const PdfFunction& f, const std::vector<double>& in_raw) {
  std::vector<double> in = in_raw;
  // Inputs are first held to their Domain pairs. min and max put each pair in order, because
  // std::clamp requires its lower limit not to exceed the upper.
  for (size_t i = 0; i < in.size() && 2 * i + 1 < f.domain.size(); ++i)
    in[i] = std::clamp(in[i], std::min(f.domain[2 * i], f.domain[2 * i + 1]),
                       std::max(f.domain[2 * i], f.domain[2 * i + 1]));
  std::vector<double> out;
  double x = in.empty() ? 0 : in[0];
  switch (f.type) {
    case 0: {
      // Multilinear would be exact; nearest-below with linear blend along the first input is
      // what one-input sampled functions (the common case) need.
      size_t m = f.size.size(), nout = f.range.size() / 2;
      std::vector<double> e(m);
      // index0 and index1 are the grid cells below and above the first input; along the other
      // inputs both use the lower cell. The first input varies fastest: with Size [4 3], cell (2,
      // 1) is 2 + 1 × 4 = 6.
      size_t stride = 1, index0 = 0, index1 = 0;
      double frac = 0;
      for (size_t i = 0; i < m; ++i) {
        double xi = i < in.size() ? in[i] : 0;
        double e0 = 2 * i < f.encode.size() ? f.encode[2 * i] : 0;
        double e1 = 2 * i + 1 < f.encode.size() ? f.encode[2 * i + 1] : f.size[i] - 1;
        // Maps the input onto the grid. With 5 samples over 0..1 and no Encode, 0.6 gives v = 2.4,
        // so lo = 2, hi = 3 and frac = 0.4.
        double v =
            std::clamp(interp(xi, f.domain[2 * i], f.domain.size() > 2 * i + 1 ? f.domain[2 * i + 1] : 1, e0, e1), 0.0,
                       static_cast<double>(f.size[i] - 1));
        size_t lo = static_cast<size_t>(std::floor(v));
        // At the last sample hi stays equal to lo, so nothing past the grid is read.
        size_t hi = std::min<size_t>(lo + 1, f.size[i] - 1);
        if (i == 0) frac = v - lo;
        index0 += lo * stride;
        index1 += (i == 0 ? hi : lo) * stride;
        stride *= f.size[i];
      }
      double maxv = std::ldexp(1.0, std::clamp(f.bps, 1, 32)) - 1;
      auto sample = [&](size_t idx, size_t j) -> double {
        // Samples are packed without gaps, high bit first. With 12 bits and one output, sample 1
        // starts at bit 12, in the middle of the second byte.
        uint64_t bit = (idx * nout + j) * static_cast<uint64_t>(f.bps);
        // A table shorter than its Size promises reads as 0 past its end.
        if ((bit + f.bps + 7) / 8 > f.samples.size()) return 0;
        uint64_t v = 0;
        for (int b = 0; b < f.bps; ++b) {
          uint64_t k = bit + b;
          v = (v << 1) | ((static_cast<uint8_t>(f.samples[k / 8]) >> (7 - k % 8)) & 1);
        }
        return static_cast<double>(v);
      };
      for (size_t j = 0; j < nout; ++j) {
        double s = sample(index0, j) * (1 - frac) + sample(index1, j) * frac;
        // Decode falls back to Range: an 8-bit sample of 255 then maps to the upper end of its
        // output's range.
        double d0 = 2 * j < f.decode.size() ? f.decode[2 * j] : f.range[2 * j];
        double d1 = 2 * j + 1 < f.decode.size() ? f.decode[2 * j + 1] : f.range[2 * j + 1];
        out.push_back(interp(s, 0, maxv, d0, d1));
      }
      break;
    }
    case 2: {
      size_t n = std::max(f.c0.size(), f.c1.size());
      // pow of a negative base with a fractional exponent is NaN, so 0 is used instead. With C0 =
      // 0, C1 = 1 and N = 2, x = 0.5 gives 0.25.
      double p = (x < 0 && f.n != std::floor(f.n)) ? 0 : std::pow(x, f.n);
      for (size_t j = 0; j < n; ++j) {
        double a = j < f.c0.size() ? f.c0[j] : 0, b = j < f.c1.size() ? f.c1[j] : 1;
        out.push_back(a + p * (b - a));
      }
      break;
    }
    case 3: {
      // Picks the part whose interval holds x. A value on a bound belongs to the part above it:
      // with Bounds [0.3 0.7] and three parts, 0.3 selects part 1. The test against k keeps i
      // valid when there are more bounds than parts.
      size_t k = f.parts.size(), i = 0;
      while (i < f.bounds.size() && i + 1 < k && x >= f.bounds[i]) ++i;
      double lo = i == 0 ? f.domain[0] : f.bounds[i - 1];
      double hi = i < f.bounds.size() ? f.bounds[i] : f.domain[1];
      double e0 = 2 * i < f.encode.size() ? f.encode[2 * i] : 0,
             e1 = 2 * i + 1 < f.encode.size() ? f.encode[2 * i + 1] : 1;
      // The part sees x rescaled to its Encode pair: 0.4 within 0.3..0.7 and Encode [0 1] becomes
      // 0.25. The nesting was limited when the function was read.
      out = eval_function(*f.parts[i], {interp(x, lo, hi, e0, e1)});
      break;
    }
    case 4: {
      size_t n = f.range.size() / 2;
      out.assign(n, 0);
      // Each run costs at most its program's length; a page whose budget is spent paints zeros.
      auto cost = static_cast<int64_t>(f.program.size()) + 1;
      // There are no loops in a program, so an entry runs at most once and its length bounds the
      // run. That full cost is taken up front, whichever branches are followed.
      if (!take_function_steps(cost)) break;
      std::vector<double> st = in;
      int64_t budget = cost;
      run_ps(f.program, 0, f.program.size(), st, budget);
      // Results are taken from the top down, the last output being the top. For 3 outputs, a stack
      // of 9 0.1 0.2 0.3 gives 0.1 0.2 0.3; a stack that is too short leaves zeros in the first
      // outputs.
      for (size_t j = 0; j < n && j < st.size(); ++j) out[n - 1 - j] = st[st.size() - 1 - j];
      break;
    }
    default: break;
  }
  for (size_t j = 0; j < out.size() && 2 * j + 1 < f.range.size(); ++j)
    out[j] = std::clamp(out[j], f.range[2 * j], f.range[2 * j + 1]);
  return out;
}

// The former value is kept and put back by the destructor, so a nested object gets a full budget
// and the outer one continues with its own. The counter is per thread, so the object works for
// drawing on the thread that made it.
PageFunctionBudget::PageFunctionBudget() : saved_(t_page_function_steps) {
  t_page_function_steps = static_cast<int64_t>(limits::kMaxFunctionStepsPerPage);
}
PageFunctionBudget::~PageFunctionBudget() { t_page_function_steps = saved_; }

// A single function delivers all the components; with several, each gives one, its first output,
// and an empty result counts as 0.
std::vector<double> eval_functions(const std::vector<SharedFunction>& fs, const std::vector<double>& in) {
  if (fs.size() == 1) return eval_function(*fs[0], in);
  std::vector<double> out;
  for (const auto& f : fs) {
    auto r = eval_function(*f, in);
    out.push_back(r.empty() ? 0 : r[0]);
  }
  return out;
}

// CMYK starts as black through K = 1, and Separation and DeviceN start at full tint. For Pattern,
// ncomp is 0 and the list is empty.
std::vector<double> ColorSpace::initial() const {
  switch (kind) {
    case Kind::Cmyk: return {0, 0, 0, 1};
    case Kind::Separation:
    case Kind::DeviceN: return std::vector<double>(ncomp, 1.0);
    default: return std::vector<double>(ncomp, 0.0);
  }
}

// Built on first use and then shared; the language runs such a static initialiser once, even with
// several threads.
SharedSpace device_gray() {
  static const SharedSpace s = std::make_shared<ColorSpace>(ColorSpace{.kind = ColorSpace::Kind::Gray, .ncomp = 1});
  return s;
}
SharedSpace device_rgb() {
  static const SharedSpace s = std::make_shared<ColorSpace>(ColorSpace{.kind = ColorSpace::Kind::Rgb, .ncomp = 3});
  return s;
}
SharedSpace device_cmyk() {
  static const SharedSpace s = std::make_shared<ColorSpace>(ColorSpace{.kind = ColorSpace::Kind::Cmyk, .ncomp = 4});
  return s;
}

namespace {
// Covers the short names of inline images too, and treats the calibrated spaces as their device
// counterparts. Null for another name lets read_color_space try the resources.
SharedSpace by_name(std::string_view n) {
  if (n == "DeviceGray" || n == "G" || n == "CalGray") return device_gray();
  if (n == "DeviceRGB" || n == "RGB" || n == "CalRGB") return device_rgb();
  if (n == "DeviceCMYK" || n == "CMYK") return device_cmyk();
  if (n == "Pattern") {
    static const SharedSpace s =
        std::make_shared<ColorSpace>(ColorSpace{.kind = ColorSpace::Kind::Pattern, .ncomp = 0});
    return s;
  }
  return nullptr;
}
}  // namespace

SharedSpace read_color_space(Obj o, Obj resources, int depth) {
  if (depth > 8) return nullptr;
  o = resolve(o);
  if (auto n = name_of(o)) {
    if (auto s = by_name(*n)) return s;
    Obj cs = as_dict(dict_get_resolved_value(as_dict(resources), "ColorSpace"));
    Obj e = dict_get_resolved_value(cs, *n);
    // The resources are not passed on, so a name listed under itself ends here, and names inside
    // the entry can only be built-in ones.
    if (is_present(e)) return read_color_space(e, Obj(), depth + 1);
    return nullptr;
  }
  auto items = array_items(o);
  if (items.empty()) return nullptr;
  auto fam = name_of(resolve(items[0]));
  if (!fam) return nullptr;
  if (items.size() == 1) return by_name(*fam);
  auto cs = std::make_shared<ColorSpace>();
  if (*fam == "CalGray") return device_gray();
  if (*fam == "CalRGB") return device_rgb();
  if (*fam == "ICCBased") {
    Obj d = as_dict(items[1]);
    auto n = object_int(dict_get_resolved_value(d, "N")).value_or(0);
    // The profile itself is not read. The Alternate is used when its component count agrees with
    // N; otherwise N chooses a device space: 1 is gray, 4 is CMYK and anything else, a missing N
    // included, is RGB.
    if (auto alt = read_color_space(dict_get(d, "Alternate"), resources, depth + 1);
        alt && alt->ncomp == static_cast<size_t>(n))
      return alt;
    return n == 1 ? device_gray() : n == 4 ? device_cmyk() : device_rgb();
  }
  if (*fam == "Lab") {
    cs->kind = ColorSpace::Kind::Lab;
    cs->ncomp = 3;
    Obj d = as_dict(items[1]);
    auto w = numbers(dict_get(d, "WhitePoint"));
    if (w.size() == 3) cs->white = {w[0], w[1], w[2]};
    auto r = numbers(dict_get(d, "Range"));
    if (r.size() == 4) cs->lab_range = {r[0], r[1], r[2], r[3]};
    return cs;
  }
  if (*fam == "Indexed" || *fam == "I") {
    if (items.size() < 4) return nullptr;
    cs->kind = ColorSpace::Kind::Indexed;
    cs->ncomp = 1;
    cs->base = read_color_space(items[1], resources, depth + 1);
    // to_rgb turns the table's bytes directly into base components, so the base must be a space
    // with real components of its own.
    if (!cs->base || cs->base->kind == ColorSpace::Kind::Indexed || cs->base->kind == ColorSpace::Kind::Pattern)
      return nullptr;
    // Clamped as a 64-bit value before the narrowing. An index is at most 255.
    cs->hival = static_cast<int>(std::clamp<int64_t>(object_int(resolve(items[2])).value_or(0), 0, 255));
    Obj lk = resolve(items[3]);
    if (is_stream(lk))
      cs->lookup = stream_data_decoded(lk).value_or("");
    else
      cs->lookup = string_of(lk).value_or("");
    return cs;
  }
  if (*fam == "Separation" || *fam == "DeviceN") {
    bool sep = *fam == "Separation";
    if (items.size() < 4) return nullptr;
    cs->kind = sep ? ColorSpace::Kind::Separation : ColorSpace::Kind::DeviceN;
    std::vector<std::string> names;
    if (sep)
      names.push_back(name_of(resolve(items[1])).value_or(""));
    else
      for (Obj x : array_items(resolve(items[1]))) names.push_back(name_of(resolve(x)).value_or(""));
    cs->ncomp = std::max<size_t>(1, names.size());
    // all_of is true for an empty list, so a DeviceN space without names counts as painting
    // nothing.
    cs->none = std::all_of(names.begin(), names.end(), [](const std::string& s) { return s == "None"; });
    cs->all = sep && names[0] == "All";
    cs->base = read_color_space(items[2], resources, depth + 1);
    // An array gives one function per component. Unreadable functions are not fatal to the space:
    // if none is left, to_rgb paints the tint as gray.
    Obj f = resolve(items[3]);
    if (is_array(f)) {
      for (Obj x : array_items(f))
        if (auto fn = read_function(x)) cs->tint.push_back(fn);
    } else if (auto fn = read_function(f)) {
      cs->tint.push_back(fn);
    }
    if (!cs->base) return nullptr;
    return cs;
  }
  if (*fam == "Pattern") {
    cs->kind = ColorSpace::Kind::Pattern;
    cs->ncomp = 0;
    // A null base is kept, unlike in the spaces above; to_rgb does not use the base of a pattern.
    cs->base = read_color_space(items[1], resources, depth + 1);
    return cs;
  }
  return by_name(*fam);
}

namespace {
// A fitted print model of device CMYK: the coloured inks blend between the eight corners of the
// ink cube (linear light), then black darkens along a ramp measured on paper.
struct CmykModel {
  // Corners in ink order: none, C, M, C+M, Y, C+Y, M+Y, C+M+Y.
  static constexpr double kA[8][3] = {{1.0, 1.0, 1.0},
                                      {0.0, 0.5255124742888915, 0.9121552476781407},
                                      {0.9136433221072985, 0.0, 0.42522357014872675},
                                      {0.12556089037153456, 0.0619796609926663, 0.43388385856283024},
                                      {1.0333080900692313, 0.8893291699120791, 0.0403759198981309},
                                      {0.0, 0.5100932456208752, 0.1910774647056676},
                                      {0.9207694041359025, 0.03831902995269389, 0.05602530888967981},
                                      {0.13208239123281101, 0.07644926149995385, 0.10755473242606348}};
  // Added after the power, which cannot go below zero by itself. For full cyan it takes red to
  // about -0.18, which srgb_encode then clamps to 0, and it also pulls red down in lighter mixes.
  static constexpr double kB[8][3] = {{0, 0, 0}, {-0.179803, 0, 0}, {0, -0.001406, 0}, {0, 0, 0},
                                      {0, 0, 0}, {-0.074325, 0, 0}, {0, 0, 0},         {0, 0, 0}};
  static constexpr double kInkGamma[3] = {1.176647, 1.212366, 1.145622};
  static constexpr double kChannelPower[3] = {1.553623, 1.348579, 1.536033};
  // Nine steps of K from 0 to 1 in eighths, held in linear light.
  std::array<std::array<double, 3>, 9> ramp{};
  CmykModel() {
    static constexpr int kRamp[9][3] = {{255, 255, 255}, {225, 226, 228}, {199, 200, 202},
                                        {173, 174, 178}, {147, 149, 152}, {123, 125, 128},
                                        {99, 99, 102},   {69, 70, 71},    {35, 31, 32}};
    for (int i = 0; i < 9; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        double x = kRamp[i][ch] / 255.0;
        // The ramp's bytes are sRGB-encoded and must be made linear before they can be multiplied
        // with the ink colour: 147 becomes about 0.29.
        ramp[i][ch] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
      }
  }
};

double srgb_encode(double v) {
  // The clamp comes first because corner values slightly above 1 and the negative corrections can
  // leave 0..1, and pow of a negative number would be NaN.
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
}  // namespace

Rgb cmyk_to_rgb(double c, double m, double y, double k) {
  static const CmykModel model;
  // NaN is tested separately, as std::clamp would let it through.
  auto unit = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  double ink[3] = {unit(c), unit(m), unit(y)};
  k = unit(k);
  for (int i = 0; i < 3; ++i) ink[i] = ink[i] > 0 ? std::pow(ink[i], 1 / CmykModel::kInkGamma[i]) : 0;
  double out[3];
  double t = 8 * k;
  // Capped at 7 so that ramp[i + 1] exists: k = 1 gives t = 8, i = 7 and f = 1, which is the last
  // step. For k = 0.3, t = 2.4 blends steps 2 and 3.
  int i = std::min(static_cast<int>(std::floor(t)), 7);
  double f = t - i;
  for (int ch = 0; ch < 3; ++ch) {
    double sa = 0, sb = 0;
    for (int corner = 0; corner < 8; ++corner) {
      double w = 1;
      // Bit n of the corner number says whether ink n is present. Corner 5, binary 101, is cyan
      // with yellow and weighs c × (1 - m) × y. The eight weights add up to 1.
      for (int n = 0; n < 3; ++n) w *= (corner >> n & 1) ? ink[n] : 1 - ink[n];
      sa += w * CmykModel::kA[corner][ch];
      sb += w * CmykModel::kB[corner][ch];
    }
    double base = std::pow(std::max(sa, 0.0), CmykModel::kChannelPower[ch]) + sb;
    // With no coloured ink the base is 1 and the ramp alone decides, so k = 1 alone gives the dark
    // gray 35, 31, 32 and not pure zero.
    double black = model.ramp[i][ch] * (1 - f) + model.ramp[i + 1][ch] * f;
    out[ch] = srgb_encode(base * black);
  }
  return {out[0], out[1], out[2]};
}

// Missing components read as 0. `paints` may be null and is set false just for a space whose
// colorants are all None; the nested calls pass null, so the outer space alone decides it.
Rgb to_rgb(const ColorSpace& cs, const std::vector<double>& v, bool* paints) {
  if (paints) *paints = true;
  auto at = [&](size_t i) { return i < v.size() ? v[i] : 0.0; };
  switch (cs.kind) {
    case ColorSpace::Kind::Gray: return {at(0), at(0), at(0)};
    case ColorSpace::Kind::Rgb: return {at(0), at(1), at(2)};
    case ColorSpace::Kind::Cmyk: return cmyk_to_rgb(at(0), at(1), at(2), at(3));
    case ColorSpace::Kind::Lab: {
      double L = std::clamp(at(0), 0.0, 100.0), a = std::clamp(at(1), cs.lab_range[0], cs.lab_range[1]),
             b = std::clamp(at(2), cs.lab_range[2], cs.lab_range[3]);
      // Inverse of the CIE Lab curve: a cube above 6/29 and a straight line below. L = 100 with a
      // = b = 0 gives M = 1 and so exactly the white point.
      auto g = [](double t) { return t >= 6.0 / 29 ? t * t * t : 108.0 / 841 * (t - 4.0 / 29); };
      double M = (L + 16) / 116;
      double X = cs.white[0] * g(M + a / 500), Y = cs.white[1] * g(M), Z = cs.white[2] * g(M - b / 200);
      double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z, gg = -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
             bb = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
      auto enc = [](double c) {
        c = std::clamp(c, 0.0, 1.0);
        return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
      };
      return {enc(r), enc(gg), enc(bb)};
    }
    case ColorSpace::Kind::Indexed: {
      if (!cs.base) return {};
      // Rounded and held to 0..hival, so a stray index takes the nearest end of the palette.
      int idx = std::clamp(static_cast<int>(std::lround(at(0))), 0, cs.hival);
      size_t n = cs.base->ncomp;
      std::vector<double> comps(n, 0);
      for (size_t j = 0; j < n; ++j) {
        // Entries are stored one after another: with an RGB base, index 2 reads bytes 6, 7 and 8.
        // Bytes missing from a short table count as 0.
        size_t k = static_cast<size_t>(idx) * n + j;
        comps[j] = k < cs.lookup.size() ? static_cast<uint8_t>(cs.lookup[k]) / 255.0 : 0;
      }
      if (cs.base->kind == ColorSpace::Kind::Lab) {  // lookup bytes span the Lab ranges
        comps[0] *= 100;
        comps[1] = cs.base->lab_range[0] + comps[1] * (cs.base->lab_range[1] - cs.base->lab_range[0]);
        comps[2] = cs.base->lab_range[2] + comps[2] * (cs.base->lab_range[3] - cs.base->lab_range[2]);
      }
      return to_rgb(*cs.base, comps, nullptr);
    }
    case ColorSpace::Kind::Separation:
    case ColorSpace::Kind::DeviceN: {
      if (cs.none) {
        if (paints) *paints = false;
        return {};
      }
      // Tints are subtractive, 1 being full ink: 0.25 gives a gray of 0.75. The same gray stands
      // in below when there is no tint function to apply.
      if (cs.all) return {1 - at(0), 1 - at(0), 1 - at(0)};
      if (!cs.base || cs.tint.empty()) return {1 - at(0), 1 - at(0), 1 - at(0)};
      return to_rgb(*cs.base, eval_functions(cs.tint, v), nullptr);
    }
    case ColorSpace::Kind::Pattern: return {};
  }
  return {};
}

}  // namespace vellith::pdf::raster
