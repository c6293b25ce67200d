#include "vellith/backend/html_flat.h"

#include <fmt/format.h>
#include <pthread.h>

#include <exception>

#include "base/unicode_space.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/images.h"
#include "vellith/backend/links.h"

namespace vellith::html {

namespace {

struct Style {
  bool bold = false, italic = false, strike = false, code = false;
};

bool is_block(std::string_view n) {
  static constexpr std::string_view names[] = {
      "p",       "h1",      "h2",         "h3",     "h4",     "h5",      "h6",      "ul",      "ol",         "hr",
      "dl",      "pre",     "div",        "nav",    "main",   "body",    "html",    "table",   "aside",      "input",
      "label",   "figure",  "header",     "footer", "button", "section", "article", "details", "blockquote", "img",
      "address", "summary", "figcaption", "li",     "dt",     "dd",      "form",    "fieldset"};
  for (std::string_view b : names)
    if (b == n) return true;
  return false;
}

std::string render_piece(std::string_view text, const Style& st) {
  std::string s = st.code ? markdown_code_span(text) : escape_markdown_text(text);
  if (st.bold) s = "**" + s + "**";
  if (st.italic) s = "*" + s + "*";
  if (st.strike) s = "~~" + s + "~~";
  return s;
}

// Markdown inline text of an element's content, stopping at nothing (nested blocks read inline).
void inline_text(const Dom& dom, std::uint32_t e, Style style, std::string& out, bool& pending_space) {
  for (std::uint32_t c : dom[e].children) {
    const Node& n = dom[c];
    if (n.kind == NodeKind::Text) {
      std::string_view t = n.text;
      if (t.empty()) continue;
      bool lead = base::trim_unicode_space_start(t).size() != t.size();
      bool trail = base::trim_unicode_space_end(t).size() != t.size();
      std::string core = normalize_inline_text(t);
      if (core.empty()) {
        pending_space = pending_space || lead;
        continue;
      }
      if ((pending_space || lead) && !out.empty()) out += ' ';
      out += render_piece(core, style);
      pending_space = trail;
      continue;
    }
    if (!n.is_element() || is_skipped_element(n.name) || is_hidden_element(dom, c)) continue;
    if (n.name == "br") {
      out += "\n";
      pending_space = false;
      continue;
    }
    Style s = style;
    if (n.name == "b" || n.name == "strong") s.bold = true;
    if (n.name == "i" || n.name == "em" || n.name == "var") s.italic = true;
    if (n.name == "s" || n.name == "strike" || n.name == "del") s.strike = true;
    if (n.name == "code" || n.name == "samp" || n.name == "kbd") s.code = true;
    const std::string* href = n.is("a") ? n.attr("href") : nullptr;
    if (href && has_url_scheme(trim(*href)) && normalize_href(std::string_view(*href))) {
      std::string inner;
      bool ps = false;
      inline_text(dom, c, s, inner, ps);
      std::string_view core = trim(inner);
      if (core.empty()) continue;
      if (pending_space && !out.empty()) out += ' ';
      out += fmt::format("[{}]({})", core, normalize_url(trim(*href)));
      pending_space = ps;
      continue;
    }
    if (is_block(n.name) && !out.empty()) pending_space = true;
    inline_text(dom, c, s, out, pending_space);
    if (is_block(n.name)) pending_space = true;
  }
}

std::string element_markdown(const Dom& dom, std::uint32_t e) {
  std::string out;
  bool ps = false;
  inline_text(dom, e, Style{}, out, ps);
  return std::string(trim(out));
}

struct Flat {
  const Dom& dom;
  std::vector<DocNode>& nodes;
  ImageResolver& resolver;
  std::string pending;
  bool pending_space = false;

  void flush() {
    std::string t(trim(pending));
    if (!t.empty()) nodes.push_back(node::Paragraph{std::move(t)});
    pending.clear();
    pending_space = false;
  }

  void picture(std::uint32_t img) {
    node::Picture p;
    if (const std::string* alt = dom[img].attr("alt"); alt && !alt->empty()) p.caption = *alt;
    if (auto src = image_source(dom, img))
      if (auto image = resolver.resolve_image(*src)) p.image = std::move(*image);
    nodes.push_back(std::move(p));
  }

  // The one img of a link without text of its own.
  std::optional<std::uint32_t> sole_linked_image(std::uint32_t a) const {
    std::optional<std::uint32_t> img;
    for (std::uint32_t k = a + 1; k < dom[a].subtree_end; ++k) {
      if (dom[k].is("img")) {
        if (img) return std::nullopt;
        img = k;
      }
      if (dom[k].kind == NodeKind::Text && !trim(dom[k].text).empty()) return std::nullopt;
    }
    return img;
  }

