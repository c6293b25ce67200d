/*
 * Reads the CMap program of a composite font into an EmbeddedCMap and answers lookups on it. The
 * text is cut into tokens, one pass over them acts on usecmap and the begin operators, and the CID
 * ranges are then made ascending and disjoint. Reading from a stream also takes the parent from
 * the UseCMap entry when the program names none. The lookups for a CID, the code space and the
 * ordering walk from the child up its parent chain, with the same depth limit as the reader.
 */
#include "vellith-pdf/fonts/embedded_cmap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/hex.h"

namespace vellith::pdf {

namespace {

// Bounds both the reading of nested UseCMap streams and the walks over the finished chain, so a
// stream that names itself as its parent ends after four maps.
constexpr int kMaxParentDepth = 4;
// Adobe's largest CMaps are well under a megabyte of program text and about 5,000 ranges; a
// hostile stream is read up to these bounds and no further.
constexpr size_t kMaxProgramBytes = size_t{8} << 20;
constexpr size_t kMaxEntries = 1u << 20;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0'; }
bool is_delim(char c) {
  return is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}';
}

struct Token {
  enum class Kind : uint8_t { Name, Hex, Number, Word } kind;
  std::string_view text;  // name without "/", word or number text
  std::string bytes;      // hex string bytes
  double number = 0;
};

// The views in the tokens point into t, so the caller's buffer must outlive them; only hex strings
// own their bytes. Brackets and parentheses are skipped like white space, so the contents of a
// literal string come out as ordinary words.
std::vector<Token> tokens_of(std::string_view t) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (is_white(c) || c == '(' || c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
      ++i;
    } else if (c == '%') {
      while (i < t.size() && t[i] != '\n' && t[i] != '\r') ++i;
    } else if (c == '/') {
      size_t s = ++i;
      while (i < t.size() && !is_delim(t[i])) ++i;
      out.push_back({Token::Kind::Name, t.substr(s, i - s), {}, 0});
    } else if (c == '<') {
      // "<<" opens a dictionary, not a hex string. Its closing ">>" needs no case of its own,
      // since a stray ">" is skipped above.
      if (i + 1 < t.size() && t[i + 1] == '<') {
        i += 2;
        continue;
      }
      Token tok{Token::Kind::Hex, {}, {}, 0};
      int hi = -1;
      for (++i; i < t.size() && t[i] != '>'; ++i) {
        int v = base::hex_value(t[i]);
        if (v < 0) continue;
        if (hi < 0) {
          hi = v;
        } else {
          tok.bytes.push_back(static_cast<char>(hi * 16 + v));
          hi = -1;
        }
      }
      // An odd last digit is padded with a zero: <123> becomes the bytes 12 30.
      if (hi >= 0) tok.bytes.push_back(static_cast<char>(hi * 16));
      if (i < t.size()) ++i;
      out.push_back(std::move(tok));
    } else {
      // Every delimiter has been handled by the branches above, so this one takes at least one
      // character and the loop cannot stall.
      size_t s = i;
      while (i < t.size() && !is_delim(t[i])) ++i;
      std::string_view w = t.substr(s, i - s);
      double v = 0;
      auto r = std::from_chars(w.data(), w.data() + w.size(), v);
      if (r.ec == std::errc() && r.ptr == w.data() + w.size())
        out.push_back({Token::Kind::Number, w, {}, v});
      else
        out.push_back({Token::Kind::Word, w, {}, 0});
    }
  }
  return out;
}

// Codes longer than four bytes keep the value of their first four.
uint32_t code_of(const std::string& b) {
  uint32_t v = 0;
  for (size_t k = 0; k < b.size() && k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b[k]);
  return v;
}

