// The Markdown export entries: settings, the walk over the node list, page-break
// placeholders, front matter, hyperlink substitution and the private inline markers.
#include "vellith-core/markdown.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <charconv>
#include <deque>
#include <utility>

#include "base/utf8.h"
#include "vellith-core/hyperlink.h"

namespace vellith {
namespace {

// walk_nodes renders these kinds even when the current layer is excluded. Several of them wrap or
// hold other nodes and may set a layer of their own, so the layer test has to be left to what is
// inside them.
bool is_always_rendered(const DocNode& n) {
  return n.get<node::Group>() || n.get<node::NotesNode>() || n.get<node::InlineParagraph>() ||
         n.get<node::Commented>() || n.get<node::MediaCue>() || n.get<node::PagePlaced>() || n.get<node::Placed>() ||
         n.get<node::Comment>() || n.get<node::Track>() || n.get<node::PageHeaderFooter>() ||
         n.get<node::FurnitureText>() || n.get<node::PictureChildren>() || n.get<node::Anchor>() ||
         n.get<node::ExtraProvenance>();
}

bool is_page_boundary(const DocNode& n) { return n.get<node::PageBreak>() || n.get<node::PageInfo>(); }

bool is_empty_text(const DocNode& n) {
  const auto* p = n.get<node::Paragraph>();
  return p && p->text.empty();
}

// ---- front matter

bool is_bare_key(std::string_view key) {
  // A bare key starts with an ASCII letter or an underscore and goes on with letters, digits, '-',
  // '.' or '_'. So "page.count" stays as it is, while "2nd" and "my key" are quoted by yaml_key.
  if (key.empty()) return false;
  const char c0 = key[0];
  if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_')) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_'))
      return false;
  return true;
}

bool is_bare_value(std::string_view v) {
  if (v.empty()) return false;
  // Requiring a letter at the start sends numbers, dates and values that open with YAML
  // punctuation to the quoted form: "2024" is written in quotes and so stays a string for a YAML
  // reader. The empty check above makes sure there is something to decode.
  const char32_t first = base::utf8::decode(v, 0).code_point;
  if (!u_isUAlphabetic(static_cast<UChar32>(first))) return false;
  for (char c : v)
    if (c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '#' || c == '\\' || c == '`' || c == '{' || c == '}')
      return false;
  // A colon followed by a space, or one at the end, would read as a mapping. "Part: one" is
  // therefore quoted, while "a:b" may stay bare.
  if (v.find(": ") != std::string_view::npos) return false;
  if (v.back() == ' ' || v.back() == ':') return false;
  // YAML readers may take these words for booleans or null. Only v is lowered before the
  // comparison, so the entries must be in lower case. "Yes" matches and is quoted; "yesterday"
  // differs in length and passes.
  static constexpr std::string_view kReserved[] = {"n", "y", "no", "on", "yes", "off", "true", "null", "false"};
  for (std::string_view r : kReserved) {
    if (r.size() != v.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < r.size(); ++i) {
      char c = v[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != r[i]) same = false;
    }
    if (same) return false;
  }
  return true;
}

std::string quote_yaml(std::string_view v) {
  std::string out = "\"";
  base::utf8::for_each_code_point(v, [&](char32_t c, std::size_t off, std::size_t len) {
    switch (c) {
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      static const char* kHex = "0123456789ABCDEF";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
      return;
    }
    out.append(v.substr(off, len));
  });
  out += '"';
  return out;
}

std::string yaml_value(std::string_view v) { return is_bare_value(v) ? std::string(v) : quote_yaml(v); }
std::string yaml_key(std::string_view k) { return is_bare_key(k) ? std::string(k) : quote_yaml(k); }

// An unset value leaves no line at all. A value that is set but empty is not bare, so it is
// written as a pair of quotes.
void text_field(std::string& out, std::string_view key, const std::optional<std::string>& v) {
  if (v) out += std::string(key) + ": " + yaml_value(*v) + "\n";
}

