// The Markdown node serialiser and the text preparation every text-bearing node goes through.
#include <algorithm>
#include <string>
#include <utility>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/json.h"
#include "vellith-core/markdown.h"

namespace vellith {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty search string would match at the same place forever.
  if (from.empty()) return;
  std::size_t pos = s.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  // Goes once from left to right and never looks again at text it has put in, so a replacement
  // that forms a new match is left for a later call.
  while (pos != std::string::npos) {
    out.append(s, last, pos - last);
    out += to;
    last = pos + from.size();
    pos = s.find(from, last);
  }
  out.append(s, last, std::string::npos);
  s = std::move(out);
}

// Returns at least one part, and a separator at the end yields a final empty one. The views point
// into the input, which must outlive them, and the separator must not be empty or the loop would
// not advance.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    std::size_t f = s.find(sep, pos);
    if (f == std::string_view::npos) {
      parts.push_back(s.substr(pos));
      break;
    }
    parts.push_back(s.substr(pos, f - pos));
    pos = f + sep.size();
  }
  return parts;
}

bool space_at(std::string_view s, std::size_t i) { return base::is_unicode_space(base::utf8::decode(s, i).code_point); }
bool space_before(std::string_view s, std::size_t end) {
  if (end == 0) return false;
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return space_at(s, i);
}

// Nested emphasis deeper than this is written as it stands.
constexpr int kMaxInlineDepth = 64;

// Removes inline Markdown and keeps the visible text, in one scan from left to right. Emphasis and
// link labels are run through it again with depth one higher; code and dollar spans are copied
// without another look. A marker that finds no valid partner is copied literally.
std::string plain_inline(std::string_view t, int depth) {
  if (depth > kMaxInlineDepth || t.find_first_of("[~*`") == std::string_view::npos) return std::string(t);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\\' && i + 1 < t.size() && t[i + 1] == '*') {
      out += '*';
      i += 2;
      continue;
    }
    if (c == '*' || c == '~') {
      bool matched = false;
      // Longer markers come before the ones they contain, so "***x***" loses all three stars at
      // once. A single tilde is not a marker.
      for (std::string_view d :
           {std::string_view("***"), std::string_view("**"), std::string_view("~~"), std::string_view("*")}) {
        if (t.substr(i, d.size()) != d) continue;
        std::size_t from = i + d.size();
        std::size_t close = std::string_view::npos;
        while (true) {
          std::size_t f = t.find(d, from);
          if (f == std::string_view::npos) break;
          // An escaped marker cannot close the span, so the search resumes one character further
          // on.
          if (f > 0 && t[f - 1] == '\\') {
            from = f + 1;
            continue;
          }
          close = f;
          break;
        }
        if (close == std::string_view::npos) continue;
        std::string_view inner = t.substr(i + d.size(), close - i - d.size());
        // Only the first closing marker found is tried for each delimiter. Text that is empty or
        // has a space at either edge is no emphasis, which leaves "2 * 3 * 4" as it is.
        if (inner.empty() || space_at(inner, 0) || space_before(inner, inner.size())) continue;
        out += plain_inline(inner, depth + 1);
        i = close + d.size();
        matched = true;
        break;
      }
      if (matched) continue;
    }
    // A dollar span is copied with its dollars, so stars in a formula are not taken for emphasis:
    // "$a*b*c$" stays whole.
    if (c == '$') {
      std::size_t f = i + 1;
      std::size_t close = std::string_view::npos;
      while ((f = t.find('$', f)) != std::string_view::npos) {
        if (t[f - 1] != '\\') {
          close = f;
          break;
        }
        ++f;
      }
      if (close != std::string_view::npos) {
        out.append(t.substr(i, close - i + 1));
        i = close + 1;
        continue;
      }
    }
    // Brackets and parentheses are matched by nesting count, so "[a [b]](u(1))" is seen as one
    // link and gives "a [b]". The target is dropped. Without a '(' right after the label, the '['
    // is ordinary text.
    if (c == '[') {
      int nest = 0;
      std::size_t j = i, rb = std::string_view::npos;
      for (; j < t.size(); ++j) {
        if (t[j] == '[') ++nest;
        if (t[j] == ']' && --nest == 0) {
          rb = j;
          break;
        }
      }
      if (rb != std::string_view::npos && rb + 1 < t.size() && t[rb + 1] == '(') {
        int pn = 0;
        std::size_t rp = std::string_view::npos;
        for (std::size_t k = rb + 1; k < t.size(); ++k) {
          if (t[k] == '(') ++pn;
          if (t[k] == ')' && --pn == 0) {
            rp = k;
            break;
          }
        }
        if (rp != std::string_view::npos) {
          out += plain_inline(t.substr(i + 1, rb - i - 1), depth + 1);
          i = rp + 1;
          continue;
        }
      }
    }
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < t.size() && t[i + run] == '`') ++run;
      std::size_t j = i + run, close = std::string_view::npos;
      while (j < t.size()) {
        if (t[j] != '`') {
          ++j;
          continue;
        }
        std::size_t r2 = 0;
        while (j + r2 < t.size() && t[j + r2] == '`') ++r2;
        // Only a run of the same length closes the code, so a double-backtick span may hold single
        // backticks.
        if (r2 == run) {
          close = j;
          break;
        }
        j += r2;
      }
      if (close != std::string_view::npos) {
        std::string_view content = t.substr(i + run, close - i - run);
        auto edge = [](char e) { return e == ' ' || e == '\n' || e == '\r'; };
        // One blank is taken from each end, and only if both ends have one and the content is not
        // all blank. It is there to keep a backtick in the code apart from the fence.
        if (content.size() >= 2 && edge(content.front()) && edge(content.back()) &&
            content.find_first_not_of(" \n\r") != std::string_view::npos)
          content = content.substr(1, content.size() - 2);
        if (!content.empty() && !space_at(content, 0) && !space_before(content, content.size())) {
          out.append(content);
          i = close + run;
          continue;
        }
      }
      out += '`';
      ++i;
      continue;
    }
    out += c;
    ++i;
    // Copies the rest of a failed run at once, so its later characters cannot open emphasis. In
    // "**a*" no marker matches at the first star; without this the second would pair with the last
    // and the result would be "*a" instead of the unchanged text.
    if (c == '~' || c == '*')
      while (i < t.size() && t[i] == c) out += t[i++];
  }
  return out;
}