uint32_t cid_number(double v) {
  // Written as a negated test so that NaN, which from_chars accepts as a number, also becomes 0.
  // The bounds come before the cast because converting an out-of-range double to an integer is
  // undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

void set_parent(EmbeddedCMap& m, std::string_view name) {
  m.parent_name = std::string(name);
  if (name.starts_with("Identity")) {
    m.identity_parent = true;
  } else {
    m.predefined_parent = predefined_cmap(name);
  }
}

EmbeddedCMap read_stream(const Obj& stream, int depth) {
  EmbeddedCMap m;
  // When the content cannot be decoded, m stays empty and the UseCMap entry below can still supply
  // a parent.
  if (auto d = decode_stream_content(stream)) m = parse_embedded_cmap(*d);
  if (!m.parent_name.empty()) return m;
  Obj use = dict_get_resolved_value(as_dict(stream), "UseCMap");
  if (auto n = name_of(use)) {
    set_parent(m, *n);
  } else if (is_stream(use) && depth + 1 < kMaxParentDepth) {
    m.embedded_parent = std::make_shared<const EmbeddedCMap>(read_stream(use, depth + 1));
  }
  return m;
}

}  // namespace

EmbeddedCMap parse_embedded_cmap(std::string_view bytes) {
  EmbeddedCMap m;
  std::vector<Token> tok = tokens_of(bytes.substr(0, kMaxProgramBytes));
  auto hex = [&](size_t j) { return j < tok.size() && tok[j].kind == Token::Kind::Hex; };
  auto num = [&](size_t j) { return j < tok.size() && tok[j].kind == Token::Kind::Number; };
  for (size_t j = 0; j < tok.size(); ++j) {
    if (tok[j].kind != Token::Kind::Word) continue;
    std::string_view op = tok[j].text;
    if (op == "usecmap") {
      if (j > 0 && tok[j - 1].kind == Token::Kind::Name && m.parent_name.empty()) set_parent(m, tok[j - 1].text);
    } else if (op == "begincodespacerange") {
      // Operands are taken as long as their kinds fit, without trusting the count before the
      // operator. j stops on the last operand used, and the outer loop skips leftovers because
      // they are not words.
      while (hex(j + 1) && hex(j + 2)) {
        const std::string &lo = tok[j + 1].bytes, &hi = tok[j + 2].bytes;
        // Both ends must have the same length of one to four bytes; other pairs are dropped, but
        // still stepped over so that the next pair stays aligned.
        if (!lo.empty() && lo.size() <= 4 && lo.size() == hi.size()) {
          CodespaceRange r;
          r.low.assign(lo.begin(), lo.end());
          r.high.assign(hi.begin(), hi.end());
          m.codespace.push_back(std::move(r));
        }
        j += 2;
      }
    } else if (op == "begincidchar") {
      while (hex(j + 1) && num(j + 2) && m.cid_chars.size() < kMaxEntries) {
        m.cid_chars[code_of(tok[j + 1].bytes)] = cid_number(tok[j + 2].number);
        j += 2;
      }
    } else if (op == "begincidrange") {
      while (hex(j + 1) && hex(j + 2) && num(j + 3) && m.cid_ranges.size() < kMaxEntries) {
        uint32_t lo = code_of(tok[j + 1].bytes), hi = code_of(tok[j + 2].bytes);
        if (lo <= hi) m.cid_ranges.push_back({lo, hi, cid_number(tok[j + 3].number)});
        j += 3;
      }
    }
  }
  // Programs list their ranges in ascending order; then the first range holding a code is the
  // only one, and lookups bisect instead of scanning. Overlapping ranges are cut so the range
  // read first keeps each code, which gives the same answers in that order.
  m.ranges_sorted = true;
  for (size_t k = 1; k < m.cid_ranges.size() && m.ranges_sorted; ++k)
    m.ranges_sorted = m.cid_ranges[k - 1][1] < m.cid_ranges[k][0];
  if (!m.ranges_sorted) {
    // Holds disjoint ranges only. Each new range is cut against it and just the uncovered pieces
    // are added: with 10-20 kept, a range 5-30 starting at CID 100 adds 5-9 from CID 100 and 21-30
    // from CID 116.
    std::map<uint32_t, std::array<uint32_t, 2>> kept;  // low -> high, first CID
    for (const auto& r : m.cid_ranges) {
      auto add = [&](uint64_t a, uint64_t b) {
        kept.emplace(static_cast<uint32_t>(a),
                     std::array<uint32_t, 2>{static_cast<uint32_t>(b), r[2] + static_cast<uint32_t>(a - r[0])});
      };
      // 64-bit, so that stepping past a range that ends at 0xFFFFFFFF does not wrap to 0 and loop
      // again.
      uint64_t cur = r[0], hi = r[1];
      auto it = kept.upper_bound(r[0]);
      // The range that starts at or before r[0] matters only if it reaches r[0]; then the walk
      // begins inside it.
      if (it != kept.begin() && std::prev(it)->second[0] >= r[0]) --it;
      while (cur <= hi) {
        if (it == kept.end() || it->first > hi) {
          add(cur, hi);
          break;
        }
        if (it->first > cur) add(cur, it->first - 1);
        cur = std::max<uint64_t>(cur, uint64_t{it->second[0]} + 1);
        ++it;
      }
    }
    m.cid_ranges.clear();
    for (const auto& [lo, v] : kept) m.cid_ranges.push_back({lo, v[0], v[1]});
    m.ranges_sorted = true;
  }
  return m;
}