void list_field(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  // A comma or a bracket inside an item would read as part of the inline list, so a single such
  // item moves the whole list to one item per line. "red" and "blue" give [red, blue]; "red, dark"
  // forces the long form.
  bool simple = true;
  for (const auto& it : items)
    if (it.find_first_of(",[]") != std::string::npos) simple = false;
  if (simple) {
    out += std::string(key) + ": [";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    out += "]\n";
    return;
  }
  out += std::string(key) + ":\n";
  for (const auto& it : items) out += "  - " + yaml_value(it) + "\n";
}

void map_field(std::string& out, std::string_view key, const std::map<std::string, std::string>& m) {
  if (m.empty()) return;
  out += std::string(key) + ":\n";
  // std::map iterates in key order, so the lines come out sorted and the same metadata gives the
  // same text each time.
  for (const auto& [k, v] : m) out += "  " + yaml_key(k) + ": " + yaml_value(v) + "\n";
}

std::string shortest_decimal(double v) {
  char buf[400];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, and
  // the fixed format rules out an exponent: 48.5 gives "48.5" and 12.0 gives "12". Long fixed
  // forms are the reason for the large buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// ---- hyperlink substitution

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  if (!u_isalnum(static_cast<UChar32>(c))) return false;
  // Scripts written without spaces have no word edges to test.
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &err);
  // Letters of these scripts count as non-word characters, so a link text in them can match in the
  // middle of a run of text.
  return !(script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
           script == USCRIPT_THAI || script == USCRIPT_LAO || script == USCRIPT_KHMER || script == USCRIPT_MYANMAR);
}

// Returns 0 at the start of the text. That is not a word character, so the start counts as a word
// edge in substitute_hyperlinks. Otherwise it steps back over UTF-8 continuation bytes to the
// first byte of the preceding character.
char32_t code_point_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return base::utf8::decode(s, i).code_point;
}

// Byte ranges of fenced code blocks and code spans: links are never placed inside code.
std::vector<std::pair<std::size_t, std::size_t>> code_ranges(std::string_view text) {
  // The ranges are half-open byte offsets into text, in ascending order and without overlap. A
  // fenced block can take in many lines, while code spans are matched within a single line.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    std::size_t lead = line.find_first_not_of(' ');
    std::size_t ticks = 0;
    // A fence may be indented by up to three spaces. With four or more, ticks stays 0 and the line
    // is only searched for code spans.
    if (lead != std::string_view::npos && lead < 4)
      while (lead + ticks < line.size() && line[lead + ticks] == '`') ++ticks;
    if (ticks >= 3) {
      // A fence: the block runs to a closing fence at least as long, or to the end.
      std::size_t start = pos, p = eol + 1, end = text.size();
      while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        if (e == std::string_view::npos) e = text.size();
        std::string_view l = text.substr(p, e - p);
        std::size_t a = l.find_first_not_of(' ');
        if (a != std::string_view::npos) {
          std::size_t t = 0;
          while (a + t < l.size() && l[a + t] == '`') ++t;
          // A closing line holds nothing after its indentation but backticks, spaces and tabs, and
          // at least as many backticks as the opening. Four backticks close a block opened with
          // three; three backticks followed by a word do not.
          if (t >= ticks && l.find_first_not_of("` \t", a) == std::string_view::npos) {
            end = e;
            break;
          }
        }
        p = e + 1;
      }
      ranges.emplace_back(start, end);
      // Goes on after the newline of the closing line. For an unclosed block this lies past the
      // end of the text, which ends the outer loop.
      pos = end + 1;
      continue;
    }
    // Code spans of the line: a run of backticks up to the next run of the same length.
    std::size_t i = 0;
    while (i < line.size()) {
      if (line[i] != '`') {
        ++i;
        continue;
      }
      std::size_t run = 0;
      while (i + run < line.size() && line[i + run] == '`') ++run;
      std::size_t j = i + run;
      std::size_t close = std::string_view::npos;
      while (j < line.size()) {
        if (line[j] != '`') {
          ++j;
          continue;
        }
        std::size_t r2 = 0;
        while (j + r2 < line.size() && line[j + r2] == '`') ++r2;
        if (r2 == run) {
          close = j;
          break;
        }
        j += r2;
      }
      // A run without a partner is ordinary text. Only the run itself is skipped, so a later run
      // on the same line can still open a span.
      if (close == std::string_view::npos) {
        i += run;
        continue;
      }
      // i and close are offsets within the line, so pos is added to turn them into offsets in the
      // whole text. The range includes the backticks on both sides.
      ranges.emplace_back(pos + i, pos + close + run);
      i = close + run;
    }
    pos = eol + 1;
  }
  return ranges;
}

