/*
 * Splits a content stream into a list of operators and one shared pool of operands. Parser::run
 * appends operands to the pool as they come, and each operator then claims the run gathered since
 * the previous one as a first index and a count. Nested arrays and dictionaries are read
 * recursively into their own items, while an inline image is folded into a single BI operator.
 * Damaged input does not stop the parse: stray tokens are skipped and unclosed objects end with
 * the data. The reading methods share one cursor, so each must leave it where the next one should
 * start.
 */
#include "vellith-pdf/content/content_ops.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/hex.h"

namespace vellith::pdf {

// Items alternate key and value, so the search steps by two and the first of duplicate keys wins.
// The pointer leads into items and lasts only as long as that vector is unchanged.
const CObj* CObj::dict_get(std::string_view key) const {
  if (kind != Kind::Dict) return nullptr;
  for (size_t k = 0; k + 1 < items.size(); k += 2) {
    if (items[k].s == key) return &items[k + 1];
  }
  return nullptr;
}

namespace {

inline bool is_ws(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool is_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// Applies to the operands waiting for one operator and, separately, to the elements of one array.
constexpr size_t kMaxOperands = 100000;
// Bounds the recursion of read_object, so deeply nested brackets cannot exhaust the call stack.
constexpr int kMaxNesting = 64;

// Holds a view of the bytes and a cursor, good for one run. The view must stay valid until run
// returns.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  ContentOps run() {
    ContentOps out;
    // Typical text streams hold an operand every 6-8 bytes and an operator every 12-16: room
    // up front saves the regrowth moves. Capped so a huge stream does not reserve on a guess.
    size_t guess = std::min(s_.size(), size_t{8} << 20);
    out.operands.reserve(guess / 8);
    out.ops.reserve(guess / 16);
    // Operands go straight into the pool; those after `start` wait for their operator.
    size_t start = 0;
    // Reaching the operator limit ends the parse and drops the rest of the stream.
    while (out.ops.size() < kMaxContentOps) {
      skip_ws();
      if (p_ >= s_.size()) break;
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == ']' || c == '>' || c == ')' || c == '{' || c == '}') {
        // Stray closing delimiter: damage, skip it.
        ++p_;
        // Takes ">>" as one token.
        if (c == '>' && p_ < s_.size() && s_[p_] == '>') ++p_;
        continue;
      }
      if (is_operand_start(c)) {
        bool room = out.operands.size() - start < kMaxOperands;
        // The reference into the pool stays valid because read_object builds nested values in
        // locals and does not grow the pool.
        CObj& o = out.operands.emplace_back();
        // The object is parsed even without room, since that is what moves the cursor past it;
        // only then is it dropped.
        if (!read_object(o, 0) || !room) out.operands.pop_back();
        continue;
      }
      std::string_view word = read_word();
      if (word.empty()) {
        ++p_;
        continue;
      }
      if (word == "true" || word == "false") {
        CObj& o = out.operands.emplace_back();
        o.kind = CObj::Kind::Bool;
        o.b = word == "true";
        continue;
      }
      if (word == "null") {
        // A default CObj stands for null, and it still takes up an operand position.
        out.operands.emplace_back();
        continue;
      }
      if (word == "BI") {
        // Operands waiting before BI are discarded, so the image's own two operands begin at
        // start.
        out.operands.resize(start);
        read_inline_image(out);
        start = out.operands.size();
        continue;
      }
      ContentOp op;
      // A word too long for the name field still becomes an operator without its name, so it uses
      // up its operands and they don't slide over to the next one.
      if (word.size() <= 7) {
        std::memcpy(op.name, word.data(), word.size());
        op.len = static_cast<uint8_t>(word.size());
      }
      // For "1 0 0 RG 5 w", RG gets first 0 and count 3, and w gets first 3 and count 1.
      op.first = static_cast<uint32_t>(start);
      op.count = static_cast<uint32_t>(out.operands.size() - start);
      start = out.operands.size();
      out.ops.push_back(op);
    }
    // Operands after the last operator belong to none.
    out.operands.resize(start);
    return out;
  }

 private:
  std::string_view s_;
  size_t p_ = 0;

  static bool is_operand_start(unsigned char c) {
    return c == '/' || c == '(' || c == '<' || c == '[' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
  }

