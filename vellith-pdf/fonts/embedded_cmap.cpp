#include "vellith-pdf/fonts/embedded_cmap.h"

#include <charconv>
#include <cmath>

namespace vellith::pdf {

namespace {

constexpr int kMaxParentDepth = 4;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0'; }
bool is_delim(char c) {
  return is_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Token {
  enum class Kind : uint8_t { Name, Hex, Number, Word } kind;
  std::string_view text;  // name without "/", word or number text
  std::string bytes;      // hex string bytes
  double number = 0;
};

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
      if (i + 1 < t.size() && t[i + 1] == '<') {
        i += 2;
        continue;
      }
      Token tok{Token::Kind::Hex, {}, {}, 0};
      int hi = -1;
      for (++i; i < t.size() && t[i] != '>'; ++i) {
        int v = hexval(t[i]);
        if (v < 0) continue;
        if (hi < 0) {
          hi = v;
        } else {
          tok.bytes.push_back(static_cast<char>(hi * 16 + v));
          hi = -1;
        }
      }
      if (hi >= 0) tok.bytes.push_back(static_cast<char>(hi * 16));
      if (i < t.size()) ++i;
      out.push_back(std::move(tok));
    } else {
      size_t s = i;
      while (i < t.size() && !is_delim(t[i])) ++i;
      std::string_view w = t.substr(s, i - s);
      double v = 0;
      auto r = std::from_chars(w.data(), w.data() + w.size(), v);
      if (r.ec == std::errc() && r.ptr == w.data() + w.size()) out.push_back({Token::Kind::Number, w, {}, v});
      else out.push_back({Token::Kind::Word, w, {}, 0});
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
  std::vector<Token> tok = tokens_of(bytes);
  auto hex = [&](size_t j) { return j < tok.size() && tok[j].kind == Token::Kind::Hex; };
  auto num = [&](size_t j) { return j < tok.size() && tok[j].kind == Token::Kind::Number; };
  for (size_t j = 0; j < tok.size(); ++j) {
    if (tok[j].kind != Token::Kind::Word) continue;
    std::string_view op = tok[j].text;
    if (op == "usecmap") {
      if (j > 0 && tok[j - 1].kind == Token::Kind::Name && m.parent_name.empty()) set_parent(m, tok[j - 1].text);
    } else if (op == "begincodespacerange") {
      while (hex(j + 1) && hex(j + 2)) {
        const std::string &lo = tok[j + 1].bytes, &hi = tok[j + 2].bytes;
        if (!lo.empty() && lo.size() <= 4 && lo.size() == hi.size()) {
          CodespaceRange r;
          r.low.assign(lo.begin(), lo.end());
          r.high.assign(hi.begin(), hi.end());
          m.codespace.push_back(std::move(r));
        }
        j += 2;
      }
    } else if (op == "begincidchar") {
      while (hex(j + 1) && num(j + 2)) {
        m.cid_chars[code_of(tok[j + 1].bytes)] = cid_number(tok[j + 2].number);
        j += 2;
      }
    } else if (op == "begincidrange") {
      while (hex(j + 1) && hex(j + 2) && num(j + 3)) {
        uint32_t lo = code_of(tok[j + 1].bytes), hi = code_of(tok[j + 2].bytes);
        if (lo <= hi) m.cid_ranges.push_back({lo, hi, cid_number(tok[j + 3].number)});
        j += 3;
      }
    }
  }
  return m;
}

EmbeddedCMap embedded_cmap_from_stream(const Obj& stream) { return read_stream(stream, 0); }

std::optional<uint32_t> embedded_cmap_cid(const EmbeddedCMap& cmap, uint32_t code) {
  const EmbeddedCMap* cur = &cmap;
  for (int depth = 0; cur && depth < kMaxParentDepth; ++depth) {
    if (auto it = cur->cid_chars.find(code); it != cur->cid_chars.end()) return it->second;
    for (const auto& r : cur->cid_ranges) {
      if (code >= r[0] && code <= r[1]) return r[2] + (code - r[0]);
    }
    if (cur->identity_parent) return code;
    if (cur->predefined_parent) return predefined_cmap_cid({cur->predefined_parent->data, cur->predefined_parent->parent}, code);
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
