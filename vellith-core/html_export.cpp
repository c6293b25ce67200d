// The HTML exporter: page frame, serialiser thread, the walk over the document value, and
// the rendering of texts, groups, lists, code, formulas, pictures, tracks and captions.
#include "vellith-core/html_export.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>

#include "base/base64.h"
#include "base/utf8.h"
#include "vellith-core/detail/export_text.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/mathml/mathml.h"

namespace vellith {
namespace {

// Stack size in bytes, 256 * 1024 * 1024. Rendering recurses through nested containers, so the
// stack it needs grows with the depth of the document, which kMaxHtmlNesting bounds.
constexpr std::size_t kSerializerStack = 268'435'456;

// The page's fixed style sheet.
constexpr std::string_view kStyleSheet = R"(<style>
    html {
        background-color: #f5f5f5;
        font-family: Arial, sans-serif;
        line-height: 1.6;
    }
    body {
        max-width: 800px;
        margin: 0 auto;
        padding: 2rem;
        background-color: white;
        box-shadow: 0 0 10px rgba(0,0,0,0.1);
    }
    h1, h2, h3, h4, h5, h6 {
        color: #333;
        margin-top: 1.5em;
        margin-bottom: 0.5em;
    }
    h1 {
        font-size: 2em;
        border-bottom: 1px solid #eee;
        padding-bottom: 0.3em;
    }
    table {
        border-collapse: collapse;
        margin: 1em 0;
        width: 100%;
    }
    th, td {
        border: 1px solid #ddd;
        padding: 8px;
        text-align: left;
    }
    th {
        background-color: #f2f2f2;
        font-weight: bold;
    }
    figure {
        margin: 1.5em 0;
        text-align: center;
    }
    figcaption {
        color: #666;
        font-style: italic;
        margin-top: 0.5em;
    }
    img {
        max-width: 100%;
        height: auto;
    }
    pre {
        background-color: #f6f8fa;
        border-radius: 3px;
        padding: 1em;
        overflow: auto;
    }
    code {
        font-family: monospace;
        background-color: #f6f8fa;
        padding: 0.2em 0.4em;
        border-radius: 3px;
    }
    pre code {
        background-color: transparent;
        padding: 0;
    }
    .formula {
        text-align: center;
        padding: 0.5em;
        margin: 1em 0;
        background-color: #f9f9f9;
    }
    .formula-not-decoded {
        text-align: center;
        padding: 0.5em;
        margin: 1em 0;
        background: repeating-linear-gradient(
            45deg,
            #f0f0f0,
            #f0f0f0 10px,
            #f9f9f9 10px,
            #f9f9f9 20px
        );
    }
    .page-break {
        page-break-after: always;
        border-top: 1px dashed #ccc;
        margin: 2em 0;
    }
    .key-value-region {
        background-color: #f9f9f9;
        padding: 1em;
        border-radius: 4px;
        margin: 1em 0;
    }
    .key-value-region dt {
        font-weight: bold;
    }
    .key-value-region dd {
        margin-left: 1em;
        margin-bottom: 0.5em;
    }
    .form-container {
        border: 1px solid #ddd;
        padding: 1em;
        border-radius: 4px;
        margin: 1em 0;
    }
    .form-item {
        margin-bottom: 0.5em;
    }
    .image-classification {
        font-size: 0.9em;
        color: #666;
        margin-top: 0.5em;
    }
    details.vellith-meta {
        margin: 0.5em 0;
        font-size: 0.9em;
        text-align: left;
    }
    figure details.vellith-meta {
        text-align: left;
    }
    details.vellith-meta > summary {
        cursor: pointer;
        color: #555;
        font-style: italic;
        padding: 2px 6px;
    }
    .vellith-meta-field {
        background-color: #f0f0f0;
        border-left: 3px solid #ccc;
        padding: 6px 10px;
        margin: 4px 0 4px 1em;
        border-radius: 3px;
        text-align: left;
    }
    .vellith-meta-field-label {
        font-weight: bold;
        color: #444;
    }
    pre.vellith-meta-code {
        background-color: #1e1e1e;
        color: #d4d4d4;
        border-radius: 4px;
        padding: 10px 12px;
        margin: 6px 0;
        overflow-x: auto;
        font-family: "SFMono-Regular", Consolas, "Liberation Mono", Menlo, monospace;
        font-size: 0.85em;
        line-height: 1.45;
        white-space: pre;
        tab-size: 4;
    }
    pre.vellith-meta-code code {
        background: transparent;
        border: none;
        padding: 0;
        color: inherit;
        font-family: inherit;
        font-size: inherit;
        display: block;
        white-space: pre;
    }
</style>)";

// Gives an empty view when the key is missing or holds something other than a string, so callers
// cannot tell those cases from an empty string. The view points into the document value and must
// not outlive it.
std::string_view text_member(const Json& item, std::string_view key) {
  const Json* v = item.find(key);
  if (v && v->is_string()) return v->as_string();
  return {};
}

// Keeps a missing or non-string member apart from an empty string, which text_member does not.
std::optional<std::string_view> opt_text_member(const Json& item, std::string_view key) {
  const Json* v = item.find(key);
  if (v && v->is_string()) return std::string_view(v->as_string());
  return std::nullopt;
}

// The item's own reference, such as "#/texts/3". Its prefix selects the renderer in
// render_html_item, and the whole string is the key looked up in the visited, caption and footnote
// sets.
std::string_view self_ref(const Json& item) { return text_member(item, "self_ref"); }

// An empty part still gets its separator, so lists that should show no gaps must have their empty
// entries dropped first, as render_item_children does.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Leaves out empty parts together with their separators: an empty string and "b" give just "b",
// where join would put a separator in front.
std::string join_non_empty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!first) out += sep;
    out += p;
    first = false;
  }
  return out;
}