// The innermost node of a chain of wrappers.
const DocNode* unwrap(const DocNode& n) {
  // A loop, not recursion, so a long chain of wrappers uses no stack. NotesNode is left out
  // because it can change the current layer and must be handled as a step of its own. Each wrapper
  // must hold a node.
  const DocNode* cur = &n;
  while (true) {
    if (const auto* w = cur->get<node::InlineParagraph>())
      cur = w->inner.get();
    else if (const auto* w2 = cur->get<node::Commented>())
      cur = w2->inner.get();
    else if (const auto* w3 = cur->get<node::MediaCue>())
      cur = w3->inner.get();
    else if (const auto* w4 = cur->get<node::PagePlaced>())
      cur = w4->inner.get();
    else if (const auto* w5 = cur->get<node::Placed>())
      cur = w5->inner.get();
    else
      return cur;
  }
}

// Nodes that skip the caller's layer check. Comments and page furniture test a fixed layer
// themselves, groups and wrappers pass the decision on to what they hold, and page breaks or
// anchors write nothing anyway.
bool always_or_page(const DocNode& n) {
  return n.get<node::Group>() || n.get<node::NotesNode>() || n.get<node::InlineParagraph>() ||
         n.get<node::Commented>() || n.get<node::MediaCue>() || n.get<node::PagePlaced>() || n.get<node::Placed>() ||
         n.get<node::Comment>() || n.get<node::Track>() || n.get<node::PageHeaderFooter>() ||
         n.get<node::FurnitureText>() || n.get<node::PictureChildren>() || n.get<node::Anchor>() ||
         n.get<node::ExtraProvenance>() || n.get<node::PageBreak>() || n.get<node::PageInfo>();
}

void walk_one(DocNode n, std::vector<std::string>& out, MarkdownSettings& settings) {
  std::vector<DocNode> one;
  one.push_back(std::move(n));
  export_markdown_items(one, out, settings);
}

void text_block(const MarkdownSettings& s, std::string_view text, std::vector<std::string>& out) {
  if (text.empty()) return;
  out.push_back(markdown_text_block(s.plain_text, prepare_markdown_text(s, text)));
}

std::string code_fence_language(const node::CodeBlock& c, bool tidy) {
  if (!c.language) return {};
  // A tidy export and "mermaid" keep the stored name; other names are looked up, and one that
  // comes back as "unknown" leaves the fence without a language.
  if (tidy || *c.language == "mermaid") return *c.language;
  std::string_view name = code_language_from_name(c.language);
  return name == "unknown" ? std::string() : std::string(name);
}

}  // namespace