EmbeddedCMap embedded_cmap_from_stream(const Obj& stream) { return read_stream(stream, 0); }

std::optional<uint32_t> embedded_cmap_cid(const EmbeddedCMap& cmap, uint32_t code) {
  const EmbeddedCMap* cur = &cmap;
  for (int depth = 0; cur && depth < kMaxParentDepth; ++depth) {
    if (auto it = cur->cid_chars.find(code); it != cur->cid_chars.end()) return it->second;
    if (cur->ranges_sorted) {
      // Bisects on the high ends: the first range ending at or after the code is the only one that
      // can hold it, and its low end is checked next. With a range 0x20-0x7E starting at CID 1,
      // code 0x41 gives 1 + 0x21 = 34.
      auto it = std::lower_bound(cur->cid_ranges.begin(), cur->cid_ranges.end(), code,
                                 [](const std::array<uint32_t, 3>& r, uint32_t c) { return r[1] < c; });
      if (it != cur->cid_ranges.end() && code >= (*it)[0]) return (*it)[2] + (code - (*it)[0]);
    } else {
      for (const auto& r : cur->cid_ranges) {
        if (code >= r[0] && code <= r[1]) return r[2] + (code - r[0]);
      }
    }
    if (cur->identity_parent) return code;
    // A predefined parent ends the walk, so its answer is final even when it has no CID for the
    // code.
    if (cur->predefined_parent)
      return predefined_cmap_cid({cur->predefined_parent->data, cur->predefined_parent->parent}, code);
    cur = cur->embedded_parent.get();
  }
  return std::nullopt;
}

std::vector<CodespaceRange> embedded_cmap_codespace(const EmbeddedCMap& cmap) {
  std::vector<CodespaceRange> out;
  const EmbeddedCMap* cur = &cmap;
  for (int depth = 0; cur && depth < kMaxParentDepth; ++depth) {
    out.insert(out.end(), cur->codespace.begin(), cur->codespace.end());
    if (cur->identity_parent) {
      out.push_back({{0x00, 0x00}, {0xFF, 0xFF}});
      break;
    }
    if (cur->predefined_parent) {
      auto p = predefined_cmap_codespace({cur->predefined_parent->data, cur->predefined_parent->parent});
      out.insert(out.end(), p.begin(), p.end());
      break;
    }
    cur = cur->embedded_parent.get();
  }
  return out;
}

std::string_view embedded_cmap_ordering(const EmbeddedCMap& cmap) {
  const EmbeddedCMap* cur = &cmap;
  for (int depth = 0; cur && depth < kMaxParentDepth; ++depth) {
    if (cur->predefined_parent) return cur->predefined_parent->ordering;
    cur = cur->embedded_parent.get();
  }
  return {};
}

}  // namespace vellith::pdf