std::string substitute_hyperlinks(const std::string& text,
                                  const std::vector<std::pair<std::string, std::string>>& links) {
  // The ranges refer to the unchanged input. Links are written into a separate result, so these
  // offsets stay right however many links are inserted.
  const auto code = code_ranges(text);
  auto in_code = [&](std::size_t a, std::size_t b) {
    for (const auto& [s, e] : code)
      if (a < e && b > s) return true;
    return false;
  };
  std::string result;
  std::size_t pos = 0;
  // Each pair is used at most once, and the search for the next one starts after the last link
  // placed. With "docs and docs" and two pairs for "docs", the first word gets the first target
  // and the second word the second. The pairs therefore have to be in document order.
  for (const auto& [link_text, target] : links) {
    // The rendered text holds these three characters as entities, so the link text is brought to
    // the same form before the search: "A&B" is looked for as "A&amp;B".
    std::string esc;
    for (char c : link_text) {
      if (c == '&')
        esc += "&amp;";
      else if (c == '<')
        esc += "&lt;";
      else if (c == '>')
        esc += "&gt;";
      else
        esc += c;
    }
    // An empty string would be found at once at any position and produce a link without text.
    if (esc.empty()) continue;
    // An edge is tested only where the link text itself begins or ends with a word character.
    // "art" is thus not found inside "party", while "(a)" can match right after a letter.
    const bool word_start = is_word_char(base::utf8::decode(esc, 0).code_point);
    const bool word_end = is_word_char(code_point_before(esc, esc.size()));
    std::size_t from = pos;
    while (true) {
      std::size_t f = text.find(esc, from);
      if (f == std::string::npos) break;
      const std::size_t end = f + esc.size();
      const bool edge_ok = (!word_start || !is_word_char(code_point_before(text, f))) &&
                           (!word_end || end >= text.size() || !is_word_char(base::utf8::decode(text, end).code_point));
      if (edge_ok && !in_code(f, end)) {
        result.append(text, pos, f - pos);
        result += markdown_link(esc, target);
        pos = end;
        break;
      }
      // A rejected match moves only the search position. pos stays behind, so the text passed over
      // is still copied in full later. A pair that is never found leaves pos as it was for the
      // next pair.
      from = f + 1;
    }
  }
  result.append(text, pos, std::string::npos);
  return result;
}

std::string join_blocks(const std::vector<std::string>& blocks) {
  std::string text;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) text += "\n\n";
    text += blocks[i];
  }
  return text;
}

}  // namespace

MarkdownExportOptions markdown_export_defaults() { return MarkdownExportOptions{}; }

// Slot 0 of layers belongs to the body, and layer values 0 to 3 use slots 1 to 4, the order in
// which markdown_settings fills them. Any other value, such as the 255 that stands for no layer of
// its own, counts as body.
bool MarkdownSettings::layer_included(std::uint8_t layer) const {
  switch (layer) {
    case 0: return layers[1];
    case 1: return layers[2];
    case 2: return layers[3];
    case 3: return layers[4];
    default: return layers[0];
  }
}

// Combines the options of this call with what the document itself asks for, such as the page-break
// placeholder and compact tables. The walk also keeps its state in the result, for example
// emitted_any and the artifacts, so each export needs a new one.
MarkdownSettings markdown_settings(const VellithDocument& document, bool tidy, const MarkdownExportOptions& o) {
  MarkdownSettings s;
  s.artifacts_dir = o.artifacts_dir;
  s.image_placeholder = o.image_placeholder;
  s.layers[0] = o.include_body;
  s.layers[1] = o.include_furniture;
  s.layers[2] = o.include_notes;
  s.layers[3] = o.include_invisible;
  s.layers[4] = o.include_background;
  s.include_picture_children = o.include_picture_children;
  s.keep_entity_escapes = o.keep_entity_escapes;
  s.keep_underscore_escapes = o.keep_underscore_escapes;
  s.plain_text = o.plain_text;
  s.image_mode = o.image_mode;
  s.page_break_placeholder = document.page_break_placeholder;
  s.tidy = tidy;
  s.alt_text = tidy || document.markdown_alt_text;
  s.compact_tables = document.markdown_compact_tables;
  return s;
}