// A flag counts as set only when the member is a real boolean true; a string "true" or a number 1
// leaves it off. Without a "formatting" object the default style is returned.
InlineStyle style_of(const Json& item) {
  InlineStyle st;
  const Json* f = item.find("formatting");
  if (!f || !f->is_object()) return st;
  auto flag = [&](std::string_view k) {
    const Json* v = f->find(k);
    return v && v->is_bool() && v->as_bool();
  };
  st.bold = flag("bold");
  st.italic = flag("italic");
  st.underline = flag("underline");
  st.strikethrough = flag("strikethrough");
  std::string_view script = text_member(*f, "script");
  st.subscript = script == "sub";
  st.superscript = script == "super";
  return st;
}

std::optional<std::string> hyperlink_of(const Json& item) {
  if (auto h = opt_text_member(item, "hyperlink")) return std::string(*h);
  return std::nullopt;
}

// Callers pass finished HTML, as escaping has to happen before the formatting and link tags are
// put around the text.
std::string formatted(const Json& item, std::string text) {
  return wrap_inline_formatting(std::move(text), style_of(item), hyperlink_of(item));
}

// Both ends of a range are included. The scan is linear and text_direction runs it per code point,
// so the cost grows with the text length times the table size.
bool is_rtl_char(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x05BE, 0x05BE}, {0x05C0, 0x05C0}, {0x05C3, 0x05C3}, {0x05C6, 0x05C6}, {0x05D0, 0x05EA},   {0x05EF, 0x05F4},
      {0x0608, 0x0608}, {0x060B, 0x060B}, {0x060D, 0x060D}, {0x061B, 0x064A}, {0x066D, 0x066F},   {0x0671, 0x06D5},
      {0x06E5, 0x06E6}, {0x06EE, 0x06EF}, {0x06FA, 0x070D}, {0x070F, 0x0710}, {0x0712, 0x072F},   {0x074D, 0x07A5},
      {0x07B1, 0x07B1}, {0x07C0, 0x07EA}, {0x07F4, 0x07F5}, {0x07FA, 0x07FA}, {0x07FE, 0x0815},   {0x081A, 0x081A},
      {0x0824, 0x0824}, {0x0828, 0x0828}, {0x0830, 0x083E}, {0x0840, 0x0858}, {0x085E, 0x085E},   {0x0860, 0x086A},
      {0x0870, 0x088E}, {0x08A0, 0x08C9}, {0x200F, 0x200F}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28},   {0xFB2A, 0xFB4F},
      {0xFB50, 0xFD3D}, {0xFD50, 0xFDC7}, {0xFDF0, 0xFDFC}, {0xFE70, 0xFEFC}, {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF},
  };
  for (const auto& [lo, hi] : kRanges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// The children are joined without a separator, since a newline between two inline pieces would
// show as a space in the page. A group that renders nothing leaves no empty span behind.
std::string render_inline_group(HtmlSerializer& s, const Json& item) {
  auto kids = render_item_children(s, item, true);
  if (kids.empty()) return {};
  return "<span class='inline-group'>" + join(kids, "") + "</span>";
}

// Handles three cases by label: an inline group becomes one run of text, a list becomes "ul" or
// "ol", and another group adds no element and just passes its children on, one per line.
std::string render_group(HtmlSerializer& s, const Json& item, bool inline_) {
  std::string_view label = text_member(item, "label");
  if (label == "inline") {
    // With a picture prefix set, an inline group in block position becomes a paragraph instead of
    // a span. Nested inside other inline content it still takes the span, as a paragraph may not
    // stand there.
    if (!inline_ && s.picture_ref_prefix) {
      auto kids = render_item_children(s, item, true);
      return kids.empty() ? std::string() : "<p>" + join(kids, "") + "</p>";
    }
    return render_inline_group(s, item);
  }
  auto kids = render_item_children(s, item, inline_);
  if (label != "list") return join(kids, "\n");
  if (kids.empty()) return {};
  std::string tag = "ul";
  // The first entry of "children" decides the tag for the whole list. It is looked up directly,
  // not taken from the rendered children, so it counts even when its layer is left out of the
  // output.
  if (const Json* ch = item.find("children"); ch && ch->is_array() && !ch->as_array().empty()) {
    if (auto ref = opt_text_member(ch->as_array()[0], "$ref"))
      if (const Json* first = resolve_item_ref(*s.root, *ref)) {
        const Json* en = first->find("enumerated");
        if (text_member(*first, "label") == "list_item" && en && en->is_bool() && en->as_bool()) tag = "ol";
      }
  }
  return "<" + tag + ">\n" + join(kids, "\n") + "\n</" + tag + ">";
}

// Makes a marker fit for a single-quoted CSS string. A line feed becomes "\A " with a closing
// space, because CSS reads hex digits greedily: without it, a line feed followed by "b" would
// become the one escape "\Ab". Carriage returns are dropped.
std::string css_marker(std::string_view marker) {
  std::string out;
  for (char c : marker) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\'')
      out += "\\'";
    else if (c == '\r')
      continue;
    else if (c == '\n')
      out += "\\A ";
    else
      out += c;
  }
  return out;
}

