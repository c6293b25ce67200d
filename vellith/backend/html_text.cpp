#include "vellith/backend/html_text.h"

#include <array>
#include <charconv>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/inline.h"

namespace vellith::html {

namespace {

bool dropped(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF || c == 0x00AD;
}

// Appends the ASCII form of a typographic character; false when it has none.
bool append_mapped(std::string& out, char32_t c) {
  if (c < 0x2010) return false;
  if (c <= 0x2015) {
    out += '-';
  } else if (c == 0x2018 || c == 0x2019) {
    out += '\'';
  } else if (c == 0x201C || c == 0x201D) {
    out += '"';
  } else if (c == 0x2026) {
    out += "...";
  } else {
    return false;
  }
  return true;
}

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Walks the text in pieces: `run` gets each stretch of ASCII that starts with no white space
// and holds only lone spaces between other characters (whole: every rule here leaves it as it
// stands), `space` each other ASCII white-space byte, and `other` each other character with its
// bytes (a byte that starts no valid sequence counts as one character). ASCII is most of any
// page: it is copied a stretch at a time.
template <class Run, class Space, class Other>
void each_piece(std::string_view s, Run&& run, Space&& space, Other&& other) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (ascii_space(b)) {
        space(static_cast<char32_t>(b));
        ++i;
        continue;
      }
      const std::size_t end = plain_ascii_stretch_end(s, i);
      run(s.substr(i, end - i));
      i = end;
      continue;
    }
    auto d = base::utf8::decode(s, i);
    const std::size_t len = d.length ? d.length : 1;
    other(d.code_point, s.substr(i, len));
    i += len;
  }
}

}  // namespace

namespace {

// White space folded to single spaces between the text's other pieces, none at the start: ASCII
// runs are copied in whole; another character is passed over when `skip` says so, else folded
// when it is white space, else written by `emit` after any pending space.
template <class Skip, class Emit>
std::string fold_white_space(std::string_view text, Skip skip, Emit emit) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  auto space = [&](char32_t) {
    if (!out.empty()) pending = true;
  };
  auto run = [&](std::string_view raw) {
    if (pending) out += ' ';
    pending = false;
    out.append(raw);
  };
  each_piece(text, run, space, [&](char32_t c, std::string_view raw) {
    if (skip(c)) return;
    if (base::is_unicode_space(c)) return space(c);
    if (pending) out += ' ';
    pending = false;
    emit(out, c, raw);
  });
  return out;
}

}  // namespace

std::string normalize_inline_text(std::string_view text) {
  return fold_white_space(text, dropped, [](std::string& out, char32_t c, std::string_view raw) {
    if (!append_mapped(out, c)) out.append(raw);
  });
}

// The first bytes of the characters the typographic map drops or maps.
constexpr auto kTypographicLead = [] {
  std::array<bool, 256> t{};
  for (int b : {0xC2, 0xE2, 0xEF}) t[b] = true;
  return t;
}();

std::string normalize_typography(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Only characters whose first byte is C2, E2 or EF are dropped or mapped; every other byte
  // stays as it is, ASCII white space too. No sequence takes in a lead byte, so the text up to
  // the next of those three is copied in whole.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !kTypographicLead[static_cast<unsigned char>(text[end])]) ++end;
    out.append(text.substr(i, end - i));
    if (end == text.size()) break;
    const auto d = base::utf8::decode(text, end);
    const std::size_t len = d.length ? d.length : 1;
    const char32_t c = d.code_point;
    i = end + len;
    if (dropped(c)) continue;
    if (c == 0x00A0 || c == 0x202F) {
      out += ' ';
      continue;
    }
    if (!append_mapped(out, c)) out.append(text.substr(end, len));
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  return fold_white_space(
      text, [](char32_t) { return false; }, [](std::string& out, char32_t, std::string_view raw) { out.append(raw); });
}

std::string resolve_line_breaks(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Up to the next break the text is copied as it stands.
    const std::size_t at = text.find(kLineBreak, i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
    i = at + kLineBreak.size();
    while (i < text.size()) {
      if (text[i] == ' ') {
        ++i;
      } else if (text.substr(i).starts_with(kLineBreak)) {
        i += kLineBreak.size();
      } else {
        break;
      }
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  // Most texts start and end with ASCII that is no white space: there is nothing to trim.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front()), last = static_cast<unsigned char>(text.back());
    if (first < 0x80 && !ascii_space(first) && last < 0x80 && !ascii_space(last)) return text;
  }
  return base::trim_unicode_space(text);
}

std::optional<std::string> style_value(const Dom& dom, std::uint32_t element, std::string_view property) {
  const std::string_view* style = dom[element].attr("style");
  if (!style) return std::nullopt;
  std::string_view s = *style;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t semi = s.find(';', pos);
    std::string_view decl = s.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos && base::iequals_ascii(trim(decl.substr(0, colon)), property))
      return std::string(trim(decl.substr(colon + 1)));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return std::nullopt;
}