namespace {

// The walk over a list of nodes (by pointer, so the flat fallback below needs no copies).
void walk_nodes(const std::vector<const DocNode*>& nodes, std::vector<std::string>& out, MarkdownSettings& settings) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const DocNode& n = *nodes[i];
    const std::size_t start = out.size();
    if (is_page_boundary(n)) {
      // A boundary is only remembered here, and the placeholder goes out ahead of the next node
      // that adds blocks. Breaks before the first output or after the last leave no trace, and
      // several in a row give one placeholder.
      if (settings.page_break_placeholder && settings.emitted_any) settings.page_break_pending = true;
      continue;
    }
    if (n.get<node::ListItem>()) {
      // Gathers neighbouring list items so they render as one list. An empty paragraph joins only
      // when a list item follows it directly: item, empty paragraph, item makes a run of three,
      // but with an ordinary paragraph at the end the run stops after the first item.
      std::vector<const DocNode*> run{&n};
      std::size_t j = i + 1;
      while (j < nodes.size()) {
        const DocNode& m = *nodes[j];
        if (m.get<node::ListItem>() || m.get<node::AttributedParagraph>()) {
          run.push_back(&m);
          ++j;
        } else if (is_empty_text(m) && j + 1 < nodes.size() && nodes[j + 1]->get<node::ListItem>()) {
          run.push_back(&m);
          ++j;
        } else {
          break;
        }
      }
      render_markdown_list(run, out, settings);
      // The loop's own increment then lands on j, the first node that is not part of the run.
      i = j - 1;
    } else if (is_always_rendered(n) || settings.layer_included(settings.current_layer)) {
      serialize_markdown_node(n, out, settings);
      // A picture's placeholder gives way to the diagram source that follows it.
      if (n.get<node::Picture>() && settings.image_mode == ImageMode::Placeholder && out.size() > start &&
          i + 1 < nodes.size()) {
        const auto* code = nodes[i + 1]->get<node::CodeBlock>();
        if (code && code->language && *code->language == "mermaid") out.pop_back();
      }
    } else {
      continue;
    }
    if (out.size() > start) {
      // Moves the blocks that are not empty to the front, in their order, and cuts off the rest:
      // "", "a", "", "b" becomes "a", "b". The keep != k test avoids moving a string onto itself.
      std::size_t keep = start;
      for (std::size_t k = start; k < out.size(); ++k)
        if (!out[k].empty()) {
          if (keep != k) out[keep] = std::move(out[k]);
          ++keep;
        }
      out.resize(keep);
      // The flag is set only when a placeholder exists, so the dereference is valid. Inserting at
      // start puts the break ahead of everything this node added.
      if (settings.page_break_pending) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), *settings.page_break_placeholder);
        settings.page_break_pending = false;
      }
      settings.emitted_any = true;
    }
  }
}

// These wrappers pass the surrounding layer on unchanged. NotesNode also wraps a node but can set
// a layer, so export_markdown_flat handles it separately.
const DocNode* wrapper_inner(const DocNode& n) {
  if (const auto* w = n.get<node::InlineParagraph>()) return w->inner.get();
  if (const auto* w = n.get<node::Commented>()) return w->inner.get();
  if (const auto* w = n.get<node::MediaCue>()) return w->inner.get();
  if (const auto* w = n.get<node::PagePlaced>()) return w->inner.get();
  if (const auto* w = n.get<node::Placed>()) return w->inner.get();
  return nullptr;
}

}  // namespace

