/*
 * Converts WebVTT source into two parallel results, a flat list of Markdown nodes and a tree of
 * items carrying times and voices. The source is decoded and its line breaks reduced to "\n",
 * which the later steps rely on. After the title is taken, the header and the STYLE, NOTE and
 * REGION blocks are removed, and the remaining lines are grouped into blocks for parse_cue_block.
 * The cues are sorted by start time, then flatten() turns each run tree into lines of styled
 * fragments, from which both results are written. Lines and blocks are views, so the strings
 * behind them must stay unchanged until the cues are parsed.
 */
#include "vellith/backend/webvtt/webvtt.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <compare>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/escapes.h"

namespace vellith {

namespace {

using vtt::Cue;
using vtt::Run;
using vtt::SpanKind;

// What text inherits from the spans around it. formatting stays empty until a b, i or u span is
// met, so plain text carries no formatting at all.
struct Style {
  std::optional<std::string> voice;
  std::optional<TextFormatting> formatting;
};

struct Fragment {
  std::string text;
  std::optional<std::string> voice;
  std::optional<TextFormatting> formatting;
};

using Line = std::vector<Fragment>;

// Walks the run tree depth first, with the style in force on top of the stack, and appends
// fragments to the last line. `lines` must already hold a line. The stack is back to its earlier
// size on return.
void flatten(const std::vector<Run>& runs, std::vector<Style>& stack, std::vector<Line>& lines) {
  for (const Run& r : runs) {
    Style cur = stack.empty() ? Style{} : stack.back();
    if (!r.is_span) {
      lines.back().push_back(Fragment{r.text, cur.voice, cur.formatting});
      if (r.newline_after) lines.emplace_back();
      continue;
    }
    // The text inside an rt span is left out, but a line break after the span still counts below.
    if (r.kind != SpanKind::ruby_text) {
      Style s = cur;
      auto set = [&](auto member) {
        // Starts from the inherited flags, so i inside b gives both bold and italic.
        TextFormatting f = s.formatting.value_or(TextFormatting{});
        f.*member = true;
        s.formatting = f;
      };
      if (r.kind == SpanKind::bold) set(&TextFormatting::bold);
      if (r.kind == SpanKind::italic) set(&TextFormatting::italic);
      if (r.kind == SpanKind::underline) set(&TextFormatting::underline);
      // An inner voice replaces the outer one, and a v tag without an annotation clears it.
      if (r.kind == SpanKind::voice) s.voice = r.annotation;
      stack.push_back(std::move(s));
      flatten(r.children, stack, lines);
      stack.pop_back();
    }
    if (r.newline_after) lines.emplace_back();
  }
}

// Escaping comes first, so that the markers added afterwards stay live. Bold and italic "x"
// becomes "***x***", with the underline mark applied last.
std::string style_cue_text(std::string_view core, const std::optional<TextFormatting>& f) {
  std::string t = escape_markdown_text(core);
  if (!f) return t;
  if (f->bold) t = "**" + t + "**";
  if (f->italic) t = "*" + t + "*";
  return mark_underline(t, f->underline);
}

// Outer whitespace stays outside the markers, since Markdown does not open emphasis before a
// space: bold " hi " becomes " **hi** ". Fragments of whitespace alone are returned unchanged.
std::string render_fragment(const Fragment& fr) {
  OuterSplit s = split_outer_whitespace(fr.text);
  if (s.core.empty()) return fr.text;
  std::string out(s.leading);
  out += style_cue_text(s.core, fr.formatting);
  out += s.trailing;
  return out;
}

// `i` must be inside `s`. ASCII is settled directly; other characters count when ICU calls them
// alphabetic or gives them a numeric type.
bool word_char(std::string_view s, std::size_t i) {
  auto d = base::utf8::decode(s, i);
  char32_t c = d.code_point;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  UChar32 u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// STYLE, NOTE or REGION at `pos`, followed by a non-word character or the end.
bool block_keyword(std::string_view s, std::size_t pos) {
  // "NOTE 1" and "NOTE:" match, but "NOTES" does not, because the S continues the word.
  for (std::string_view k : {std::string_view("STYLE"), std::string_view("NOTE"), std::string_view("REGION")}) {
    if (s.substr(pos).starts_with(k)) {
      std::size_t after = pos + k.size();
      if (after >= s.size() || !word_char(s, after)) return true;
    }
  }
  return false;
}

std::string strip_blocks(std::string_view rest) {
  std::string out;
  std::size_t pos = 0;
  // A keyword counts only at the very start or after an empty line, so a cue text line that begins
  // with "NOTE" is kept.
  auto at_block_start = [&](std::size_t p) { return p == 0 || (p >= 2 && rest[p - 1] == '\n' && rest[p - 2] == '\n'); };
  while (pos < rest.size()) {
    if (at_block_start(pos) && block_keyword(rest, pos)) {
      // Skip to a blank line (taken with the block), a timing line (kept) or the end.
      std::size_t p = pos;
      while (p < rest.size()) {
        std::size_t nl = rest.find('\n', p);
        std::string_view line = rest.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
        // The keyword line itself is exempt, so "NOTE a --> b" is still skipped as a comment.
        // Passing that line also guarantees progress.
        if (p > pos && line.find("-->") != std::string_view::npos) break;
        if (p > pos && line.empty()) {
          p = nl == std::string_view::npos ? rest.size() : nl + 1;
          break;
        }
        p = nl == std::string_view::npos ? rest.size() : nl + 1;
      }
      pos = p;
      continue;
    }
    std::size_t nl = rest.find('\n', pos);
    std::size_t e = nl == std::string_view::npos ? rest.size() : nl + 1;
    out.append(rest.substr(pos, e - pos));
    pos = e;
  }
  return out;
}

}  // namespace

ReaderOutcome webvtt_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string text;
  {
    std::string_view in = decoded->text();
    text.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      // CRLF and a lone CR each become one "\n".
      if (in[i] == '\r') {
        text += '\n';
        if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
      } else {
        text += in[i];
      }
    }
  }
  VellithDocument doc = new_document(source.name);
  ItemTree tree;
  std::string_view s = text;
  std::size_t nl = s.find('\n');
  std::string_view header = s.substr(0, nl);
  if (header.size() >= 6 && header.starts_with("WEBVTT")) {
    std::string title(base::trim_unicode_space(header.substr(6)));
    if (!title.empty()) {
      // The flat heading needs Markdown escaping; the tree item below keeps the raw title.
      doc.nodes.push_back(node::Heading{escape_markdown_text(title), 1});
      item::Text t;
      t.label = "title";
      t.text = title;
      add_tree_node(tree, std::nullopt, ContentLayer::Body, std::move(t));
    }
  }
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : s.substr(nl + 1);
  // The header block runs to the first empty line or timing line.
  while (!rest.empty()) {
    std::size_t e = rest.find('\n');
    std::string_view line = rest.substr(0, e);
    if (line.empty() || line.find("-->") != std::string_view::npos) break;
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 1);
  }
  while (!rest.empty() && rest[0] == '\n') rest.remove_prefix(1);
  // Leading line breaks are gone by now, so a block right after the header stands at offset 0,
  // where strip_blocks recognises it.
  std::string cleaned = strip_blocks(rest);

  std::vector<std::string_view> lines;
  {
    std::string_view c = cleaned;
    std::size_t a = 0;
    while (true) {
      std::size_t e = c.find('\n', a);
      lines.push_back(c.substr(a, e == std::string_view::npos ? std::string_view::npos : e - a));
      if (e == std::string_view::npos) break;
      a = e + 1;
    }
  }
  // Starting with one empty block keeps blocks.back() valid. Repeated empty lines leave empty
  // blocks, which are skipped later.
  std::vector<std::vector<std::string_view>> blocks(1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l.empty()) {
      blocks.emplace_back();
    } else if (!base::trim_unicode_space(l).empty()) {
      blocks.back().push_back(l);
    } else {
      // A line of only whitespace separates blocks when an arrow stands in one of the next two
      // lines, which allows for an identifier before the timing. Otherwise it stays in the current
      // block.
      bool timing_follows = (i + 1 < lines.size() && lines[i + 1].find("-->") != std::string_view::npos) ||
                            (i + 2 < lines.size() && lines[i + 2].find("-->") != std::string_view::npos);
      if (timing_follows)
        blocks.emplace_back();
      else
        blocks.back().push_back(l);
    }
  }
  std::vector<Cue> cues;
  for (const auto& b : blocks) {
    if (b.empty()) continue;
    std::string joined;
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i) joined += '\n';
      joined += b[i];
    }
    if (auto cue = vtt::parse_cue_block(joined)) cues.push_back(std::move(*cue));
  }
  // Cues with the same start keep their file order, as the sort is stable.
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return std::strong_order(a.start, b.start) < 0; });
  if (!cues.empty()) {
    NodeIndex track = add_tree_node(tree, std::nullopt, ContentLayer::Body, item::Track{});
    node::Track flat_track;
    for (const Cue& cue : cues) {
      // flatten() writes to the last line, so one must exist beforehand.
      std::vector<Line> cue_lines(1);
      std::vector<Style> stack;
      flatten(cue.runs, stack, cue_lines);
      for (const Line& line : cue_lines) {
        // This also holds for a line without fragments, such as the one left by a final break or
        // by a cue without runs.
        bool blank = std::all_of(line.begin(), line.end(),
                                 [](const Fragment& f) { return base::trim_unicode_space(f.text).empty(); });
        if (blank) continue;
        std::string md;
        for (const auto& f : line) md += render_fragment(f);
        // Only the Markdown paragraph is trimmed; the tree items keep each fragment's own spacing.
        std::string_view trimmed = base::trim_unicode_space(md);
        if (!trimmed.empty()) flat_track.children.push_back(node::Paragraph{std::string(trimmed)});
        // Every fragment gets its own copy of the cue's identifier and times, so an item can be
        // placed in time without its neighbours.
        auto item_of = [&](const Fragment& f, NodeIndex parent) {
          item::Text t;
          t.label = "text";
          t.text = f.text;
          t.formatting = f.formatting;
          NodeIndex n = add_tree_node(tree, parent, ContentLayer::Body, std::move(t));
          TrackSource src;
          src.identifier = cue.identifier;
          if (f.voice && !f.voice->empty()) src.voice = f.voice;
          src.start_time = cue.start;
          src.end_time = cue.end;
          tree.nodes[n].track_source = std::move(src);
        };
        // A single fragment hangs directly on the track. "Hi " followed by a bold "there" makes
        // two, so a group holds them together as one line.
        if (line.size() == 1) {
          item_of(line[0], track);
        } else {
          NodeIndex g = add_tree_node(tree, track, ContentLayer::Body, item::Group{"inline", "WebVTT cue span"});
          for (const auto& f : line) item_of(f, g);
        }
      }
    }
    doc.nodes.push_back(std::move(flat_track));
  }
  doc.tree = std::move(tree);
  return doc;
}

ReaderOutcome route_webvtt(ReaderContext& c) { return webvtt_convert(c.source); }

}  // namespace vellith