// Builds the item from its own text and then its rendered children. Text taken from an inline
// group already carries its formatting and is only set on lines of its own; other text is
// formatted here, because render_text_item leaves that step to this function for list items.
std::string render_list_item(HtmlSerializer& s, const Json& item, const std::string& text, bool from_inline,
                             bool inline_) {
  std::vector<std::string> parts;
  if (!text.empty()) parts.push_back(from_inline ? "\n" + text + "\n" : formatted(item, text));
  auto kids = render_item_children(s, item, inline_);
  for (auto& k : kids) parts.push_back(std::move(k));
  std::string content = join(parts, "\n");
  // Moving the strings out above leaves the vector's size as it was, so this still tells whether
  // there were children.
  if (!kids.empty()) content = "\n" + content + "\n";
  if (content.empty()) return {};
  std::string li;
  std::string_view marker = text_member(item, "marker");
  if (marker.empty()) {
    li = "<li>" + content + "</li>";
  } else {
    // A marker "1." gives list-style-type: '1. '; where the added space keeps the marker off the
    // text.
    std::string decl = "list-style-type: '" + css_marker(marker) + " ';";
    std::string esc = escape_html(decl, false);
    std::string attr;
    // The declaration sits in a double-quoted attribute, so double quotes are replaced here. The
    // single quotes that delimit the CSS string can stay as they are.
    for (char c : esc) {
      if (c == '"')
        attr += "&quot;";
      else
        attr += c;
    }
    li = "<li style=\"" + attr + "\">" + content + "</li>";
  }
  if (text.empty()) li = formatted(item, std::move(li));
  return li;
}

// Works in stages: find the content, escape and format it, wrap it in the element for its label,
// then append remaining children and, for code, captions and footnotes. The flag is_formatted
// keeps formatting from being applied twice, and from_inline marks content that is already HTML.
std::string render_text_item(HtmlSerializer& s, const Json& item, bool inline_) {
  if (is_excluded_by_layer(s, item)) return {};
  const std::string_view label = text_member(item, "label");
  const Json* children = item.find("children");
  const std::size_t n_children = children && children->is_array() ? children->as_array().size() : 0;
  std::string text;
  bool is_formatted = false, from_inline = false;
  const std::string_view own = text_member(item, "text");
  // An inline group can supply the content in two cases: the item has no text and exactly one
  // child, or it is a heading whose first child is such a group. In the heading case the group
  // replaces the heading's own text.
  if ((own.empty() && n_children == 1) || ((label == "title" || label == "section_header") && n_children >= 1)) {
    if (auto ref = opt_text_member(children->as_array()[0], "$ref"))
      if (const Json* child = resolve_item_ref(*s.root, *ref))
        if (self_ref(*child).starts_with("#/groups/") && text_member(*child, "label") == "inline") {
          // The group is rendered outside render_item_children, so it has to be marked here;
          // otherwise the child walk further down, or the enclosing one, would render it a second
          // time.
          s.visited.insert(self_ref(*child));
          text = render_inline_group(s, *child);
          is_formatted = from_inline = true;
        }
  }
  if (!from_inline) {
    if (label == "code") {
      // Code that begins with the marker is passed through as HTML, marker included; other code is
      // escaped. Its line feeds stay, since they are kept inside "pre".
      if (s.raw_html_marker && own.starts_with(*s.raw_html_marker))
        text = std::string(own);
      else
        text = escape_html(own, false);
    } else if (label == "formula") {
      // Left unescaped because the formula converter needs the source text; render_formula escapes
      // it if it has to show the source.
      text = std::string(own);
    } else {
      text = detail::newlines_to_br(escape_html(own, false));
      // List items are formatted in render_list_item instead, which also has to place the children
      // and the marker.
      if (label != "list_item") {
        text = formatted(item, std::move(text));
        is_formatted = true;
      }
    }
  }
  if (label == "list_item") return render_list_item(s, item, text, from_inline, inline_);

  std::string result;
  if (label == "title") {
    result = "<h1>" + text + "</h1>";
  } else if (label == "section_header") {
    std::uint64_t level = 2;
    // The title holds h1, so levels move down by one and stop at h6: 1 gives h2, 5 gives h6 and 9
    // gives h6 too. A missing or unusable level gives h2.
    if (const Json* l = item.find("level"); l && l->to_u64()) level = std::min<std::uint64_t>(*l->to_u64(), 5) + 1;
    const std::string h = std::to_string(level);
    result = "<h" + h + ">" + text + "</h" + h + ">";
  } else if (label == "formula") {
    result = render_formula(text, inline_, from_inline);
  } else if (label == "code") {
    if (inline_) {
      result = "<code>" + text + "</code>";
    } else {
      std::string_view lang = text_member(item, "code_language");
      if (!lang.empty() && lang != "unknown") {
        // Lowers ASCII letters only, so "Python" gives the class "language-python" and other bytes
        // stay untouched. The "unknown" test above is made on the original spelling.
        std::string lower(lang);
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        result = "<pre><code class=\"language-" + escape_html(lower, true) + "\">" + text + "</code></pre>";
      } else {
        result = "<pre><code>" + text + "</code></pre>";
      }
    }
  } else {
    result = inline_ ? text : "<p>" + text + "</p>";
  }
  // Only code and formulas that did not come from an inline group get here unformatted, so their
  // formatting goes around the finished element, not inside it.
  if (!is_formatted) result = formatted(item, std::move(result));

  // A sole child that was used as the content leaves nothing to add. A heading with more children
  // still walks them, and the visited set leaves out the group already used.
  if (!(from_inline && n_children == 1)) {
    std::string kids = join(render_item_children(s, item, inline_), "\n");
    if (!kids.empty()) result = result.empty() ? kids : result + "\n" + kids;
  }
  // The figure is added only if a caption or footnote produced output; plain code stays a bare
  // element.
  if (label == "code") {
    std::string caps = render_captions(s, item, "figcaption");
    std::string notes = render_footnotes(s, item);
    if (!caps.empty() || !notes.empty()) result = "<figure>" + result + caps + notes + "</figure>";
  }
  return result;
}