// Takes over from export_markdown_items once the nesting limit is reached. Containers are opened
// here and not passed to walk_nodes, so only what they hold is rendered, and further levels of
// groups use the heap and not the call stack.
void export_markdown_flat(const std::vector<const DocNode*>& roots, std::vector<std::string>& out,
                          MarkdownSettings& settings) {
  // Containers (groups, wrappers, layer wrappers, picture children, tracks) are opened here
  // with an explicit stack; the leaves are walked in runs that share one layer.
  struct Frame {
    std::vector<const DocNode*> list;
    std::size_t next = 0;
    std::uint8_t layer = 255;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{roots, 0, settings.current_layer});
  // Frames and the current run hold pointers to these nodes. A deque does not move its elements
  // when it grows at the end, as a vector would, and it has to live until the last flush.
  std::deque<DocNode> made;  // the title and picture nodes of tracks
  std::vector<const DocNode*> run;
  std::uint8_t run_layer = settings.current_layer;
  // walk_nodes reads the layer from settings, so the layer of the run is put there for the walk
  // and the caller's is restored afterwards.
  auto flush = [&] {
    if (run.empty()) return;
    const std::uint8_t saved = settings.current_layer;
    settings.current_layer = run_layer;
    walk_nodes(run, out, settings);
    settings.current_layer = saved;
    run.clear();
  };
  auto children = [](const std::vector<DocNode>& list) {
    std::vector<const DocNode*> v;
    v.reserve(list.size());
    for (const auto& c : list) v.push_back(&c);
    return v;
  };
  while (!stack.empty()) {
    if (stack.back().next >= stack.back().list.size()) {
      stack.pop_back();
      continue;
    }
    // The node pointer, the advanced position and the layer are all taken before anything is
    // pushed, because growing the stack can move its frames.
    const DocNode* n = stack.back().list[stack.back().next++];
    std::uint8_t layer = stack.back().layer;
    // Wrappers and layer wrappers: their inner node, with the layer a layer wrapper sets.
    while (true) {
      if (const DocNode* inner = wrapper_inner(*n)) {
        n = inner;
      } else if (const auto* lw = n->get<node::NotesNode>()) {
        // 255 means that no layer is set, and the one from outside stays in force. With nested
        // wrappers the innermost one that sets a layer wins.
        if (lw->mode != 255) layer = lw->mode;
        n = lw->inner.get();
      } else {
        break;
      }
    }
    if (const auto* g = n->get<node::Group>()) {
      stack.push_back(Frame{children(g->children), 0, g->content_layer != 255 ? g->content_layer : layer});
      continue;
    }
    if (const auto* pc = n->get<node::PictureChildren>()) {
      if (settings.include_picture_children) stack.push_back(Frame{children(pc->nodes), 0, layer});
      continue;
    }
    if (const auto* track = n->get<node::Track>()) {
      // A track turns into a list of its own: the caption as a paragraph, the image as a picture,
      // then the children, each only if present. All of them keep the track's layer.
      Frame f{{}, 0, layer};
      if (track->caption) f.list.push_back(&made.emplace_back(node::Paragraph{*track->caption}));
      if (track->image) {
        node::Picture picture;
        picture.image = PictureImage{track->image->mimetype, track->image->data, track->image->width,
                                     track->image->height,   track->image->dpi,  std::nullopt};
        f.list.push_back(&made.emplace_back(std::move(picture)));
      }
      for (const auto& c : track->children) f.list.push_back(&c);
      stack.push_back(std::move(f));
      continue;
    }
    // A run may hold nodes of a single layer only, so a change of layer sends out what has been
    // gathered before the new node joins. Leaves in layers 0, 0 and 1 give two walks.
    if (layer != run_layer) flush();
    run_layer = layer;
    run.push_back(n);
  }
  flush();
}

void export_markdown_items(const std::vector<DocNode>& nodes, std::vector<std::string>& out,
                           MarkdownSettings& settings) {
  std::vector<const DocNode*> list;
  list.reserve(nodes.size());
  for (const auto& n : nodes) list.push_back(&n);
  // depth counts the calls of this function that are still open. At the limit the rest is
  // flattened without counting further, and the decrement after a normal walk lets sibling nodes
  // start from the same depth.
  if (settings.depth >= kMaxMarkdownNesting) {
    export_markdown_flat(list, out, settings);
    return;
  }
  ++settings.depth;
  walk_nodes(list, out, settings);
  --settings.depth;
}

