#include "vellith/backend/sheets/plain_xml_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vellith/detail/xml_tag_lex.h"

namespace vellith::sheets {

namespace {

// Byte classes. Text: bytes that end a plain run. Values: bytes that leave the plain form
// inside a quoted attribute value (whitespace there would be normalised, "&" and "<" need
// expat's rules). Non-ASCII bytes and carriage returns (newline normalisation) always do.
enum : uint8_t { kTextStop = 1, kValueStop = 2, kNameStart = 4, kName = 8 };

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) {
    uint8_t v = 0;
    if (b < 0x20 || b >= 0x80) v |= kTextStop | kValueStop;
    if (b == '\t' || b == '\n') v &= static_cast<uint8_t>(~kTextStop);
    if (b == '<' || b == '&' || b == ']') v |= kTextStop;
    if (b == '<' || b == '&') v |= kValueStop;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') v |= kNameStart | kName;
    if ((b >= '0' && b <= '9') || b == '.' || b == '-') v |= kName;
    c[static_cast<std::size_t>(b)] = v;
  }
  return c;
}

constexpr std::array<uint8_t, 256> kClass = make_classes();

bool is(char c, uint8_t cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }

struct Scanner {
  std::string_view t;
  std::size_t i;
  const PlainScanHandlers& h;
  std::vector<std::string_view> open;  // names of the elements open inside the content
  std::vector<char> tag;               // the NUL-terminated names and values of one start tag
  std::vector<const char*> atts;
  std::string decoded;  // a text run whose entities were replaced

  std::size_t name_end(std::size_t k) const {
    while (k < t.size() && is(t[k], kName)) ++k;
    return k;
  }
  std::size_t skip_space(std::size_t k) const { return xml_lex::skip_space(t, k); }

  // The text from i up to the next "<"; false when it leaves the plain form or the input ends.
  bool text_run(std::size_t lt) {
    bool has_entity = false;
    for (std::size_t k = i; k < lt; ++k) {
      if (!is(t[k], kTextStop)) continue;
      if (t[k] == ']') {
        if (t.substr(k, 3) == "]]>") return false;
        continue;
      }
      if (t[k] != '&') return false;
      has_entity = true;
      std::size_t semi = t.find(';', k);
      if (semi == std::string_view::npos || semi > lt) return false;
      std::string_view name = t.substr(k + 1, semi - k - 1);
      if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") return false;
      k = semi;
    }
    if (lt == i) return true;
    if (!has_entity) {
      h.chars(h.user_data, t.data() + i, static_cast<int>(lt - i));
      return true;
    }
    decoded.clear();
    for (std::size_t k = i; k < lt; ++k) {
      if (t[k] != '&') {
        decoded += t[k];
        continue;
      }
      std::size_t semi = t.find(';', k);
      std::string_view name = t.substr(k + 1, semi - k - 1);
      decoded += name == "amp" ? '&' : name == "lt" ? '<' : name == "gt" ? '>' : name == "quot" ? '"' : '\'';
      k = semi;
    }
    h.chars(h.user_data, decoded.data(), static_cast<int>(decoded.size()));
    return true;
  }

  struct Span {
    std::size_t at, len;
  };
  // One attribute: its name (the local name when prefixed), the namespace name of its prefix,
  // and its value.
  struct Attr {
    Span name;
    const std::string* ns;
    Span value;
    std::size_t name_bytes() const { return ns ? ns->size() + 1 + name.len : name.len; }
  };

