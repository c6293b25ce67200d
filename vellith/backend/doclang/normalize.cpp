// The DocLang white-space normaliser: a forgiving lexer of its own reads the text into a node
// tree, the white space of text content is collapsed by the element vocabulary, and the root is
// written back as XML for the parser.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/doclang/doclang.h"

namespace vellith::doclang {

namespace {

// Reading, collapsing and writing share one flat vector of nodes, which refer to their children by
// index, so an index stays valid while the vector grows. Lexing fills that vector first; the
// collapsing functions then rewrite text in place without adding or removing nodes, and writing
// walks the result. Collapsing works on runs of neighbouring inline nodes, so white space is
// judged across element borders and not node by node. Malformed markup is read as far as it goes,
// and the one outcome without a result is input that yields no top-level element.
struct LexNode {
  bool element = false;
  std::string name;  // elements
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  // text nodes
  bool cdata = false;
  std::vector<std::size_t> children;
};

using Tree = std::vector<LexNode>;

bool in(std::string_view name, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Elements with these names keep their whole subtree as read, because normalize_element returns
// before it looks at their children.
bool is_verbatim(std::string_view n) { return in(n, {"track", "custom"}); }
bool is_text_container(std::string_view n) {
  return in(n, {"text",    "code",      "key",           "value",     "hint",        "marker",      "heading",
                "caption", "summary",   "description",   "footnote",  "page_header", "page_footer", "field_heading",
                "formula", "chapter",   "content",       "voice",     "handwriting", "rtl",         "bold",
                "italic",  "underline", "strikethrough", "subscript", "superscript"});
}
bool is_meta(std::string_view n) {
  return in(n, {"href", "xref", "label", "layer", "location", "caption", "summary", "description", "custom", "thread",
                "hour", "hours", "minute", "minutes", "second", "seconds", "msecs", "centisecond"});
}
bool is_marker(std::string_view n) {
  return in(n, {"br", "rtl", "bold", "italic", "underline", "strikethrough", "subscript", "superscript", "handwriting",
                "checkbox", "content"});
}
// Transparent containers lend their children to the surrounding run, so a space before a bold word
// and one inside it count as one stretch. The four excluded names are text containers too, but
// gather_pieces handles them apart.
bool is_transparent(std::string_view n) {
  return is_text_container(n) && !in(n, {"caption", "summary", "description", "content"});
}
// Just the four ASCII characters that XML counts as white space collapse. A no-break space is
// ordinary content here, although the tag lexer below splits names at Unicode spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes the part between the ampersand and the semicolon: "#x41" gives 4 * 16 + 1 = 65. Nullopt
// tells the caller to keep the reference as it was written.
std::optional<std::uint32_t> numeric_reference(std::string_view name) {
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (name.starts_with('x')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so v stays below 2^32 before the next multiplication and a long
    // digit string cannot wrap the 64-bit value.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  // Surrogates and values above U+10FFFF are not Unicode scalar values, so they have no UTF-8 form
  // to append.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. Unknown names
// and an ampersand without a semicolon are copied through; escape later writes their ampersand as
// "&amp;", which keeps the output parseable.
std::string decode_entities(std::string_view t) {
  if (t.find('&') == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t amp = t.find('&', pos);
    if (amp == std::string_view::npos) {
      out += t.substr(pos);
      break;
    }
    out += t.substr(pos, amp - pos);
    std::size_t semi = t.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      out += t.substr(amp);
      break;
    }
    std::string_view name = t.substr(amp + 1, semi - amp - 1);
    if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "amp")
      out += '&';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (std::optional<std::uint32_t> cp = numeric_reference(name))
      base::utf8::append(out, static_cast<char32_t>(*cp));
    else
      out += t.substr(amp, semi - amp + 1);
    pos = semi + 1;
  }
  return out;
}

std::string_view trim_unicode(std::string_view s) { return base::trim_unicode_space(s); }

std::size_t first_unicode_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    if (d.valid && base::is_unicode_space(d.code_point)) return i;
    i += d.length;
  }
  return std::string_view::npos;
}

// Works through the text one equals sign at a time: the name is what precedes it, the value is
// what stands between the next quote and its twin. The other kind of quote may occur inside a
// value, and a value whose quote is not closed takes the rest of the tag.
void parse_attributes(std::string_view text, LexNode& node) {
  while (true) {
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(trim_unicode(text.substr(0, eq)));
    std::size_t q = text.find_first_of("\"'", eq + 1);
    if (q == std::string_view::npos) return;
    std::size_t close = text.find(text[q], q + 1);
    std::string value =
        decode_entities(text.substr(q + 1, close == std::string_view::npos ? std::string_view::npos : close - q - 1));
    for (char& c : value)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    node.attrs.emplace_back(std::move(name), std::move(value));
    if (close == std::string_view::npos) return;
    text.remove_prefix(close + 1);
  }
}

// Reads siblings until an end tag or the end of input and returns their indices. The position is
// shared by reference, so after a nested call the outer level resumes behind the child's end tag.
// An end tag closes the current level whatever its name is, and input that ends early closes the
// open levels.
std::vector<std::size_t> lex_level(Tree& tree, std::string_view s, std::size_t& pos) {
  std::vector<std::size_t> level;
  while (pos < s.size()) {
    std::string_view rest = s.substr(pos);
    // CDATA must be tested before the general "<!" case, which would otherwise swallow it as a
    // declaration. Its text is stored without decoding, since references have no meaning there.
    if (rest.size() >= 9 && rest.starts_with("<![CDATA[")) {
      std::size_t end = s.find("]]>", pos + 9);
      LexNode n;
      n.cdata = true;
      n.text = std::string(s.substr(pos + 9, end == std::string_view::npos ? std::string_view::npos : end - pos - 9));
      tree.push_back(std::move(n));
      level.push_back(tree.size() - 1);
      pos = end == std::string_view::npos ? s.size() : end + 3;
      continue;
    }
    if (rest.starts_with("</")) {
      std::size_t gt = s.find('>', pos);
      pos = gt == std::string_view::npos ? s.size() : gt + 1;
      return level;
    }
    // Comments and processing instructions leave no node behind, so the text on both sides of one
    // can join into a single node further down.
    if (rest.starts_with("<?") || (rest.size() >= 4 && rest.starts_with("<!--"))) {
      std::string_view term = rest.starts_with("<?") ? "?>" : "-->";
      std::size_t end = s.find(term, pos);
      pos = end == std::string_view::npos ? s.size() : end + term.size();
      continue;
    }
    if (rest.starts_with("<!")) {
      // Counts brackets so that a ">" inside an internal subset does not end the declaration: in
      // "<!DOCTYPE d [<!ELEMENT d ANY>]>" the first ">" is met at depth 1 and passed over.
      int depth = 0;
      std::size_t i = pos;
      for (; i < s.size(); ++i) {
        if (s[i] == '[')
          ++depth;
        else if (s[i] == ']' && depth > 0)
          --depth;
        else if (s[i] == '>' && depth == 0)
          break;
      }
      pos = i < s.size() ? i + 1 : s.size();
      continue;
    }
    if (rest.starts_with('<')) {
      std::size_t i = pos + 1;
      // Tracks the open quote so that a ">" inside an attribute value does not end the tag.
      char quote = 0;
      for (; i < s.size(); ++i) {
        if (quote) {
          if (s[i] == quote) quote = 0;
        } else if (s[i] == '"' || s[i] == '\'') {
          quote = s[i];
        } else if (s[i] == '>') {
          break;
        }
      }
      bool closed = i < s.size();
      std::size_t gt = closed ? i : s.size();
      // For "<br/>" at position 0, gt is 4 and the interior is the 4 - 0 - 1 - 1 = 2 characters
      // "br".
      bool self_closing = closed && gt > pos + 1 && s[gt - 1] == '/';
      std::string_view interior = s.substr(pos + 1, gt - pos - 1 - (self_closing ? 1 : 0));
      pos = closed ? gt + 1 : s.size();
      interior = trim_unicode(interior);
      std::size_t sp = first_unicode_space(interior);
      LexNode n;
      n.element = true;
      n.name = std::string(interior.substr(0, sp));
      if (sp != std::string_view::npos) {
        base::utf8::Decoded d = base::utf8::decode(interior, sp);
        parse_attributes(interior.substr(sp + d.length), n);
      }
      tree.push_back(std::move(n));
      std::size_t index = tree.size() - 1;
      if (!self_closing) {
        std::vector<std::size_t> kids = lex_level(tree, s, pos);
        // The children are stored through the index after the recursion, because the nested call
        // grows the vector and would invalidate a reference to this node taken before it.
        tree[index].children = std::move(kids);
      }
      level.push_back(index);
      continue;
    }
    std::size_t lt = s.find('<', pos);
    std::string text = decode_entities(s.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
    pos = lt == std::string_view::npos ? s.size() : lt;
    // Joins text that a dropped comment had split: "a<!-- x -->b" becomes one node "ab". CDATA
    // nodes stay apart so that they can be written back as CDATA.
    if (!level.empty() && !tree[level.back()].element && !tree[level.back()].cdata) {
      tree[level.back()].text += text;
    } else {
      LexNode n;
      n.text = std::move(text);
      tree.push_back(std::move(n));
      level.push_back(tree.size() - 1);
    }
  }
  return level;
}

void normalize_element(Tree& tree, std::size_t e);

// One step of a flattened run. Text is collapsed; the other kinds count as solid matter between
// texts, except a content element without text, which lets the white space on both sides merge.
struct Piece {
  enum Kind { Text, Content, Opaque } kind = Text;
  std::size_t node = 0;
  bool empty_content = false;
};

// Flattens a run in document order. Metadata is normalised by itself and adds no piece, and
// neither does a page break, so spaces before and after them collapse together. Tests run in this
// order because some names belong to several sets. The references into the tree hold since nothing
// here resizes it.
void gather_pieces(Tree& tree, const std::vector<std::size_t>& run, std::vector<Piece>& pieces) {
  for (std::size_t i : run) {
    LexNode& n = tree[i];
    if (!n.element) {
      pieces.push_back({Piece::Text, i, false});
    } else if (is_transparent(n.name)) {
      gather_pieces(tree, n.children, pieces);
    } else if (is_meta(n.name)) {
      normalize_element(tree, i);
    } else if (n.name == "content") {
      std::string value;
      for (std::size_t c : n.children)
        if (!tree[c].element) value += tree[c].text;
      pieces.push_back({Piece::Content, i, value.empty()});
    } else if (n.name == "page_break") {
    } else {
      if (n.name != "br") normalize_element(tree, i);
      pieces.push_back({Piece::Opaque, i, false});
    }
  }
}

// Keeps one space per stretch of white space, in the node where the stretch began, and drops
// stretches at the ends of the run. For "  a " followed by bold " b" and then " ", the results are
// "a ", "b" and an empty text.
void collapse_run(Tree& tree, const std::vector<std::size_t>& run) {
  std::vector<Piece> pieces;
  gather_pieces(tree, run, pieces);
  std::vector<std::string> fresh(pieces.size());
  bool seen = false, in_space = false;
  std::optional<std::size_t> pending;
  // A remembered space is written when something solid follows it. Leading space is lost because
  // nothing was seen yet, trailing space because this is not called again.
  auto content = [&](std::size_t) {
    if (seen && pending) fresh[*pending] += ' ';
    pending.reset();
    seen = true;
    in_space = false;
  };
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (pieces[p].kind == Piece::Text) {
      for (char c : tree[pieces[p].node].text) {
        if (is_space(c)) {
          if (!in_space) {
            pending = p;
            in_space = true;
          }
          continue;
        }
        content(p);
        fresh[p] += c;
      }
    } else if (pieces[p].kind == Piece::Opaque || !pieces[p].empty_content) {
      content(p);
    }
  }
  // Results are stored after the whole run was scanned, since a later piece may still add the
  // space to an earlier one.
  for (std::size_t p = 0; p < pieces.size(); ++p)
    if (pieces[p].kind == Piece::Text) tree[pieces[p].node].text = std::move(fresh[p]);
}

// Decides whether a run is prose or mere layout. One inline marker or one non-blank text makes it
// prose, collapsed as a whole. Otherwise its texts are indentation between elements and are
// emptied, and the metadata, code and formula elements are normalised separately, each with its
// own edges trimmed.
void finish_run(Tree& tree, const std::vector<std::size_t>& run) {
  bool textual = false;
  for (std::size_t i : run) {
    const LexNode& n = tree[i];
    if (n.element ? is_marker(n.name) : std::any_of(n.text.begin(), n.text.end(), [](char c) { return !is_space(c); }))
      textual = true;
  }
  if (textual) {
    collapse_run(tree, run);
    return;
  }
  for (std::size_t i : run)
    if (!tree[i].element) tree[i].text.clear();
  for (std::size_t i : run)
    if (tree[i].element && is_meta(tree[i].name)) normalize_element(tree, i);
  for (std::size_t i : run)
    if (tree[i].element && (tree[i].name == "code" || tree[i].name == "formula")) normalize_element(tree, i);
}

bool run_member(const LexNode& n) {
  return !n.element || is_marker(n.name) || is_meta(n.name) || n.name == "code" || n.name == "formula";
}

// Text containers collapse their children as one run. In other elements a child that is no run
// member ends the current run and is normalised by itself, so spaces do not merge across it. The
// last run is closed after the loop.
void normalize_element(Tree& tree, std::size_t e) {
  const std::string name = tree[e].name;
  if (is_verbatim(name)) return;
  std::vector<std::size_t> children = tree[e].children;
  if (is_text_container(name)) {
    collapse_run(tree, children);
    return;
  }
  std::vector<std::size_t> run;
  for (std::size_t c : children) {
    if (run_member(tree[c])) {
      run.push_back(c);
      continue;
    }
    finish_run(tree, run);
    run.clear();
    normalize_element(tree, c);
  }
  finish_run(tree, run);
}

// Quotes need escaping just in attributes, which write_node puts between double quotes. Escaping
// ">" also keeps "]]>" from appearing in plain text.
void escape(std::string_view t, bool attribute, std::string& out) {
  for (char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      default: out += c;
    }
  }
}