std::optional<std::string_view> image_uri(const Json& item) {
  const Json* img = item.find("image");
  if (!img || !img->is_object()) return std::nullopt;
  return opt_text_member(*img, "uri");
}

// The layer check holds back just the rows. Captions and footnotes are still produced, each tested
// against its own layer, and the footnotes go after the table element, not inside it.
std::string render_table(HtmlSerializer& s, const Json& item) {
  std::string parts = render_captions(s, item, "caption");
  if (const Json* data = item.find("data"); data && !is_excluded_by_layer(s, item)) {
    std::string rows = render_table_rows(s, *data);
    if (!rows.empty()) parts += "<tbody>" + rows + "</tbody>";
  }
  std::string out = parts.empty() ? std::string() : "<table>" + parts + "</table>";
  return out + render_footnotes(s, item);
}

// Without a caption or an image there is nothing to frame, so the children are returned bare.
// Otherwise they go into the figure, below both.
std::string render_track(HtmlSerializer& s, const Json& item, bool inline_) {
  std::string kids = join(render_item_children(s, item, inline_), "\n");
  std::string caps = render_captions(s, item, "figcaption");
  std::string img = is_excluded_by_layer(s, item) ? std::string() : render_image_tag(s, image_uri(item), "");
  std::string parts = join_non_empty({caps, img}, "\n");
  if (parts.empty()) return kids;
  return "<figure>\n" + parts + "\n" + kids + "\n</figure>";
}

std::string render_picture(HtmlSerializer& s, const Json& item) {
  // With a prefix set, the image source is the prefix followed by the picture's own reference,
  // such as "#/pictures/0". This form leaves out the image data, alt text, metadata and footnotes
  // and keeps the captions.
  if (s.picture_ref_prefix)
    return "<figure>" + render_captions(s, item, "figcaption") + "<img src=\"" +
           escape_html(*s.picture_ref_prefix + std::string(self_ref(item)), true) + "\"></figure>";
  std::string caps = render_captions(s, item, "figcaption");
  std::string img;
  if (!is_excluded_by_layer(s, item)) {
    std::string alt;
    if (s.picture_descriptions)
      if (auto d = picture_alt_description(item)) alt = " alt=\"" + escape_html(*d, true) + "\"";
    img = render_image_tag(s, image_uri(item), alt);
  }
  // Placed inside the figure here, which is why render_html_item makes no metadata block for
  // pictures.
  std::string meta = render_meta_block(s, item);
  std::string notes = render_footnotes(s, item);
  std::string parts = caps + img + meta + notes;
  return parts.empty() ? std::string() : "<figure>" + parts + "</figure>";
}

// The pre-order walk of a caption's subtree for its writing direction.
std::string caption_direction_text(HtmlSerializer& s, const Json& caption) {
  std::string text(text_member(caption, "text"));
  // The walk does not consult the visited set, so it gives the same text before and after the
  // caption's children are rendered. Descendants in excluded layers add nothing.
  for (const Json* d : collect_descendants(s, caption)) text += text_member(*d, "text");
  return text;
}

// Shared between the starting thread and the worker. The function is borrowed, not copied, and
// "error" is written by the worker and read only after the join, so no lock is needed.
struct ThreadJob {
  const std::function<void()>* work;
  std::exception_ptr error;
};

// Nothing may be thrown out of a thread's start function, so the exception is stored for the
// starting thread to find after the join.
extern "C" void* run_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "vellith: %s\n", what);
  std::abort();
}