  // A start or empty-element tag at i ("<" seen); false when it leaves the plain form.
  bool start_tag() {
    std::size_t k = i + 1;
    if (k >= t.size() || !is(t[k], kNameStart)) return false;
    std::size_t e = name_end(k);
    Span name{k, e - k};
    std::array<Attr, 16> attrs;
    std::size_t count = 0;
    k = e;
    bool empty = false;
    for (;;) {
      std::size_t s = skip_space(k);
      const xml_lex::TagStep step = xml_lex::tag_step(t, s, k);
      if (step == xml_lex::TagStep::bad) return false;
      if (step != xml_lex::TagStep::attribute) {
        empty = step == xml_lex::TagStep::empty;
        break;
      }
      // Attributes are separated by whitespace; names starting "xml" (namespace declarations
      // among them) are expat's to interpret.
      if (s == k || !is(t[s], kNameStart) || count == attrs.size()) return false;
      std::size_t ne = name_end(s);
      std::string_view an = t.substr(s, ne - s);
      if (an.size() >= 3 && (an[0] | 0x20) == 'x' && (an[1] | 0x20) == 'm' && (an[2] | 0x20) == 'l') return false;
      Attr at{Span{s, ne - s}, nullptr, Span{0, 0}};
      if (ne < t.size() && t[ne] == ':') {
        // A prefix in force outside the content; an unbound one is expat's error to report.
        if (!h.prefixes || ne + 1 >= t.size() || !is(t[ne + 1], kNameStart)) return false;
        auto bound = h.prefixes->find(an);
        if (bound == h.prefixes->end()) return false;
        std::size_t le = name_end(ne + 1);
        at.name = Span{ne + 1, le - ne - 1};
        at.ns = &bound->second;
        ne = le;
      }
      std::string_view local = t.substr(at.name.at, at.name.len);
      for (std::size_t a = 0; a < count; ++a) {
        const Attr& o = attrs[a];
        bool same_ns = o.ns == at.ns || (o.ns && at.ns && *o.ns == *at.ns);
        if (same_ns && t.substr(o.name.at, o.name.len) == local) return false;  // a repeated attribute
      }
      std::size_t q = xml_lex::value_quote(t, ne);
      if (q == std::string_view::npos) return false;
      char quote = t[q];
      std::size_t v = q + 1, ve = v;
      while (ve < t.size() && t[ve] != quote) {
        if (is(t[ve], kValueStop)) return false;
        ++ve;
      }
      if (ve >= t.size()) return false;
      at.value = Span{v, ve - v};
      attrs[count++] = at;
      k = ve + 1;
    }
    // Every text NUL-terminated in one buffer, sized before any pointer into it is taken.
    std::size_t bytes = name.len + 1;
    for (std::size_t a = 0; a < count; ++a) bytes += attrs[a].name_bytes() + attrs[a].value.len + 2;
    if (tag.size() < bytes) tag.resize(std::max(bytes, 2 * tag.size()));
    atts.resize(2 * count + 1);
    char* p = tag.data();
    auto put = [&](Span sp) {
      std::memcpy(p, t.data() + sp.at, sp.len);
      p[sp.len] = '\0';
      const char* at = p;
      p += sp.len + 1;
      return at;
    };
    put(name);
    for (std::size_t a = 0; a < count; ++a) {
      const Attr& at = attrs[a];
      if (at.ns) {
        atts[2 * a] = p;
        std::memcpy(p, at.ns->data(), at.ns->size());
        p += at.ns->size();
        *p++ = '\x1F';
        put(at.name);
      } else {
        atts[2 * a] = put(at.name);
      }
      atts[2 * a + 1] = put(at.value);
    }
    atts[2 * count] = nullptr;
    h.start(h.user_data, tag.data(), atts.data());
    if (empty) {
      h.end(h.user_data, tag.data());
    } else {
      open.push_back(t.substr(name.at, name.len));
    }
    i = k;
    return true;
  }
};

}  // namespace

std::optional<PlainScanEnd> scan_plain_content(std::string_view text, std::size_t from, std::string_view enclosing,
                                               const PlainScanHandlers& handlers, std::size_t depth_cap) {
  Scanner s{text, from, handlers, {}, {}, {}, {}};
  s.open.reserve(8);
  s.tag.resize(256);
  PlainScanEnd out;
  while (s.i < text.size()) {
    const void* lt_at = std::memchr(text.data() + s.i, '<', text.size() - s.i);
    if (!lt_at) return std::nullopt;
    std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(lt_at) - text.data());
    if (!s.text_run(lt)) return std::nullopt;
    s.i = lt;
    if (lt + 1 >= text.size()) return std::nullopt;
    char next = text[lt + 1];
    if (next == '/') {
      std::size_t k = lt + 2;
      if (k >= text.size() || !is(text[k], kNameStart)) return std::nullopt;
      std::size_t e = s.name_end(k);
      std::string_view name = text.substr(k, e - k);
      std::size_t gt = s.skip_space(e);
      if (gt >= text.size() || text[gt] != '>') return std::nullopt;
      if (s.open.empty()) {
        if (name != enclosing) return std::nullopt;
        out.end_tag = lt;
        return out;
      }
      if (name != s.open.back()) return std::nullopt;
      if (s.tag.size() < name.size() + 1) s.tag.resize(std::max(name.size() + 1, 2 * s.tag.size()));
      std::memcpy(s.tag.data(), name.data(), name.size());
      s.tag[name.size()] = '\0';
      handlers.end(handlers.user_data, s.tag.data());
      s.open.pop_back();
      s.i = gt + 1;
    } else {
      // Comments, processing instructions, CDATA and anything else after "<" are expat's.
      if (!s.start_tag()) return std::nullopt;
      if (s.open.size() > out.max_depth) out.max_depth = s.open.size();
      if (out.max_depth > depth_cap) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace vellith::sheets