std::string render_inline_markers(std::string_view text, bool convert) {
  // The markers are U+FDD0..U+FDD5: EF B7 90..95 in UTF-8.
  if (text.find("\xEF\xB7") == std::string_view::npos) return std::string(text);
  // The order follows the last byte of the marker: 0x90 gives <u>, 0x91 its closing tag, and 0x92
  // has index 2, which is <sub>.
  static constexpr std::string_view kTags[] = {"<u>", "</u>", "<sub>", "</sub>", "<sup>", "</sup>"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Other characters that share these two lead bytes fail the range test below and are copied
    // unchanged, byte by byte.
    if (i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xB7') {
      const auto b = static_cast<unsigned char>(text[i + 2]);
      if (b >= 0x90 && b <= 0x95) {
        if (convert) out += kTags[b - 0x90];
        // Together with the loop's increment this passes all three bytes of the marker. With
        // convert off the marker simply disappears.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string metadata_front_matter(const DocumentMetadata& m) {
  // Empty metadata gives an empty string and not a bare pair of "---" lines;
  // render_markdown_blocks relies on that to leave the block out.
  if (m.empty()) return {};
  std::string out = "---\n";
  text_field(out, "title", m.title);
  list_field(out, "authors", m.authors);
  text_field(out, "subject", m.subject);
  text_field(out, "description", m.description);
  list_field(out, "keywords", m.keywords);
  text_field(out, "language", m.language);
  text_field(out, "publisher", m.publisher);
  text_field(out, "identifier", m.identifier);
  text_field(out, "rights", m.rights);
  text_field(out, "date", m.date);
  text_field(out, "created", m.created);
  text_field(out, "modified", m.modified);
  text_field(out, "last_modified_by", m.last_modified_by);
  text_field(out, "creator_tool", m.creator_tool);
  map_field(out, "properties", m.properties);
  if (m.gps) {
    // The position is a one-line map, such as gps: {latitude: 48.5, longitude: 2.25}, with the
    // altitude added only when it is known.
    out +=
        "gps: {latitude: " + shortest_decimal(m.gps->latitude) + ", longitude: " + shortest_decimal(m.gps->longitude);
    if (m.gps->altitude) out += ", altitude: " + shortest_decimal(*m.gps->altitude);
    out += "}\n";
  }
  map_field(out, "exif", m.exif);
  map_field(out, "audio", m.audio);
  out += "---\n";
  return out;
}

MarkdownRendering render_markdown_blocks(const VellithDocument& document, bool tidy,
                                         const MarkdownExportOptions& options) {
  MarkdownSettings settings = markdown_settings(document, tidy, options);
  std::vector<std::string> blocks;
  export_markdown_items(document.nodes, blocks, settings);
  std::string text = join_blocks(blocks);
  // Links are placed before the front matter is added, so a link text that also occurs in the
  // title cannot be matched there and use up its pair.
  if (tidy && !settings.plain_text && !document.text_pairs.empty())
    text = substitute_hyperlinks(text, document.text_pairs);
  std::string result;
  std::string fm;
  if (document.markdown_front_matter_mode == 2 && !settings.plain_text) fm = metadata_front_matter(document.metadata);
  // Any text that is not empty ends in exactly one added newline. The front matter ends in its own
  // newline, so the extra one makes a blank line before the text. With neither, the result stays
  // empty.
  if (!fm.empty())
    result = text.empty() ? fm : fm + "\n" + text + "\n";
  else if (!text.empty())
    result = text + "\n";
  MarkdownRendering r;
  // Runs last, so markers in the front matter are handled as well. Plain text gets them removed,
  // other output gets the tags.
  r.text = render_inline_markers(result, !settings.plain_text);
  r.artifacts = std::move(settings.artifacts);
  return r;
}

// Stops at the joined blocks: no links are substituted, no front matter or final newline is added
// and the inline markers are not converted. Without a placeholder, page boundaries leave nothing
// in the text.
std::string items_to_markdown(const VellithDocument& document, bool tidy) {
  MarkdownExportOptions o = markdown_export_defaults();
  o.artifacts_dir.clear();
  MarkdownSettings settings = markdown_settings(document, tidy, o);
  settings.page_break_placeholder.reset();
  settings.plain_headings = true;
  std::vector<std::string> blocks;
  export_markdown_items(document.nodes, blocks, settings);
  return join_blocks(blocks);
}

std::string render_markdown_blocks_default(const VellithDocument& document) {
  return items_to_markdown(document, document.markdown_tidy);
}

}  // namespace vellith