void write_node(const Tree& tree, std::size_t i, std::string& out) {
  const LexNode& n = tree[i];
  if (!n.element) {
    if (n.cdata) {
      out += "<![CDATA[";
      out += n.text;
      out += "]]>";
    } else {
      escape(n.text, false, out);
    }
    return;
  }
  out += '<';
  out += n.name;
  for (const auto& [k, v] : n.attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    escape(v, true, out);
    out += '"';
  }
  // Concerns elements without child nodes: "<a></a>" comes out as "<a/>". An element whose text
  // was merely emptied still has a child and keeps both tags.
  if (n.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (std::size_t c : n.children) write_node(tree, c, out);
  out += "</";
  out += n.name;
  out += '>';
}

}  // namespace

std::optional<std::string> normalize_doclang_xml(std::string_view text) {
  Tree tree;
  std::size_t pos = 0;
  std::vector<std::size_t> top = lex_level(tree, text, pos);
  // The first top-level element is taken as the root; whatever else was read at that level is left
  // out of the result.
  auto root = std::find_if(top.begin(), top.end(), [&](std::size_t i) { return tree[i].element; });
  if (root == top.end()) return std::nullopt;
  normalize_element(tree, *root);
  std::string out;
  out.reserve(text.size());
  write_node(tree, *root, out);
  return out;
}

}  // namespace vellith::doclang