bool is_hidden_element(const Dom& dom, std::uint32_t e) {
  const Node& n = dom[e];
  if (!n.is_element()) return false;
  // One pass over the attributes; the first of a repeated name counts, as in Node::attr.
  const std::string_view* aria = nullptr;
  const std::string_view* style = nullptr;
  for (const Attr& a : n.attrs) {
    if (a.name == "hidden") return true;
    if (a.name == "aria-hidden") {
      if (!aria) aria = &a.value;
    } else if (a.name == "style") {
      if (!style) style = &a.value;
    }
  }
  if (aria) {
    std::string_view v = trim(*aria);
    if (v == "1" || base::iequals_ascii(v, "true") || base::iequals_ascii(v, "yes")) return true;
  }
  if (!style) return false;
  std::string_view s = *style;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t semi = s.find(';', pos);
    std::string_view decl = s.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos) {
      // Only the two properties that hide are read on; their values are compared in any case,
      // without a lowered copy.
      std::string_view prop = trim(decl.substr(0, colon));
      const bool display = base::iequals_ascii(prop, "display");
      if (display || base::iequals_ascii(prop, "visibility")) {
        std::string_view value = trim(decl.substr(colon + 1));
        // "none !important" is still none: the priority does not change what is shown.
        if (auto bang = value.find('!');
            bang != std::string_view::npos && base::iequals_ascii(trim(value.substr(bang + 1)), "important"))
          value = trim(value.substr(0, bang));
        if (base::iequals_ascii(value, display ? "none" : "hidden")) return true;
      }
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return false;
}

bool has_hidden_ancestor(const Dom& dom, std::uint32_t node, std::uint32_t stop) {
  for (std::int64_t p = node; p >= 0 && static_cast<std::uint32_t>(p) != stop; p = dom[p].parent)
    if (is_hidden_element(dom, static_cast<std::uint32_t>(p))) return true;
  return false;
}

bool is_skipped_element(std::string_view n) {
  return n == "svg" || n == "head" || n == "style" || n == "title" || n == "script" || n == "noscript" ||
         n == "template";
}

bool is_choice_input(const Dom& dom, std::uint32_t e) {
  if (!dom[e].is("input")) return false;
  const std::string_view* t = dom[e].attr("type");
  if (!t) return false;
  std::string v = base::ascii_lower(trim(*t));
  return v == "radio" || v == "checkbox";
}

bool is_truthy(const std::string_view* value) {
  if (!value) return false;
  std::string v = base::ascii_lower(trim(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::optional<std::string> image_source(const Dom& dom, std::uint32_t img) {
  const Node& n = dom[img];
  auto plain = [&](std::string_view name) -> std::optional<std::string> {
    const std::string_view* v = n.attr(name);
    if (!v) return std::nullopt;
    std::string_view t = trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  auto srcset = [&](std::string_view name) -> std::optional<std::string> {
    const std::string_view* v = n.attr(name);
    if (!v) return std::nullopt;
    std::string_view first = std::string_view(*v).substr(0, v->find(','));
    first = trim(first);
    std::size_t e = 0;
    while (e < first.size() && !(first[e] == ' ' || first[e] == '\t' || first[e] == '\n' || first[e] == '\r')) ++e;
    if (e == 0) return std::nullopt;
    return std::string(first.substr(0, e));
  };
  if (auto s = plain("src"); s && !s->starts_with("data:")) return s;
  for (std::string_view name : {"data-src", "data-original", "data-lazy-src", "data-lazy"})
    if (auto s = plain(name)) return s;
  if (auto s = srcset("srcset")) return s;
  if (auto s = srcset("data-srcset")) return s;
  return plain("src");
}

std::uint64_t parse_span_attribute(const std::string_view* value, std::uint64_t maximum) {
  if (!value) return 1;
  std::string_view v = *value;
  std::size_t i = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i == 0) return 1;
  std::string_view digits = v.substr(0, i);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty()) return 1;
  if (digits.size() > 19) return maximum;
  std::uint64_t n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return n > maximum ? maximum : n;
}

std::optional<std::int64_t> parse_list_start(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r' || v[i] == '\f')) ++i;
  if (i < v.size() && v[i] == '+') ++i;
  std::size_t b = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  if (i == b) return std::nullopt;
  std::string_view digits = v.substr(b, i - b);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 10) return std::nullopt;
  std::int64_t n = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (n >= (std::int64_t{1} << 31)) return std::nullopt;
  return n;
}

std::string digits_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return std::string(text.substr(0, i));
}

std::string html_cell_text(const Dom& dom, std::uint32_t element) {
  std::string out;
  struct Frame {
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Frame> stack{{element, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Node& n = dom[f.node];
    if (f.next >= n.children.size()) {
      if (f.node != element && (n.is("li") || n.is("th") || n.is("td") || n.is("p"))) out += ' ';
      stack.pop_back();
      continue;
    }
    std::uint32_t c = n.children[f.next++];
    const Node& cn = dom[c];
    if (cn.kind == NodeKind::Text) {
      if (!base::has_non_space(cn.text)) {
        out += cn.text.find('\n') != std::string::npos ? "\n" : " ";
      } else {
        out += normalize_typography(cn.text);
      }
    } else if (cn.is_element()) {
      if (is_skipped_element(cn.name) || is_hidden_element(dom, c)) continue;
      if (cn.name == "br") {
        out += '\n';
        continue;
      }
      stack.push_back({c, 0});
    }
  }
  return out;
}

}  // namespace vellith::html