// Runs `work` on a thread named "vellith-html" with the serialiser's large stack and waits.
void run_on_serializer_thread(const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) fatal("spawn the html serializer thread");
  pthread_attr_setstacksize(&attr, kSerializerStack);
  // Job and work both live in the caller's frames, so this function must not return before the
  // join.
  ThreadJob job{&work, nullptr};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("spawn the html serializer thread");
  pthread_setname_np(thread, "vellith-html");
  pthread_join(thread, nullptr);
  // The stored exception is not rethrown: a failure while rendering ends the process with this
  // message.
  if (job.error) fatal("html serializer thread panicked");
}

// Copies the options, borrows the document and the typed tables by pointer, and gathers the
// caption and footnote references up front. The walk needs those sets complete before it starts,
// since a caption text may be met before the item that owns it.
void new_html_serializer(HtmlSerializer& s, const Json& root, const std::vector<TableGrid>& typed,
                         const HtmlExportOptions& o, bool picture_descriptions,
                         const std::optional<HtmlRoundTripMarks>& marks) {
  s.artifacts_dir = o.artifacts_dir;
  s.root = &root;
  s.typed_tables = &typed;
  // The indexes must match those tested in is_excluded_by_layer.
  s.layers[0] = o.include_body;
  s.layers[1] = o.include_furniture;
  s.layers[2] = o.include_notes;
  s.layers[3] = o.include_invisible;
  s.layers[4] = o.include_background;
  s.image_mode = o.image_mode;
  s.picture_descriptions = picture_descriptions;
  if (marks) {
    s.picture_ref_prefix = marks->picture_ref_prefix;
    s.raw_html_marker = marks->raw_html_marker;
  }
  // "texts" is in the list because code items can carry captions and footnotes too.
  for (std::string_view coll : {"pictures", "tracks", "tables", "key_value_items", "form_items", "texts"}) {
    const Json* arr = root.find(coll);
    if (!arr || !arr->is_array()) continue;
    for (const Json& it : arr->as_array()) {
      for (auto [key, set] : {std::pair{"captions", &s.caption_refs}, std::pair{"footnotes", &s.footnote_refs}}) {
        const Json* list = it.find(key);
        if (!list || !list->is_array()) continue;
        for (const Json& e : list->as_array())
          if (auto ref = opt_text_member(e, "$ref")) set->insert(*ref);
      }
    }
  }
  // Collects everything below the captions, at any depth. A reference is pushed as a child only on
  // its first insertion into caption_descendants, so shared children and cycles do not keep the
  // loop going.
  std::vector<std::string_view> stack(s.caption_refs.begin(), s.caption_refs.end());
  std::unordered_set<std::string_view> expanded;
  while (!stack.empty()) {
    std::string_view ref = stack.back();
    stack.pop_back();
    const Json* item = resolve_collection_ref(root, ref);
    if (!item) continue;
    const Json* ch = item->find("children");
    if (!ch || !ch->is_array()) continue;
    for (const Json& e : ch->as_array()) {
      auto child = opt_text_member(e, "$ref");
      if (!child || s.caption_descendants.contains(*child)) continue;
      s.caption_descendants.insert(*child);
      stack.push_back(*child);
    }
  }
}

// Renders the body first and then assembles the page around it, so the exact size of the content
// is known when the buffer is reserved. The visited set belongs to one export; each call starts
// with a fresh serialiser.
HtmlExport export_html_page(const Json& root, const HtmlExportOptions& options, const std::vector<TableGrid>& typed,
                            bool picture_descriptions, const std::optional<HtmlRoundTripMarks>& marks) {
  HtmlSerializer s;
  new_html_serializer(s, root, typed, options, picture_descriptions, marks);
  s.visited.insert("#/body");
  // Stands in when the document has no body, so the same walk runs with nothing special for that
  // case. Being static, it keeps one address, which the children cache uses as its key.
  static const Json kNull;
  const Json* body = root.find("body");
  std::string rendered = join(render_item_children(s, body ? *body : kNull, false), "\n");
  std::string_view name = text_member(root, "name");
  const std::string title = name.empty() ? std::string("Vellith Document") : escape_html(name, true);
  std::string page;
  page.reserve(kStyleSheet.size() + rendered.size() + 512);
  page += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\"/>\n<title>";
  page += title;
  page += "</title>\n<meta name=\"generator\" content=\"Vellith HTML Serializer\"/>\n";
  page += kStyleSheet;
  page += "\n</head>\n<body>\n<div class='page'>\n";
  page += rendered;
  page += "\n</div>\n</body>\n</html>";
  HtmlExport out;
  // Runs over the whole assembled page, so it comes after all escaping and sees the title as well
  // as the body.
  out.html = render_inline_markers(page, false);
  out.artifacts = std::move(s.artifacts);
  return out;
}

}  // namespace

