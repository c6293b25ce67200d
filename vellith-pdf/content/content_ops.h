// Our own tolerant content-stream parser. Operands are kept in one flat pool per stream so a
// page's operations cost no allocation per operator. Damage (stray delimiters, broken strings,
// unterminated arrays) is skipped, never fatal; inline images (BI ... ID ... EI) are read here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::pdf {

// An operand of a content operator.
struct CObj {
  enum class Kind : uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict };
  Kind kind = Kind::Null;
  bool b = false;
  int64_t i = 0;
  double r = 0;
  std::string s;            // name (without "/") or string bytes
  std::vector<CObj> items;  // array elements; dictionary keys (names) and values alternate

  bool is_number() const { return kind == Kind::Int || kind == Kind::Real; }
  double number() const { return kind == Kind::Int ? static_cast<double>(i) : (kind == Kind::Real ? r : 0.0); }
  bool is_name() const { return kind == Kind::Name; }
  bool is_string() const { return kind == Kind::String; }
  const CObj* dict_get(std::string_view key) const;
};

struct ContentOp {
  char name[8] = {};
  uint8_t len = 0;  // 0 for names longer than 7 bytes, which no reader handles
  uint32_t first = 0;
  uint32_t count = 0;
  std::string_view op() const { return {name, len}; }
};

struct ContentOps {
  std::vector<ContentOp> ops;
  std::vector<CObj> operands;
  std::span<const CObj> args(const ContentOp& op) const { return {operands.data() + op.first, op.count}; }
};

// Per-stream budget: beyond this many operators the rest of a stream is not read.
inline constexpr size_t kMaxContentOps = 2'000'000;

// Parses content bytes. Never fails: what cannot be read is skipped. An inline image becomes the
// operator "BI" with two operands, its dictionary (abbreviated keys as written) and its raw data.
ContentOps parse_content_ops(std::string_view bytes);

using SharedOps = std::shared_ptr<const ContentOps>;

}  // namespace vellith::pdf