std::string tidy_markdown_text(bool tidy, std::string text) {
  if (!tidy) return text;
  // A check-box marker at the start keeps its inner space.
  for (std::string_view box :
       {std::string_view("[ ] "), std::string_view("- [ ] "), std::string_view("- [x] "), std::string_view("- [X] ")})
    if (text.starts_with(box)) return std::string(box) + tidy_markdown_text(true, text.substr(box.size()));
  static constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"\\_", "_"}, {" ,", ","}, {" .", "."}, {" ;", ";"}, {" )", ")"}, {"( ", "("}, {" ]", "]"}, {"[ ", "["}};
  // The steps run in order, each on the result of the one before: "( a )" becomes "( a)" and then
  // "(a)". Each is a single pass, so of two spaces before a comma one remains.
  for (const auto& [from, to] : kSteps) replace_all(text, from, to);
  return text;
}

std::string restore_markdown_escapes(bool keep_entity_escapes, bool keep_underscore_escapes, std::string text) {
  if (!keep_entity_escapes && (text.find("&amp;") != std::string::npos || text.find("&lt;") != std::string::npos ||
                               text.find("&gt;") != std::string::npos)) {
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    // The ampersand goes last, so that "&amp;lt;" ends as "&lt;" and is not unescaped twice into
    // "<".
    replace_all(text, "&amp;", "&");
  }
  if (!keep_underscore_escapes) replace_all(text, "\\_", "_");
  return text;
}

std::string hard_line_breaks(std::string text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  // Blank lines already separate paragraphs, so only single newlines within one get the two
  // trailing spaces: "a\nb\n\nc" becomes "a  \nb\n\nc".
  auto parts = split_on(text, "\n\n");
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p) out += "\n\n";
    for (char c : parts[p]) {
      if (c == '\n')
        out += "  \n";
      else
        out += c;
    }
  }
  return out;
}

// Drops lines that hold only the image marker or only three or more backticks, then joins what is
// left. A marker inside a longer line is replaced by the configured placeholder instead, and a
// fence line with a language name stays.
std::string strip_image_lines(const MarkdownSettings& settings, std::string text) {
  static constexpr std::string_view kImage = "<!-- image -->";
  if (text.find(kImage) == std::string::npos && text.find("```") == std::string::npos) return text;
  std::string out;
  bool first_para = true;
  for (std::string_view para : split_on(text, "\n\n")) {
    std::string kept;
    bool any = false;
    for (std::string_view line : split_on(para, "\n")) {
      std::string_view trimmed = base::trim_unicode_space(line);
      if (trimmed == kImage) continue;
      if (trimmed.size() >= 3 && trimmed.find_first_not_of('`') == std::string_view::npos) continue;
      std::string l(line);
      replace_all(l, kImage, settings.image_placeholder);
      if (any) kept += '\n';
      kept += l;
      any = true;
    }
    // Tests whether a line was kept, not whether the text is empty, because a kept line may itself
    // be empty. A paragraph that lost all its lines disappears together with its separator.
    if (!any) continue;
    if (!first_para) out += "\n\n";
    out += kept;
    first_para = false;
  }
  return out;
}

std::string plain_inline_text(std::string text) {
  if (text.find_first_of("[~*`") == std::string::npos) return text;
  return plain_inline(text, 0);
}

std::string prepare_markdown_text(const MarkdownSettings& s, std::string_view text) {
  std::string t = tidy_markdown_text(s.tidy, std::string(text));
  // In plain text the order matters. Fence lines go before the inline pass, which would read their
  // backticks as code marks, and entities are restored last, so an escaped image marker in the
  // text is not mistaken for a real one.
  if (s.plain_text)
    return restore_markdown_escapes(s.keep_entity_escapes, s.keep_underscore_escapes,
                                    plain_inline_text(strip_image_lines(s, std::move(t))));
  return restore_escapes_outside_code(s.keep_entity_escapes, s.keep_underscore_escapes, std::move(t));
}

std::string markdown_text_block(bool plain, std::string text) {
  return plain ? text : hard_line_breaks(std::move(text));
}