  void list(std::uint32_t e, std::uint8_t level) {
    bool ordered = dom[e].is("ol");
    std::int64_t number = 1;
    if (ordered)
      if (const std::string* s = dom[e].attr("start"))
        if (auto v = parse_list_start(*s)) number = *v;
    bool first = true;
    for (std::uint32_t li : dom.child_elements(e)) {
      if (!dom[li].is("li") || is_hidden_element(dom, li)) continue;
      // The item's own text: nested lists follow as items of their own.
      std::string text;
      bool ps = false;
      for (std::uint32_t c : dom[li].children) {
        if (dom[c].is("ul") || dom[c].is("ol")) continue;
        if (dom[c].kind == NodeKind::Text) {
          std::string core = normalize_inline_text(dom[c].text);
          if (!core.empty()) {
            if ((ps || base::trim_unicode_space_start(dom[c].text).size() != dom[c].text.size()) && !text.empty())
              text += ' ';
            text += escape_markdown_text(core);
            ps = base::trim_unicode_space_end(dom[c].text).size() != dom[c].text.size();
          }
        } else if (dom[c].is_element() && !is_skipped_element(dom[c].name) && !is_hidden_element(dom, c)) {
          std::string inner = element_markdown(dom, c);
          if (!inner.empty()) {
            if (!text.empty()) text += ' ';
            text += inner;
          }
        }
      }
      node::ListItem item;
      item.text = std::string(trim(text));
      item.enumerated = ordered;
      item.number = ordered ? static_cast<std::uint64_t>(number) : 0;
      item.marker = ordered ? fmt::format("{}.", number) : std::string("-");
      item.starts_new_list = first && level == 0;
      item.level = level;
      first = false;
      ++number;
      nodes.push_back(std::move(item));
      for (std::uint32_t c : dom.child_elements(li))
        if (dom[c].is("ul") || dom[c].is("ol")) list(c, static_cast<std::uint8_t>(level + 1));
    }
  }

  void table(std::uint32_t t) {
    TableRecord rec;
    std::vector<std::uint32_t> rows;
    for (std::uint32_t c : dom.child_elements(t)) {
      if (dom[c].is("tr")) rows.push_back(c);
      if (dom[c].is("thead") || dom[c].is("tbody") || dom[c].is("tfoot"))
        for (std::uint32_t r : dom.child_elements(c))
          if (dom[r].is("tr")) rows.push_back(r);
    }
    for (std::uint32_t r : rows) {
      std::vector<std::string> row;
      for (std::uint32_t c : dom.child_elements(r))
        if (dom[c].is("td") || dom[c].is("th")) {
          std::string text = normalize_inline_text(html_cell_text(dom, c));
          std::uint64_t span = parse_span_attribute(dom[c].attr("colspan"), 1000);
          for (std::uint64_t k = 0; k < span; ++k) row.push_back(text);
        }
      rec.rows.push_back(std::move(row));
    }
    for (std::uint32_t c : dom.child_elements(t))
      if (dom[c].is("caption")) {
        rec.caption = element_markdown(dom, c);
        break;
      }
    if (rec.rows.empty()) return;
    nodes.push_back(node::Table{std::move(rec)});
  }