namespace {

// Which bytes escape_html replaces when quotes are escaped too.
constexpr auto kHtmlEscapes = [] {
  std::array<std::uint8_t, 256> t{};
  t['&'] = t['<'] = t['>'] = t['"'] = t['\''] = 1;
  return t;
}();

// Text without quotes escaped: most texts hold few of the three bytes, so each is found with
// memchr and the runs between them go in whole.
std::string escape_html_body(std::string_view text) {
  if (text.empty()) return {};  // an empty view may have no data for memchr to read
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  // Gives the end of the text when the byte is not found, so the minimum below needs no special
  // case and reaches the end only when all three are used up.
  const auto next = [end](char c, const char* from) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  // Holds the next place of each byte. Only the one just consumed is searched again, so no byte is
  // scanned more than once per searched character. For "a<b&c" the stops are 1, 3 and then the end
  // at 5.
  const char *amp = next('&', p), *lt = next('<', p), *gt = next('>', p);
  while (true) {
    const char* at = std::min({amp, lt, gt});
    out.append(p, static_cast<std::size_t>(at - p));
    if (at == end) break;
    p = at + 1;
    if (at == amp) {
      out += "&amp;";
      amp = next('&', p);
    } else if (at == lt) {
      out += "&lt;";
      lt = next('<', p);
    } else {
      out += "&gt;";
      gt = next('>', p);
    }
  }
  return out;
}

}  // namespace

// Text between tags can leave quotes alone; a value placed in an attribute needs them escaped, or
// a quote in it would end the attribute early.
std::string escape_html(std::string_view text, bool quotes) {
  if (!quotes) return escape_html_body(text);
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  // The bytes between two escaped ones go in as one run.
  while (p < end) {
    const char* q = p;
    while (q < end && !kHtmlEscapes[static_cast<unsigned char>(*q)]) ++q;
    out.append(p, q);
    if (q == end) break;
    switch (*q) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // The table marks five bytes and four are handled above, so this is the single quote.
      default: out += "&#x27;"; break;
    }
    p = q + 1;
  }
  return out;
}

// Turns "#/texts/3" into the fourth entry of the root's "texts" array. The index has to be digits
// to the end, with one optional "+"; "#/texts/3/x", an overflowing number or an index past the
// array gives null.
const Json* resolve_collection_ref(const Json& root, std::string_view ref) {
  if (ref.size() < 2 || !ref.starts_with("#/")) return nullptr;
  std::string_view rest = ref.substr(2);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return nullptr;
  const Json* arr = root.find(rest.substr(0, slash));
  if (!arr || !arr->is_array()) return nullptr;
  std::string_view idx = rest.substr(slash + 1);
  if (idx.starts_with('+')) idx.remove_prefix(1);
  if (idx.empty()) return nullptr;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), n);
  if (ec != std::errc() || ptr != idx.data() + idx.size()) return nullptr;
  if (n >= arr->as_array().size()) return nullptr;
  return &arr->as_array()[n];
}

// The body is an object at the root and not an entry in an array, so it is answered before the
// indexed lookup.
const Json* resolve_item_ref(const Json& root, std::string_view ref) {
  if (ref == "#/body") return root.find("body");
  return resolve_collection_ref(root, ref);
}

// An item without a layer counts as body, and a layer name not listed here is excluded whatever
// the options say.
bool is_excluded_by_layer(const HtmlSerializer& s, const Json& item) {
  const Json* v = item.find("content_layer");
  std::string_view layer = v && v->is_string() ? std::string_view(v->as_string()) : std::string_view("body");
  if (layer == "body") return !s.layers[0];
  if (layer == "furniture") return !s.layers[1];
  if (layer == "notes") return !s.layers[2];
  if (layer == "invisible") return !s.layers[3];
  if (layer == "background") return !s.layers[4];
  return true;
}

namespace {

// Looks up the children once per item and caches them by the item's address, so the document value
// must not move or change during an export. References that do not resolve are dropped.
const std::vector<const Json*>& resolved_children(HtmlSerializer& s, const Json& item) {
  auto [it, fresh] = s.children_cache.try_emplace(&item);
  if (!fresh) return it->second;
  std::vector<const Json*> kids;
  const Json* ch = item.find("children");
  if (ch && ch->is_array()) {
    // A picture keeps only those children that are also listed as its captions; its other children
    // are not walked at all.
    std::unordered_set<std::string_view> captions;
    const bool picture = self_ref(item).starts_with("#/pictures/");
    if (picture)
      if (const Json* caps = item.find("captions"); caps && caps->is_array())
        for (const Json& e : caps->as_array())
          if (auto ref = opt_text_member(e, "$ref")) captions.insert(*ref);
    for (const Json& e : ch->as_array()) {
      auto ref = opt_text_member(e, "$ref");
      if (!ref || (picture && !captions.contains(*ref))) continue;
      if (const Json* r = resolve_item_ref(*s.root, *ref)) kids.push_back(r);
    }
  }
  it->second = std::move(kids);
  return it->second;
}

}  // namespace

