#include "bridge/html_markdown.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_set>
#include <vector>

#include "base/utf8.h"

namespace zelto::bridge {
namespace {

// Inside link and image text a space must not become a line break; a hard line break (<br>)
// must survive whitespace collapsing. Both are marked with bytes HTML text cannot carry here.
constexpr char kKeepSpace = '\x01';
constexpr char kHardBreak = '\x02';

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

const char* attribute(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? a->value : nullptr;
}

class Converter {
 public:
  explicit Converter(std::size_t width) : width_(width) {}

  void node(const GumboNode* n) {
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: text(n->v.text.text); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: element(n); break;
      default: break;
    }
  }

  std::string finish() {
    flush();
    return out_;
  }

 private:
  void children(const GumboNode* n) {
    // The walk recurses; a page nested deeper than any real article loses what lies below.
    if (depth_ >= kMaxDepth) return;
    ++depth_;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) node(static_cast<const GumboNode*>(kids.data[i]));
    --depth_;
  }

  void text(const char* t) {
    if (pre_ > 0) {
      inline_ += t;
      return;
    }
    for (const char* p = t; *p; ++p) inline_ += is_space(*p) ? ' ' : *p;
  }

  // The inline text of a subtree, collapsed, for link and image labels.
  std::string label_of(const GumboNode* n) {
    std::string saved = std::move(inline_);
    inline_.clear();
    children(n);
    std::string label = collapse(inline_);
    inline_ = std::move(saved);
    return label;
  }

  static std::string collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
      if (c == ' ') {
        space = !out.empty();
        continue;
      }
      if (c == kHardBreak) {
        out += c;
        space = false;
        continue;
      }
      if (space && out.back() != kHardBreak) out += ' ';
      space = false;
      out += c;
    }
    return out;
  }

  static std::string protect(std::string s) {
    for (char& c : s)
      if (c == ' ') c = kKeepSpace;
    return s;
  }

  void element(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    switch (e.tag) {
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
      case GUMBO_TAG_TEMPLATE:
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_SVG:
      case GUMBO_TAG_BUTTON:
      case GUMBO_TAG_SELECT:
      case GUMBO_TAG_TEXTAREA:
      case GUMBO_TAG_FORM: return;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        flush();
        std::string label = label_of(n);
        for (char& c : label)
          if (c == kKeepSpace || c == kHardBreak) c = ' ';
        if (!label.empty()) block(std::string(static_cast<std::size_t>(e.tag - GUMBO_TAG_H1 + 1), '#') + " " + label);
        return;
      }
      case GUMBO_TAG_BR: inline_ += kHardBreak; return;
      case GUMBO_TAG_HR:
        flush();
        block("* * *");
        return;
      case GUMBO_TAG_IMG: {
        const char* src = attribute(e, "src");
        if (!src || !*src) return;
        const char* alt = attribute(e, "alt");
        inline_ += ' ' + protect("![" + collapse(alt ? alt : "") + "](" + src + ")") + ' ';
        return;
      }
      case GUMBO_TAG_A: {
        const char* href = attribute(e, "href");
        std::string label = label_of(n);
        if (!href || !*href || std::string_view(href).starts_with("javascript:")) {
          inline_ += label;
          return;
        }
        inline_ += protect("[" + label + "](" + href + ")");
        return;
      }
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B: wrap_inline(n, "**"); return;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I: wrap_inline(n, "_"); return;
      case GUMBO_TAG_CODE:
        if (pre_ > 0) break;
        wrap_inline(n, "`");
        return;
      case GUMBO_TAG_PRE: {
        flush();
        ++pre_;
        children(n);
        --pre_;
        std::string body = std::move(inline_);
        inline_.clear();
        while (!body.empty() && body.back() == '\n') body.pop_back();
        if (!body.empty() && body.front() == '\n') body.erase(0, 1);
        block("```\n" + body + "\n```");
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        flush();
        quote_ += "> ";
        children(n);
        flush();
        quote_.resize(quote_.size() - 2);
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        flush();
        lists_.push_back({e.tag == GUMBO_TAG_OL, 0});
        children(n);
        flush();
        lists_.pop_back();
        last_item_ = false;
        return;
      }
      case GUMBO_TAG_LI: {
        flush();
        std::string marker;
        if (!lists_.empty()) {
          auto& l = lists_.back();
          marker = l.ordered ? std::to_string(++l.count) + ". " : "* ";
        } else {
          marker = "* ";
        }
        item_ = std::string(2 * (lists_.empty() ? 0 : lists_.size() - 1), ' ') + marker;
        children(n);
        flush();
        return;
      }
      case GUMBO_TAG_TR: {
        flush();
        const GumboVector& cells = e.children;
        std::string row;
        for (unsigned i = 0; i < cells.length; ++i) {
          const auto* c = static_cast<const GumboNode*>(cells.data[i]);
          if (c->type != GUMBO_NODE_ELEMENT) continue;
          if (!row.empty()) row += " | ";
          row += label_of(c);
        }
        for (char& c : row)
          if (c == kKeepSpace || c == kHardBreak) c = ' ';
        if (!row.empty()) block(row);
        return;
      }
      case GUMBO_TAG_P:
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_MAIN:
      case GUMBO_TAG_HEADER:
      case GUMBO_TAG_FOOTER:
      case GUMBO_TAG_ASIDE:
      case GUMBO_TAG_NAV:
      case GUMBO_TAG_FIGURE:
      case GUMBO_TAG_FIGCAPTION:
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_ADDRESS:
        flush();
        children(n);
        flush();
        return;
      default: break;
    }
    children(n);
  }

  void wrap_inline(const GumboNode* n, const char* mark) {
    std::string label = label_of(n);
    if (label.empty()) return;
    inline_ += mark + label + mark;
  }

  // Appends one block: items of one list follow each other without a blank line.
  void block(const std::string& text, bool item = false) {
    if (!out_.empty()) out_ += item && last_item_ ? "\n" : "\n\n";
    out_ += text;
    last_item_ = item;
  }

  void flush() {
    std::string text = collapse(inline_);
    inline_.clear();
    bool item = !item_.empty();
    if (text.empty() || text == std::string(1, kHardBreak)) return;
    std::string lead = quote_ + item_;
    std::string indent = quote_ + std::string(item_.size(), ' ');
    std::string para;
    std::size_t col = 0;
    auto new_line = [&] {
      para += '\n';
      para += indent;
      col = indent.size();
    };
    para += lead;
    col = lead.size();
    std::size_t start_col = col;
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] == kHardBreak) {
        new_line();
        start_col = col;
        ++i;
        continue;
      }
      if (text[i] == ' ') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != kHardBreak) ++j;
      std::string_view word(text.data() + i, j - i);
      std::size_t w = base::utf8::count_code_points(word);
      if (col > start_col) {
        if (col + 1 + w > width_) {
          new_line();
          start_col = col;
        } else {
          para += ' ';
          ++col;
        }
      }
      para += word;
      col += w;
      i = j;
    }
    for (char& c : para)
      if (c == kKeepSpace) c = ' ';
    // Trailing blanks of a line carry nothing.
    std::string cleaned;
    for (std::size_t k = 0; k < para.size(); ++k) {
      if (para[k] == '\n')
        while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
      cleaned += para[k];
    }
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    block(cleaned, item);
    if (item) item_.clear();
  }

  struct List {
    bool ordered;
    int count;
  };

  static constexpr int kMaxDepth = static_cast<int>(kMaxHtmlNesting) + 64;
  int depth_ = 0;
  std::size_t width_;
  std::string out_;
  std::string inline_;
  std::string quote_;
  std::string item_;        // the marker of a list item whose first line is still to come
  bool last_item_ = false;  // the last block written was a list item
  int pre_ = 0;
  std::vector<List> lists_;
};

