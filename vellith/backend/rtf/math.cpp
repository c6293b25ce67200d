// RTF equations: the math group's control words written back as Office math markup, then that
// markup's formulas as LaTeX through the Office math converter.
#include "vellith/backend/rtf/math.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/html_export.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/size_guards.h"

namespace vellith::rtf {

namespace {

constexpr std::string_view kMathNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/math";

// One entry per open brace, above a bottom entry that stands for the whole group and never gets a
// name. A name is set only when the group's first word opened an element, so a brace used just for
// grouping stays nameless and passes its text outward.
struct MathFrame {
  std::string value;
  std::optional<std::string> name;
  std::size_t tag_end = 0;  // the markup's length just after the element's opening tag
  std::uint64_t unicode_skip = 1;
};

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Containers whose text is a run of its own; the text of any other element is a property value.
bool holds_runs(std::string_view name) {
  static constexpr std::string_view kNames[] = {"e",   "num", "den",   "sub",   "sup",
                                                "deg", "lim", "oMath", "fName", "oMathPara"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Hands the gathered text to the nearest named element. With `x` pending, an open `r` gets an
// `m:t`, an open `e` gets an `m:r` around an `m:t`, and an open `chr` keeps it in `value` until
// its brace closes. Text outside every named element is dropped, as is blank text directly in a
// container.
void flush_text(std::vector<MathFrame>& frames, std::string& pending, std::string& markup) {
  if (pending.empty()) return;
  auto named = std::find_if(frames.rbegin(), frames.rend(), [](const MathFrame& f) { return f.name.has_value(); });
  if (named != frames.rend()) {
    const std::string& name = *named->name;
    if (name == "r") {
      markup += "<m:t>" + escape_xml_text(pending) + "</m:t>";
    } else if (holds_runs(name)) {
      if (base::has_non_space(pending)) markup += "<m:r><m:t>" + escape_xml_text(pending) + "</m:t></m:r>";
    } else {
      named->value += pending;
    }
  }
  pending.clear();
}

}  // namespace

// The markup is read back by the XML parser, so the HTML escaper's apostrophe reference is as good.
std::string escape_xml_text(std::string_view text) { return escape_html(text, /*quotes=*/true); }

std::uint64_t math_element_limit() {
  std::uint64_t depth = max_xml_depth();
  // Depths 0 and 1 give 0 instead of wrapping round in the unsigned subtraction; with 0 no word
  // opens an element.
  return depth < 2 ? 0 : depth - 2;
}

std::string math_group_markup(std::string_view in, const std::function<char32_t(unsigned char)>& decode,
                              std::uint64_t element_limit) {
  std::string markup = "<m:root xmlns:m=\"" + std::string(kMathNamespace) + "\">";
  std::vector<MathFrame> frames(1);
  std::string pending;
  std::uint64_t open = 0;
  bool at_group_start = false;
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // Handled ahead of the flush below, so a decoded byte joins the text around it: `a\'e9b`
    // reaches the markup as one piece. A pair that is not hex adds nothing but is still stepped
    // over.
    if (c == '\\' && i + 1 < in.size() && in[i + 1] == '\'') {
      if (i + 3 < in.size()) {
        int hi = hex_value(static_cast<unsigned char>(in[i + 2])),
            lo = hex_value(static_cast<unsigned char>(in[i + 3]));
        if (hi >= 0 && lo >= 0) base::utf8::append(pending, decode(static_cast<unsigned char>(hi * 16 + lo)));
      }
      i = std::min(in.size(), i + 4);
      at_group_start = false;
      continue;
    }
    // Text belongs to the element that was open while it was read, so it must be written before a
    // brace or a word changes the stack.
    if (c == '{' || c == '}' || c == '\n' || c == '\r' || c == '\\') flush_text(frames, pending, markup);
    if (c == '{') {
      MathFrame f;
      f.unicode_skip = frames.back().unicode_skip;
      frames.push_back(std::move(f));
      at_group_start = true;
      ++i;
    } else if (c == '}') {
      if (frames.size() > 1) {
        MathFrame f = std::move(frames.back());
        frames.pop_back();
        if (f.name) {
          std::string_view value = base::trim_unicode_space(f.value);
          // `tag_end - 1` is the place of the opening tag's closing bracket, so an `m:chr` with
          // the value `x` gains `m:val="x"` inside its tag. The insertion moves only what lies
          // behind it; enclosing elements were opened earlier in the markup, so their `tag_end`
          // stays right.
          if (!value.empty() && f.tag_end > 0)
            markup.insert(f.tag_end - 1, " m:val=\"" + escape_xml_text(value) + "\"");
          markup += "</m:" + *f.name + ">";
          --open;
        }
      }
      at_group_start = false;
      ++i;
    } else if (c == '\n' || c == '\r') {
      ++i;
    } else if (c == '\\') {
      ++i;
      if (i >= in.size()) break;
      unsigned char n = static_cast<unsigned char>(in[i]);
      if (!is_letter(n)) {
        ++i;
        if (n == '\\' || n == '{' || n == '}') pending += static_cast<char>(n);
        if (n == '~') base::utf8::append(pending, U'\u00A0');
        // `\*` keeps the flag, so in `{\*\mr` the word still counts as the group's first.
        if (n != '*') at_group_start = false;
        continue;
      }
      std::size_t start = i;
      while (i < in.size() && is_letter(static_cast<unsigned char>(in[i]))) ++i;
      std::string_view word = in.substr(start, i - start);
      std::size_t num = i;
      if (i < in.size() && in[i] == '-') ++i;
      while (i < in.size() && is_digit(static_cast<unsigned char>(in[i]))) ++i;
      std::optional<std::int64_t> param;
      if (i > num) {
        std::int64_t v = 0;
        auto res = std::from_chars(in.data() + num, in.data() + i, v);
        if (res.ec == std::errc() && res.ptr == in.data() + i) param = v;
      }
      if (i < in.size() && in[i] == ' ') ++i;
      if (word == "u" && param) {
        // Codes above 32767 can come as negative 16-bit numbers: -3913 + 65536 = 61623, which is
        // U+F0B7.
        std::int64_t v = *param < 0 ? *param + 65536 : *param;
        if (v >= 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF))
          base::utf8::append(pending, static_cast<char32_t>(v));
        for (std::uint64_t left = frames.back().unicode_skip; left > 0 && i < in.size(); --left) {
          char k = in[i];
          if (k == '\\') {
            if (i + 1 < in.size() && in[i + 1] == '\'') {
              i = std::min(in.size(), i + 4);
              continue;
            }
            break;
          }
          if (k == '{' || k == '}') break;
          ++i;
        }
      } else if (word == "uc") {
        frames.back().unicode_skip = param ? static_cast<std::uint64_t>(std::max<std::int64_t>(*param, 0)) : 1;
      } else if (word.size() > 1 && word[0] == 'm') {
        std::string name(word.substr(1));
        // Only a group's first word opens an element, and its number waits in `value` for the
        // closing brace. Elsewhere, or past the limit, `\msty1` becomes an empty `m:sty` with
        // `m:val="1"`, and a word without a number adds nothing.
        if (at_group_start && open < element_limit && frames.size() > 1) {
          markup += "<m:" + name + ">";
          frames.back().name = name;
          frames.back().tag_end = markup.size();
          ++open;
          if (param) frames.back().value = std::to_string(*param);
        } else if (param) {
          markup += "<m:" + name + " m:val=\"" + std::to_string(*param) + "\"/>";
        }
      }
      at_group_start = false;
    } else {
      base::utf8::append(pending, c < 0x80 ? static_cast<char32_t>(c) : decode(c));
      ++i;
    }
  }
  flush_text(frames, pending, markup);
  // Groups left open by the input still get their closing tags, innermost first, since the XML
  // parser needs balanced markup. Values gathered in them are not written, as that happens at a
  // closing brace.
  while (frames.size() > 1) {
    if (frames.back().name) markup += "</m:" + *frames.back().name + ">";
    frames.pop_back();
  }
  markup += "</m:root>";
  return markup;
}

// Keeps a reference to `doc`, which must outlive the cursor. A root outside the tree gives an
// empty range, so the first call already returns none.
FormulaCursor::FormulaCursor(const detail::XmlDocument& doc, std::uint32_t root)
    : doc_(doc), at_(root), end_(root < doc.nodes.size() ? doc.nodes[root].subtree_end : root) {}

std::optional<std::string> FormulaCursor::next_formula_text() {
  while (at_ < end_) {
    std::uint32_t i = at_;
    if (!detail::xml::is_element(doc_, i, "oMath")) {
      ++at_;
      continue;
    }
    at_ = doc_.nodes[i].subtree_end;  // a formula nested in this one is part of its LaTeX
    std::string latex(base::trim_unicode_space(docx::omml_math_to_latex(doc_, i)));
    if (!latex.empty()) return latex;
  }
  return std::nullopt;
}

std::vector<std::string> math_group_latex(std::string_view group,
                                          const std::function<char32_t(unsigned char)>& decode) {
  std::vector<std::string> out;
  std::string markup = math_group_markup(group, decode, math_element_limit());
  auto tree = detail::parse_xml_document(markup);
  if (!tree || tree->nodes.empty()) return out;
  FormulaCursor cursor(*tree, 0);
  while (auto latex = cursor.next_formula_text()) out.push_back(std::move(*latex));
  return out;
}

}  // namespace vellith::rtf