// Lists the whole subtree with parents before children and siblings in document order: A with
// children A1 and A2, then B, gives A, A1, A2, B. An explicit stack is used, so depth here costs
// no call stack.
std::vector<const Json*> collect_descendants(HtmlSerializer& s, const Json& item) {
  std::vector<const Json*> out;
  std::vector<const Json*> stack;
  const auto& top = resolved_children(s, item);
  // Pushed in reverse so that the first child is popped first.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    const Json* c = stack.back();
    stack.pop_back();
    // An excluded item is left out itself, but its children are still walked and may appear under
    // their own layers.
    if (!is_excluded_by_layer(s, *c)) out.push_back(c);
    const auto& kids = resolved_children(s, *c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Visits all descendants, not just direct children. A container met on the way renders its own
// subtree and marks it, so the later entries for that subtree are skipped here. For a list holding
// two items, the body's walk has three entries but keeps one string, the finished list.
std::vector<std::string> render_item_children(HtmlSerializer& s, const Json& item, bool inline_) {
  std::vector<std::string> kept;
  // Past this depth a container renders nothing of its own content: the enclosing container
  // meets the same items next in its own pre-order walk and renders them there, in order.
  if (s.depth >= kMaxHtmlNesting) return kept;
  ++s.depth;
  const std::string_view self = self_ref(item);
  // Content below a caption is rendered only from within that caption. Walks that start elsewhere
  // pass over it without marking it, so it is still there when the caption gets its turn.
  const bool in_caption = s.caption_descendants.contains(self) || s.caption_refs.contains(self);
  for (const Json* d : collect_descendants(s, item)) {
    const std::string_view ref = self_ref(*d);
    if (s.visited.contains(ref)) continue;
    if (!in_caption && s.caption_descendants.contains(ref)) continue;
    s.visited.insert(ref);
    std::string html = render_html_item(s, *d, inline_);
    if (!html.empty()) kept.push_back(std::move(html));
  }
  --s.depth;
  return kept;
}

// Chooses the renderer by the collection named in the reference, not by the label, and puts the
// metadata block after the item's own HTML. An unrecognised prefix yields the metadata alone.
std::string render_html_item(HtmlSerializer& s, const Json& item, bool inline_) {
  const std::string_view ref = self_ref(item);
  // These texts are written by render_captions and render_footnotes as part of the item that owns
  // them, so their turn in the ordinary walk gives nothing.
  if (ref.starts_with("#/texts/") && (s.caption_refs.contains(ref) || s.footnote_refs.contains(ref))) return {};
  std::string meta;
  if (!ref.starts_with("#/pictures/")) meta = render_meta_block(s, item);
  std::string own;
  if (ref.starts_with("#/groups/"))
    own = render_group(s, item, inline_);
  else if (ref.starts_with("#/texts/"))
    own = render_text_item(s, item, inline_);
  else if (ref.starts_with("#/tables/"))
    own = render_table(s, item);
  else if (ref.starts_with("#/tracks/"))
    own = render_track(s, item, inline_);
  else if (ref.starts_with("#/pictures/"))
    own = render_picture(s, item);
  else if (ref.starts_with("#/key_value_items/"))
    own = render_graph_region(s, item, "key-value-region");
  else if (ref.starts_with("#/form_items/"))
    own = render_graph_region(s, item, "form-container");
  else if (ref.starts_with("#/field_regions/"))
    own = "<!-- Unhandled item type: FieldRegionItem -->";
  else if (ref.starts_with("#/field_items/"))
    own = "<!-- Unhandled item type: FieldItem -->";
  return join_non_empty({own, meta}, "\n");
}

// Writes one div per caption inside a single element of the given tag. References that do not lead
// to a text, and captions in excluded layers, are skipped; if none remain, the element is left out
// as well.
std::string render_captions(HtmlSerializer& s, const Json& item, std::string_view tag) {
  const Json* caps = item.find("captions");
  if (!caps || !caps->is_array()) return {};
  std::vector<std::string> divs;
  for (const Json& e : caps->as_array()) {
    auto ref = opt_text_member(e, "$ref");
    if (!ref) continue;
    const Json* cap = resolve_item_ref(*s.root, *ref);
    if (!cap || !self_ref(*cap).starts_with("#/texts/") || is_excluded_by_layer(s, *cap)) continue;
    std::vector<std::string> pieces;
    std::string own = escape_html(text_member(*cap, "text"), true);
    if (!own.empty()) pieces.push_back(std::move(own));
    for (auto& k : render_item_children(s, *cap, true))
      if (!k.empty()) pieces.push_back(std::move(k));
    // The direction is judged from the caption's text and its descendants' text together, so a
    // caption whose words all sit in children still gets the right one.
    const bool rtl = text_direction(caption_direction_text(s, *cap)) == "rtl";
    divs.push_back("<div class=\"caption\"" + std::string(rtl ? " dir=\"rtl\"" : "") + ">" + join(pieces, " ") +
                   "</div>");
  }
  if (divs.empty()) return {};
  return "<" + std::string(tag) + ">" + join(divs, " ") + "</" + std::string(tag) + ">";
}

// Only a footnote's own text is written; unlike captions, its children are not rendered here, and
// there is no element around the whole set.
std::string render_footnotes(HtmlSerializer& s, const Json& item) {
  const Json* notes = item.find("footnotes");
  if (!notes || !notes->is_array()) return {};
  std::string out;
  for (const Json& e : notes->as_array()) {
    auto ref = opt_text_member(e, "$ref");
    if (!ref) continue;
    const Json* n = resolve_item_ref(*s.root, *ref);
    if (!n || !self_ref(*n).starts_with("#/texts/") || is_excluded_by_layer(s, *n)) continue;
    std::string_view text = text_member(*n, "text");
    out += "<div class=\"footnote\"" + std::string(text_direction(text) == "rtl" ? " dir=\"rtl\"" : "") + ">" +
           escape_html(text, true) + "</div>";
  }
  return out;
}

// The "alt" argument is inserted as it stands, so the caller must pass either nothing or a
// complete, escaped attribute with its leading space.
std::string render_image_tag(HtmlSerializer& s, std::optional<std::string_view> uri, std::string_view alt) {
  std::string source;
  switch (s.image_mode) {
    case ImageMode::Placeholder: return {};
    case ImageMode::Embedded:
      if (!uri || uri->size() <= 4 || !uri->starts_with("data:")) return {};
      source = std::string(*uri);
      break;
    case ImageMode::Referenced: {
      if (!uri) return {};
      if (uri->size() > 4 && uri->starts_with("data:")) {
        // For "data:image/png;base64,AAAA" the marker is at 14, the type is the 9 bytes from 5,
        // and the data starts at 22, as the marker is 8 bytes long. Other data URIs give no image.
        const std::size_t marker = uri->find(";base64,", 5);
        if (marker == std::string_view::npos) return {};
        const std::string_view mime = uri->substr(5, marker - 5);
        auto bytes = base::base64_decode_lenient(uri->substr(marker + 8));
        if (!bytes) return {};
        char number[32];
        // The number is padded to six digits, so 7 becomes "000007"; larger numbers simply grow
        // longer.
        std::snprintf(number, sizeof number, "%06llu", static_cast<unsigned long long>(s.image_counter));
        ++s.image_counter;
        std::string name = s.artifacts_dir + "/image_" + number + "." + std::string(detail::picture_extension(mime));
        // The bytes are only collected here under the name the page refers to; writing them out is
        // left to whoever receives the export.
        s.artifacts.push_back(HtmlArtifact{name, Bytes(bytes->begin(), bytes->end())});
        source = path_to_uri(name);
      } else {
        source = path_to_uri(*uri);
      }
      break;
    }
  }
  return "<img src=\"" + escape_html(source, true) + "\"" + std::string(alt) + ">";
}

// "raw" says that the text is already HTML from an inline group, so the source fallback must not
// escape it again.
std::string render_formula(std::string_view text, bool inline_, bool raw) {
  if (text.empty())
    return inline_ ? "<span class=\"formula-not-decoded\">Formula not decoded</span>"
                   : "<div class=\"formula-not-decoded\">Formula not decoded</div>";
  if (auto mathml = mathml::latex_to_mathml(text, inline_)) return std::move(*mathml);
  // A formula the converter cannot read is shown as its source.
  return "<pre>" + (raw ? std::string(text) : escape_html(text, false)) + "</pre>";
}

// A right-to-left first character decides at once. Otherwise more than half of the code points
// must be right-to-left: 3 of 5 gives "rtl", 2 of 4 gives "ltr". Empty text is "ltr".
std::string text_direction(std::string_view text) {
  if (text.empty()) return "ltr";
  const char32_t first = base::utf8::decode(text, 0).code_point;
  if (is_rtl_char(first)) return "rtl";
  std::size_t total = 0, rtl = 0;
  base::utf8::for_each_code_point(text, [&](char32_t c, std::size_t, std::size_t) {
    ++total;
    if (is_rtl_char(c)) ++rtl;
  });
  return rtl * 2 > total ? "rtl" : "ltr";
}

// Only a description marked as created by "alt_text" counts. If it has no text, the result is an
// empty string and not none, so the picture gets an empty alt attribute.
std::optional<std::string> picture_alt_description(const Json& item) {
  const Json* meta = item.find("meta");
  if (!meta || !meta->is_object()) return std::nullopt;
  const Json* d = meta->find("description");
  if (!d || !d->is_object() || text_member(*d, "created_by") != "alt_text") return std::nullopt;
  return std::string(text_member(*d, "text"));
}

// Returns the page alone and drops any collected artifacts; use export_html_document to keep them.
std::string export_html(const VellithDocument& document, const std::optional<HtmlRoundTripMarks>& marks) {
  return export_html_document(document, HtmlExportOptions{}, marks).html;
}

HtmlExport export_html_value(const Json& root, const std::vector<TableGrid>& typed_tables,
                             const HtmlExportOptions& options, bool picture_descriptions,
                             const std::optional<HtmlRoundTripMarks>& marks) {
  HtmlExport out;
  // Captures by reference, which holds because the call below waits for the thread. The join also
  // makes the result visible here before it is returned.
  const std::function<void()> work = [&] {
    out = export_html_page(root, options, typed_tables, picture_descriptions, marks);
  };
  run_on_serializer_thread(work);
  return out;
}

HtmlExport export_html_document(const VellithDocument& document, const HtmlExportOptions& options,
                                const std::optional<HtmlRoundTripMarks>& marks) {
  std::vector<TableGrid> typed;
  // The typed tables are filled while the page value is built, and both stay in this frame until
  // rendering has finished, since the serialiser only points at them.
  const Json root = build_page_value(build_document_json(document), &typed);
  return export_html_value(root, typed, options, document.picture_descriptions, marks);
}

}  // namespace vellith