// gumbo frees its tree recursively, which a page of deeply nested elements turns into a stack
// overflow; its memory is therefore taken from this pool and released in one go instead.
class GumboPool {
 public:
  ~GumboPool() {
    for (void* p : live_) std::free(p);
  }
  static void* allocate(void* self, std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) std::abort();  // as gumbo itself would fail; nothing can unwind through its C frames
    static_cast<GumboPool*>(self)->live_.insert(p);
    return p;
  }
  static void release(void* self, void* p) {
    if (!p) return;
    if (static_cast<GumboPool*>(self)->live_.erase(p)) std::free(p);
  }

 private:
  std::unordered_set<void*> live_;
};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How deep the elements of `html` may nest, from the tags alone: a start tag opens a level and
// an end tag closes one, except void elements, self-closing tags and the elements a sibling of
// the same kind closes (p, li, table cells and rows, options). Comments and the text of scripts
// and styles are not read as tags. An overestimate only where a page leaves many elements
// unclosed.
std::size_t nesting_estimate(std::string_view html) {
  static constexpr std::string_view kFlat[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link",   "meta",  "param", "source", "track",
      "wbr",  "p",    "li", "dt",  "dd",    "tr", "td",  "th",    "option", "tbody", "thead", "tfoot",  "!doctype"};
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (html.substr(i, 4) == "<!--") {
      i = html.find("-->", i + 4);
      if (i == std::string_view::npos) break;
      continue;
    }
    bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t name_at = i + (closing ? 2 : 1);
    if (name_at >= html.size() || !(ascii_alpha(html[name_at]) || html[name_at] == '!')) continue;
    std::size_t name_end = name_at;
    while (name_end < html.size() &&
           (ascii_alpha(html[name_end]) || (html[name_end] >= '0' && html[name_end] <= '9') || html[name_end] == '!'))
      ++name_end;
    std::string name;
    for (char c : html.substr(name_at, name_end - name_at)) name += static_cast<char>(c | 0x20);
    std::size_t close = html.find('>', name_end);
    if (close == std::string_view::npos) break;
    if (closing) {
      if (depth > 0) --depth;
      i = close;
      continue;
    }
    bool self_closing = html[close - 1] == '/';
    bool flat = self_closing;
    for (auto f : kFlat) flat = flat || name == f;
    if (!flat) deepest = std::max(deepest, ++depth);
    if (name == "script" || name == "style") {
      // Their text is not markup: skip to the end tag.
      auto end = html.find("</" + name, close);
      if (end == std::string_view::npos) break;
      i = end - 1;
      if (depth > 0) --depth;
      continue;
    }
    i = close;
  }
  return deepest;
}

}  // namespace

std::expected<std::string, std::string> html_to_markdown(std::string_view html, std::size_t width) {
  // gumbo's memory grows with the square of the nesting depth (gigabytes at twenty thousand
  // levels), so a page nested beyond any real article is refused before it is parsed.
  if (nesting_estimate(html) > kMaxHtmlNesting)
    return std::unexpected("the HTML nests elements more than " + std::to_string(kMaxHtmlNesting) + " levels deep");
  GumboPool pool;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &GumboPool::allocate;
  options.deallocator = &GumboPool::release;
  options.userdata = &pool;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (!output) return {};
  Converter c(width);
  c.node(output->root);
  return c.finish();  // the pool frees the tree
}

}  // namespace zelto::bridge