// Unlike prepare_markdown_text, this neither tidies spacing nor strips image lines. Picture and
// chart captions use it, while table captions take the full preparation.
std::string prepare_caption_text(const MarkdownSettings& s, std::string_view text) {
  std::string t(text);
  if (s.plain_text)
    return restore_markdown_escapes(s.keep_entity_escapes, s.keep_underscore_escapes, plain_inline_text(std::move(t)));
  return restore_escapes_outside_code(s.keep_entity_escapes, s.keep_underscore_escapes, std::move(t));
}

std::string markdown_code_fence(std::string_view language, std::string_view code) {
  std::size_t longest = 0, run = 0;
  for (char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // The fence is one backtick longer than the longest run in the code, and at least three, so no
  // line of the code can close it: a run of three gives a fence of four.
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string out = fence;
  out += language;
  out += '\n';
  out += code;
  out += '\n';
  out += fence;
  return out;
}

// Appends the blocks of one node to the output and may append none. Wrappers and groups change the
// layer and depth in the settings while their content is written, then put them back, so siblings
// see the same state.
void serialize_markdown_node(const DocNode& n, std::vector<std::string>& out, MarkdownSettings& s) {
  if (const auto* h = n.get<node::Heading>()) {
    std::string t = prepare_markdown_text(s, h->text);
    if (s.plain_text) {
      out.push_back(std::move(t));
      return;
    }
    // A heading marked with '#' ends at the first newline, so a heading of several lines is joined
    // into one.
    std::replace(t.begin(), t.end(), '\n', ' ');
    if (s.plain_headings) {
      out.push_back(std::move(t));
      return;
    }
    // Markdown has heading levels 1 to 6: level 0 becomes 1 and anything above 6 becomes 6.
    const int level = h->level == 0 ? 1 : std::min<int>(h->level, 6);
    out.push_back(std::string(static_cast<std::size_t>(level), '#') + " " + t);
  } else if (const auto* p = n.get<node::Paragraph>()) {
    text_block(s, p->text, out);
  } else if (const auto* f = n.get<node::StyledParagraph>()) {
    // Pushed directly and not through text_block, so an empty styled paragraph still yields a
    // block.
    out.push_back(markdown_text_block(s.plain_text, prepare_markdown_text(s, f->text)));
  } else if (const auto* cb = n.get<node::Checkbox>()) {
    std::string line = cb->checked ? "- [x]" : "- [ ]";
    // Adds the space after the box only if the text lacks one. The full marker is in place before
    // preparation, so tidying recognises it and keeps its inner space.
    if (!cb->text.starts_with(' ')) line += ' ';
    line += cb->text;
    out.push_back(markdown_text_block(s.plain_text, prepare_markdown_text(s, line)));
  } else if (n.get<node::ListItem>()) {
    render_markdown_list({&n}, out, s);
  } else if (const auto* lc = n.get<node::AttributedParagraph>()) {
    text_block(s, lc->text, out);
  } else if (const auto* code = n.get<node::CodeBlock>()) {
    // Code is stored escaped like every node text, but a fence shows its content literally.
    const std::string text = unescape_markdown_text(s.tidy && code->alt_text ? *code->alt_text : code->text);
    if (s.plain_text)
      out.push_back(text);
    else
      out.push_back(markdown_code_fence(code_fence_language(*code, s.tidy), text));
  } else if (const auto* t = n.get<node::Table>()) {
    if (t->table.caption && !t->table.caption->empty()) out.push_back(prepare_markdown_text(s, *t->table.caption));
    std::string table = s.plain_text ? render_markdown_table(plain_table_copy(s, t->table), s.compact_tables)
                                     : render_markdown_table(t->table, s.compact_tables);
    if (!table.empty()) out.push_back(std::move(table));
    for (const auto& note : t->table.footnotes)
      if (!note.empty()) out.push_back(prepare_markdown_text(s, note));
  } else if (const auto* pic = n.get<node::Picture>()) {
    markdown_picture_blocks(*pic, out, s);
  } else if (const auto* chart = n.get<node::ChartPicture>()) {
    markdown_chart_blocks(*chart, out, s);
  } else if (const auto* fm = n.get<node::Formula>()) {
    // The formula text is written without any preparation. If only the original is known, a
    // comment marks the spot; if both are empty, nothing is written.
    if (!fm->text.empty())
      out.push_back("$$" + fm->text + "$$");
    else if (!fm->orig.empty())
      out.push_back("<!-- formula-not-decoded -->");
  } else if (const auto* cap = n.get<node::Caption>()) {
    if (cap->text.empty()) return;
    std::string block = markdown_text_block(s.plain_text, prepare_markdown_text(s, cap->text));
    // The link is put around text that is already prepared, and plain text leaves it out. Labeled
    // text does it the other way round: the link is built first and then prepared with the text.
    if (cap->hyperlink && !s.plain_text) block = markdown_link(block, cap->hyperlink);
    out.push_back(std::move(block));
  } else if (const auto* lt = n.get<node::LabeledText>()) {
    text_block(s, lt->hyperlink ? markdown_link(lt->text, lt->hyperlink) : lt->text, out);
  } else if (const auto* fr = n.get<node::FieldRegion>()) {
    for (const auto& e : fr->fields)
      for (const auto* part : {&e.marker, &e.key, &e.value})
        if (*part) out.push_back(markdown_text_block(s.plain_text, prepare_markdown_text(s, **part)));
  } else if (n.get<node::KeyValueRegion>()) {
    out.emplace_back("<!-- missing-key-value-item -->");
  } else if (const auto* raw = n.get<node::RawMarkdown>()) {
    if (!raw->text.empty()) out.push_back(raw->text);
  } else if (const auto* note = n.get<node::Comment>()) {
    // Comments belong to layer 1 and page headers, footers and furniture to layer 0, whatever the
    // current layer is.
    if (s.layer_included(1)) text_block(s, note->text, out);
  } else if (const auto* phf = n.get<node::PageHeaderFooter>()) {
    if (s.layer_included(0)) text_block(s, phf->text, out);
  } else if (const auto* ft = n.get<node::FurnitureText>()) {
    if (s.layer_included(0)) text_block(s, ft->text, out);
  } else if (const auto* pc = n.get<node::PictureChildren>()) {
    if (s.include_picture_children) export_markdown_items(pc->nodes, out, s);
  } else if (const auto* track = n.get<node::Track>()) {
    // Caption and image are wrapped in ordinary nodes and sent through the list export, so they
    // follow the same rules as any paragraph or picture. The children come after them.
    if (track->caption) walk_one(node::Paragraph{*track->caption}, out, s);
    if (track->image) {
      node::Picture picture;
      picture.image = PictureImage{track->image->mimetype, track->image->data, track->image->width,
                                   track->image->height,   track->image->dpi,  std::nullopt};
      walk_one(std::move(picture), out, s);
    }
    export_markdown_items(track->children, out, s);
  } else if (const auto* g = n.get<node::Group>()) {
    const std::uint8_t saved = s.current_layer;
    // 255 means the group has no layer of its own and keeps the surrounding one.
    if (g->content_layer != 255) s.current_layer = g->content_layer;
    export_markdown_items(g->children, out, s);
    s.current_layer = saved;
  } else if ((n.get<node::NotesNode>() || n.get<node::InlineParagraph>() || n.get<node::Commented>() ||
              n.get<node::MediaCue>() || n.get<node::PagePlaced>() || n.get<node::Placed>()) &&
             s.depth >= kMaxMarkdownNesting) {
    // Wrappers nested past the bound are opened without recursion.
    export_markdown_flat({&n}, out, s);
  } else if (const auto* lw = n.get<node::NotesNode>()) {
    // Depth counts the nesting of wrappers and is checked in the branch above, which must
    // therefore stay ahead of this one.
    ++s.depth;
    const std::uint8_t saved = s.current_layer;
    if (lw->mode != 255) s.current_layer = lw->mode;
    const DocNode& inner = *lw->inner;
    // The layer is tested after the switch, so the wrapper's own layer decides whether its content
    // appears.
    if (always_or_page(inner) || s.layer_included(s.current_layer)) serialize_markdown_node(inner, out, s);
    s.current_layer = saved;
    --s.depth;
  } else if (n.get<node::InlineParagraph>() || n.get<node::Commented>() || n.get<node::MediaCue>() ||
             n.get<node::PagePlaced>() || n.get<node::Placed>()) {
    // The whole chain is opened in one go and adds only one to the depth, however many wrappers it
    // has.
    const DocNode& inner = *unwrap(n);
    ++s.depth;
    if (always_or_page(inner) || s.layer_included(s.current_layer)) serialize_markdown_node(inner, out, s);
    --s.depth;
  }
  // Page boundaries, anchors, provenance records and hidden nodes have no Markdown.
}

}  // namespace vellith