  void skip_ws() {
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (is_ws(c)) {
        ++p_;
      } else if (c == '%') {
        while (p_ < s_.size() && s_[p_] != '\n' && s_[p_] != '\r') ++p_;
      } else {
        break;
      }
    }
  }

  // Reads up to white space or a delimiter and returns an empty view, with the cursor unmoved,
  // when it already stands on one. Callers that loop must then step forward themselves.
  std::string_view read_word() {
    size_t b = p_;
    while (p_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (is_ws(c) || is_delim(c)) break;
      ++p_;
    }
    return s_.substr(b, p_ - b);
  }

  // Tries a whole integer first and falls back to a double. The signs are folded by hand, so "--5"
  // is Int 5, while "4-2" fails as a whole integer and becomes Real 4. Integers beyond 64 bits end
  // up as Real too.
  bool read_number(CObj& o) {
    size_t b = p_;
    std::string_view w = read_word();
    if (w.empty()) {
      ++p_;
      return false;
    }
    bool real = w.find('.') != std::string_view::npos;
    // Tolerate forms such as "--5" or "4-2": read the longest numeric prefix.
    const char* st = w.data();
    const char* en = w.data() + w.size();
    bool neg = false;
    while (st < en && (*st == '+' || *st == '-')) {
      if (*st == '-') neg = !neg;
      ++st;
    }
    if (!real) {
      int64_t v = 0;
      auto r = std::from_chars(st, en, v);
      if (r.ec == std::errc() && r.ptr == en) {
        o.kind = CObj::Kind::Int;
        o.i = neg ? -v : v;
        return true;
      }
      if (r.ec == std::errc::result_out_of_range) real = true;
    }
    double v = 0;
    std::string tmp(st, en);
    if (!tmp.empty() && tmp[0] == '.') tmp.insert(tmp.begin(), '0');
    auto r = std::from_chars(tmp.data(), tmp.data() + tmp.size(), v);
    if (r.ec != std::errc() || r.ptr == tmp.data()) {
      // Signs with nothing after them, such as a lone "-", count as 0.
      if (tmp.empty()) {
        o.kind = CObj::Kind::Int;
        o.i = 0;
        return true;
      }
      // The unreadable word stays consumed, so the caller moves on instead of meeting it again.
      p_ = b + w.size();
      return false;
    }
    o.kind = CObj::Kind::Real;
    o.r = neg ? -v : v;
    return true;
  }

  // Reads one object at the cursor, chosen by its first byte. False means there is no usable
  // value; except at the end of the data, the cursor has moved on by then, which the loops of the
  // callers rely on.
  bool read_object(CObj& o, int depth) {
    if (p_ >= s_.size()) return false;
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == '/') {
      ++p_;
      o.kind = CObj::Kind::Name;
      size_t b = p_;
      while (p_ < s_.size() && !is_ws(static_cast<unsigned char>(s_[p_])) &&
             !is_delim(static_cast<unsigned char>(s_[p_])))
        ++p_;
      std::string_view raw = s_.substr(b, p_ - b);
      if (raw.find('#') == std::string_view::npos) {
        o.s.assign(raw);
      } else {
        for (size_t i = 0; i < raw.size(); ++i) {
          // "/A#20B" becomes "A B"; a '#' without two hex digits after it is kept as it stands.
          if (raw[i] == '#' && i + 2 < raw.size() && base::hex_value(raw[i + 1]) >= 0 &&
              base::hex_value(raw[i + 2]) >= 0) {
            o.s.push_back(static_cast<char>(base::hex_value(raw[i + 1]) * 16 + base::hex_value(raw[i + 2])));
            i += 2;
          } else {
            o.s.push_back(raw[i]);
          }
        }
      }
      return true;
    }
    if (c == '(') {
      read_literal(o);
      return true;
    }
    if (c == '<') {
      if (p_ + 1 < s_.size() && s_[p_ + 1] == '<') {
        p_ += 2;
        o.kind = CObj::Kind::Dict;
        read_dict_body(o, depth);
        return true;
      }
      ++p_;
      o.kind = CObj::Kind::String;
      int hi = -1;
      while (p_ < s_.size() && s_[p_] != '>') {
        int v = base::hex_value((s_[p_++]));
        // Anything that isn't a hex digit, white space included, is passed over.
        if (v < 0) continue;
        if (hi < 0) {
          hi = v;
        } else {
          o.s.push_back(static_cast<char>(hi * 16 + v));
          hi = -1;
        }
      }
      // An odd last digit counts as the high half of a byte: "<4A5>" gives 4A 50.
      if (hi >= 0) o.s.push_back(static_cast<char>(hi * 16));
      if (p_ < s_.size()) ++p_;
      return true;
    }
    if (c == '[') {
      ++p_;
      o.kind = CObj::Kind::Array;
      for (;;) {
        skip_ws();
        if (p_ >= s_.size()) break;
        unsigned char d = static_cast<unsigned char>(s_[p_]);
        if (d == ']') {
          ++p_;
          break;
        }
        // At the nesting limit the contents are skipped bytewise up to the next ']' instead of
        // being read deeper.
        if (depth >= kMaxNesting) {
          ++p_;
          continue;
        }
        if (is_operand_start(d)) {
          CObj e;
          // As in run, an element over the limit is still parsed to get past it.
          if (read_object(e, depth + 1) && o.items.size() < kMaxOperands) o.items.push_back(std::move(e));
          continue;
        }
        if (d == ')' || d == '>' || d == '{' || d == '}') {
          ++p_;
          continue;
        }
        // A keyword inside an array: true/false/null are values; an operator ends the array.
        size_t save = p_;
        std::string_view w = read_word();
        if (w == "true" || w == "false") {
          CObj e;
          e.kind = CObj::Kind::Bool;
          e.b = w == "true";
          o.items.push_back(std::move(e));
        } else if (w == "null") {
          o.items.emplace_back();
        } else {
          // The operator is handed back unread, so in "[(a) Tj" the unclosed array ends and run
          // still sees Tj.
          p_ = save;
          break;
        }
      }
      return true;
    }
    return read_number(o);
  }

  // Reads pairs up to ">>", a single '>' or the end of the data. Every key is stored together with
  // a value, null if none could be read, which keeps the key/value alternation that dict_get
  // depends on.
  void read_dict_body(CObj& o, int depth) {
    for (;;) {
      skip_ws();
      if (p_ >= s_.size()) return;
      if (s_[p_] == '>') {
        ++p_;
        if (p_ < s_.size() && s_[p_] == '>') ++p_;
        return;
      }
      if (s_[p_] != '/') {
        // Not a key: skip one token of damage.
        unsigned char d = static_cast<unsigned char>(s_[p_]);
        // Reading the junk as an object skips a whole string or array at once, so names inside it
        // aren't taken for keys.
        if (is_operand_start(d) && depth < kMaxNesting) {
          CObj junk;
          read_object(junk, depth + 1);
        } else {
          size_t b = p_;
          std::string_view w = read_word();
          // ID or BI in key position means the dictionary was not closed. The word is left unread
          // so that the caller can act on it, as read_inline_image does with ID.
          if (w == "ID" || w == "BI") {
            p_ = b;
            return;
          }
          if (p_ == b) ++p_;
        }
        continue;
      }
      CObj key;
      read_object(key, depth + 1);
      skip_ws();
      CObj value;
      // At the nesting limit the value stays null, and its tokens are then skipped by the next
      // rounds of the loop.
      if (p_ < s_.size() && depth < kMaxNesting) {
        unsigned char d = static_cast<unsigned char>(s_[p_]);
        if (is_operand_start(d)) {
          // A failed read leaves a value behind all the same, because the pair must stay complete.
          read_object(value, depth + 1);
        } else if (d != '>') {
          size_t b = p_;
          std::string_view w = read_word();
          if (w == "true" || w == "false") {
            value.kind = CObj::Kind::Bool;
            value.b = w == "true";
          } else if (w == "null") {
          } else {
            p_ = b;
            if (w.empty())
              ++p_;
            else
              p_ = b + w.size();
          }
        }
      }
      o.items.push_back(std::move(key));
      o.items.push_back(std::move(value));
    }
  }

  // Counts parentheses so that balanced ones belong to the text: "(a(b)c)" gives "a(b)c". If the
  // closing one is missing, the string runs to the end of the data.
  void read_literal(CObj& o) {
    ++p_;
    o.kind = CObj::Kind::String;
    int depth = 1;
    while (p_ < s_.size()) {
      char c = s_[p_++];
      if (c == '\\') {
        if (p_ >= s_.size()) break;
        char e = s_[p_++];
        switch (e) {
          case 'n': o.s.push_back('\n'); break;
          case 'r': o.s.push_back('\r'); break;
          case 't': o.s.push_back('\t'); break;
          case 'b': o.s.push_back('\b'); break;
          case 'f': o.s.push_back('\f'); break;
          // A backslash before a line end continues the string without adding a character; CR LF
          // counts as one line end.
          case '\r':
            if (p_ < s_.size() && s_[p_] == '\n') ++p_;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to two more octal digits follow the first: "\101" is 65, 'A'. Values above 255
              // keep their low byte, so "\400" gives 0.
              for (int k = 0; k < 2 && p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '7'; ++k)
                v = v * 8 + (s_[p_++] - '0');
              o.s.push_back(static_cast<char>(v & 0xFF));
            } else {
              // Other escapes just lose the backslash. This covers "\(" and "\)", which thereby
              // don't touch the depth.
              o.s.push_back(e);
            }
        }
      } else if (c == '(') {
        ++depth;
        o.s.push_back(c);
      } else if (c == ')') {
        if (--depth == 0) return;
        o.s.push_back(c);
      } else {
        o.s.push_back(c);
      }
    }
  }

  // Runs right after BI was read and adds exactly one operator, even if ID, EI or the data is
  // missing. Image data is arbitrary bytes and must not reach the tokenizer, so the cursor ends up
  // behind EI.
  void read_inline_image(ContentOps& out) {
    CObj dict;
    dict.kind = CObj::Kind::Dict;
    // Key/value pairs up to ID.
    for (;;) {
      skip_ws();
      if (p_ >= s_.size()) break;
      if (s_[p_] == '/') {
        CObj key, value;
        read_object(key, 1);
        skip_ws();
        if (p_ < s_.size()) {
          unsigned char d = static_cast<unsigned char>(s_[p_]);
          if (is_operand_start(d)) {
            read_object(value, 1);
          } else {
            size_t b = p_;
            std::string_view w = read_word();
            if (w == "ID") {
              // ID in place of a value is put back, so the key gets null and the outer loop finds
              // ID and stops.
              p_ = b;
            } else if (w == "true" || w == "false") {
              value.kind = CObj::Kind::Bool;
              value.b = w == "true";
            } else if (w.empty()) {
              ++p_;
            }
          }
        }
        dict.items.push_back(std::move(key));
        dict.items.push_back(std::move(value));
        continue;
      }
      size_t b = p_;
      std::string_view w = read_word();
      if (w == "ID") break;
      if (w == "EI") {
        // No data at all.
        emit_image(out, std::move(dict), {});
        return;
      }
      // A delimiter yields an empty word; without this step the loop would stay in place.
      if (p_ == b) ++p_;
    }
    // One white-space byte ends the ID keyword.
    if (p_ < s_.size() && is_ws(static_cast<unsigned char>(s_[p_]))) ++p_;
    size_t data = p_;
    size_t end = find_ei(data);
    std::string_view payload = s_.substr(data, end - data);
    while (!payload.empty() && is_ws(static_cast<unsigned char>(payload.back()))) payload.remove_suffix(1);
    // Steps over EI; the minimum matters when find_ei found none and returned the size of the
    // stream.
    p_ = std::min(s_.size(), end + 2);
    emit_image(out, std::move(dict), payload);
  }

  // EI must stand alone: white space before it and white space, a delimiter or the end after it.
  size_t find_ei(size_t from) const {
    size_t p = from;
    while ((p = s_.find("EI", p)) != std::string_view::npos) {
      // EI right at the start counts as well, which means empty data. In "xEI " the letter before
      // it rules the match out.
      bool before = p == from || is_ws(static_cast<unsigned char>(s_[p - 1]));
      bool after = p + 2 >= s_.size() || is_ws(static_cast<unsigned char>(s_[p + 2])) ||
                   is_delim(static_cast<unsigned char>(s_[p + 2]));
      if (before && after) return p;
      p += 2;
    }
    // Without an EI, all remaining bytes are taken as image data.
    return s_.size();
  }

  // Stores the image as operator BI with two operands, the dictionary and then the data as a
  // String. The first index is taken before the pushes, and the caller must have cleared waiting
  // operands and must move its start past these two.
  static void emit_image(ContentOps& out, CObj dict, std::string_view data) {
    ContentOp op;
    op.name[0] = 'B';
    op.name[1] = 'I';
    op.len = 2;
    op.first = static_cast<uint32_t>(out.operands.size());
    op.count = 2;
    out.operands.push_back(std::move(dict));
    CObj d;
    d.kind = CObj::Kind::String;
    d.s.assign(data);
    out.operands.push_back(std::move(d));
    out.ops.push_back(op);
  }
};

}  // namespace

ContentOps parse_content_ops(std::string_view bytes) { return Parser(bytes).run(); }

}  // namespace vellith::pdf