  void walk(std::uint32_t e) {
    for (std::uint32_t c : dom[e].children) {
      const Node& n = dom[c];
      if (n.kind == NodeKind::Text) {
        std::string_view t = n.text;
        std::string core = normalize_inline_text(t);
        if (core.empty()) {
          pending_space = pending_space || !t.empty();
          continue;
        }
        if ((pending_space || base::trim_unicode_space_start(t).size() != t.size()) && !pending.empty()) pending += ' ';
        pending += escape_markdown_text(core);
        pending_space = base::trim_unicode_space_end(t).size() != t.size();
        continue;
      }
      if (!n.is_element() || is_skipped_element(n.name) || is_hidden_element(dom, c)) continue;
      std::string_view name = n.name;
      if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        flush();
        std::string text = element_markdown(dom, c);
        if (!text.empty()) nodes.push_back(node::Heading{std::move(text), static_cast<std::uint8_t>(name[1] - '0')});
      } else if (name == "p" || name == "address" || name == "summary" || name == "figcaption") {
        flush();
        bool has_block_below = false;
        for (std::uint32_t k = c + 1; k < n.subtree_end; ++k)
          has_block_below |= dom[k].is("img") || dom[k].is("table") || dom[k].is("ul") || dom[k].is("ol");
        if (has_block_below) {
          walk(c);
          flush();
        } else {
          std::string text = element_markdown(dom, c);
          if (!text.empty()) nodes.push_back(node::Paragraph{std::move(text)});
        }
      } else if (name == "ul" || name == "ol") {
        flush();
        list(c, 0);
      } else if (name == "pre") {
        flush();
        std::string code;
        for (std::uint32_t k = c; k < n.subtree_end; ++k) {
          if (dom[k].kind == NodeKind::Text) code += dom[k].text;
          if (dom[k].is("br")) code += '\n';
        }
        while (!code.empty() && code.front() == '\n') code.erase(code.begin());
        code = std::string(base::trim_unicode_space_end(code));
        if (!code.empty()) nodes.push_back(node::CodeBlock{code, guess_code_language(code, std::nullopt), {}, {}});
      } else if (name == "table") {
        flush();
        table(c);
      } else if (name == "img") {
        flush();
        picture(c);
      } else if (name == "stamp" || name == "signature") {
        flush();
        nodes.push_back(node::Picture{});
        nodes.push_back(node::Paragraph{name == "stamp" ? "Stamp" : "Signature"});
      } else if (name == "a" && sole_linked_image(c)) {
        // A link that shows one picture reaches the picture only through its caption (the alt).
        flush();
        std::uint32_t img = *sole_linked_image(c);
        picture(img);
        auto& p = *nodes.back().get<node::Picture>();
        const std::string* href = n.attr("href");
        if (p.caption && href && !trim(*href).empty()) p.caption_hyperlink = normalize_url(trim(*href));
      } else if (name == "br") {
        flush();
      } else if (name == "input") {
        const std::string* type = n.attr("type");
        if (type && (trim(*type) == "checkbox" || trim(*type) == "radio")) {
          flush();
          nodes.push_back(node::Checkbox{"", n.attr("checked") != nullptr});
        }
      } else if (is_block(name)) {
        flush();
        walk(c);
        flush();
      } else {
        bool has_block_below = false;
        for (std::uint32_t k = c + 1; k < n.subtree_end; ++k)
          has_block_below |= dom[k].is_element() && is_block(dom[k].name);
        if (has_block_below) {
          flush();
          walk(c);
          flush();
          continue;
        }
        std::string md;
        bool trailing = false;
        inline_text_one(c, md, trailing);
        if (md.empty()) continue;
        if (pending_space && !pending.empty()) pending += ' ';
        pending += md;
        pending_space = trailing;
      }
    }
  }

  void inline_text_one(std::uint32_t c, std::string& out, bool& ps) {
    // Renders one inline element with its own formatting.
    std::string inner;
    bool p = false;
    Style s;
    std::string_view name = dom[c].name;
    if (name == "b" || name == "strong") s.bold = true;
    if (name == "i" || name == "em" || name == "var") s.italic = true;
    if (name == "s" || name == "strike" || name == "del") s.strike = true;
    if (name == "code" || name == "kbd" || name == "samp") s.code = true;
    const std::string* href = dom[c].is("a") ? dom[c].attr("href") : nullptr;
    inline_text(dom, c, s, inner, p);
    std::string core(trim(inner));
    if (core.empty()) return;
    if (href && has_url_scheme(trim(*href)) && normalize_href(std::string_view(*href)))
      core = fmt::format("[{}]({})", core, normalize_url(trim(*href)));
    out += core;
    ps = p;
  }
};

}  // namespace

namespace {
struct FlatJob {
  Flat* flat;
  std::uint32_t body;
  std::exception_ptr error;
};

extern "C" void* run_flat_walk(void* arg) {
  auto* job = static_cast<FlatJob*>(arg);
  try {
    job->flat->walk(job->body);
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

// The walk recurses once per element, and pages reach it nested up to the depth limit (2000 by
// default, more when raised): it runs on a thread whose stack holds that, as the exporter's does.
constexpr std::size_t kFlatWalkStack = std::size_t{256} << 20;
}  // namespace

void emit_html_flat_blocks(const Dom& dom, std::uint32_t body, std::vector<DocNode>& nodes, ImageResolver& resolver) {
  Flat f{dom, nodes, resolver, {}, false};
  FlatJob job{&f, body, nullptr};
  pthread_attr_t attr;
  bool spawned = false;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0) {
    spawned = pthread_attr_setstacksize(&attr, kFlatWalkStack) == 0 &&
              pthread_create(&thread, &attr, run_flat_walk, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (spawned) {
    pthread_join(thread, nullptr);
  } else {
    run_flat_walk(&job);  // no thread to be had: walk here, as before
  }
  if (job.error) std::rethrow_exception(job.error);
  f.flush();
}

}  // namespace vellith::html
