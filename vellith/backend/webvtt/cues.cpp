// One WebVTT cue block: identifier, timing line and the cue text as a tree of runs for the
// text tags (b, i, u, v, c, lang, ruby, rt). Malformed blocks give no cue; malformed tags are
// dropped and their text stays.
#include <algorithm>

#include "base/unicode_space.h"
#include "vellith/backend/webvtt/char_refs.h"
#include "vellith/backend/webvtt/webvtt.h"

namespace vellith::vtt {

namespace {

// A span opened while this many are already open becomes inactive, and close() hands its children
// to the parent. The run tree therefore nests at most 100 spans deep, which also bounds the
// recursion of code that walks it.
constexpr std::size_t kMaxActiveSpans = 100;

// An empty string is refused, because all_of alone would accept it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool minutes_or_seconds(std::string_view s) { return s.size() == 2 && all_digits(s) && s[0] <= '5'; }

// Names are case-sensitive, so "B" is unknown. c and lang share one kind, so a closing lang tag
// also closes an open c.
std::optional<SpanKind> kind_of(std::string_view name) {
  if (name == "b") return SpanKind::bold;
  if (name == "i") return SpanKind::italic;
  if (name == "u") return SpanKind::underline;
  if (name == "v") return SpanKind::voice;
  if (name == "c" || name == "lang") return SpanKind::cls;
  if (name == "ruby") return SpanKind::ruby;
  if (name == "rt") return SpanKind::ruby_text;
  return std::nullopt;
}

struct Tag {
  bool closing = false;
  SpanKind kind = SpanKind::cls;
  std::optional<std::string> annotation;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes the text between the angle brackets. For "v.loud Mary" the name ends at 1, the class ends
// at 6 and the annotation is "Mary"; classes are checked but not kept. With no result the caller
// drops the tag.
std::optional<Tag> read_tag(std::string_view content) {
  Tag t;
  if (!content.empty() && content[0] == '/') {
    t.closing = true;
    content.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < content.size() && is_ascii_letter(content[i])) ++i;
  if (i == 0) return std::nullopt;
  auto k = kind_of(content.substr(0, i));
  if (!k) return std::nullopt;
  t.kind = *k;
  while (i < content.size() && content[i] == '.') {
    std::size_t j = i + 1;
    while (j < content.size() && std::string_view("<>\t\n\r &.").find(content[j]) == std::string_view::npos) ++j;
    // An empty class, as in "c." or "c..x", spoils the whole tag.
    if (j == i + 1) return std::nullopt;
    i = j;
  }
  if (i == content.size()) return t;
  // The name loop stops at the first non-letter, so "b1" arrives here with i at 1 and is refused
  // for its digit.
  if (content[i] != ' ' && content[i] != '\t') return std::nullopt;
  std::string_view ann = content.substr(i + 1);
  if (ann.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  ann = base::trim_unicode_space(ann);
  if (!ann.empty()) t.annotation = std::string(ann);
  return t;
}

struct Open {
  std::optional<std::string> annotation;
  bool active = true;
  SpanKind kind = SpanKind::cls;
  std::vector<Run> children;
};

// Builds the tree with a stack: text collects in pending, flush() turns it into runs of the
// innermost open span, and close() folds that span into its parent. Once failed is set the tree is
// incomplete and must not be used.
struct Tokenizer {
  std::string pending;
  std::vector<Run> root;
  std::vector<Open> open;
  bool failed = false;

  std::vector<Run>& container() { return open.empty() ? root : open.back().children; }

  // Line breaks are kept as newline_after on the run before them, not in the text: "a\nb" becomes
  // "a" with the mark and "b" without. Empty pieces give no run, so successive breaks collapse
  // into one mark.
  void flush() {
    if (pending.empty()) return;
    std::string t = std::move(pending);
    pending.clear();
    auto& c = container();
    // A break at the start of the text belongs to what came before, perhaps a span just closed, so
    // the mark goes on the container's last run.
    if (t[0] == '\n' && !c.empty()) c.back().newline_after = true;
    std::vector<Run> pieces;
    std::size_t a = 0;
    while (true) {
      std::size_t nl = t.find('\n', a);
      std::string_view piece(t.data() + a, (nl == std::string::npos ? t.size() : nl) - a);
      if (!piece.empty()) {
        // Splitting comes before decoding, so only the source's own breaks separate runs. A
        // reference that would bring in a line break fails the whole cue text.
        auto d = decode_text_references(piece);
        if (!d) {
          failed = true;
          return;
        }
        Run r;
        r.text = std::move(*d);
        r.newline_after = nl != std::string::npos;
        pieces.push_back(std::move(r));
      }
      if (nl == std::string::npos) break;
      a = nl + 1;
    }
    for (auto& r : pieces) c.push_back(std::move(r));
  }

  void close() {
    // The span must leave the stack first, or container() would return its own children instead of
    // the parent's. Callers check that the stack is not empty.
    Open o = std::move(open.back());
    open.pop_back();
    auto& parent = container();
    if (o.active) {
      Run r;
      r.is_span = true;
      r.kind = o.kind;
      r.annotation = std::move(o.annotation);
      r.children = std::move(o.children);
      parent.push_back(std::move(r));
    } else {
      for (auto& c : o.children) parent.push_back(std::move(c));
    }
  }

  void run(std::string_view s) {
    while (true) {
      std::size_t lt = s.find('<');
      std::size_t gt = lt == std::string_view::npos ? lt : s.find('>', lt + 1);
      // A "<" with no ">" after it is plain text, together with everything that follows.
      if (lt == std::string_view::npos || gt == std::string_view::npos) {
        pending += s;
        break;
      }
      std::string_view before = s.substr(0, lt), content = s.substr(lt + 1, gt - lt - 1);
      s.remove_prefix(gt + 1);
      pending += before;
      // Timestamp tags and unrecognised tags vanish without a flush, so the text on both sides
      // joins into one run.
      if (parse_cue_timestamp(content)) continue;
      auto tag = read_tag(content);
      if (!tag) continue;
      // The text read so far belongs to the span that was open before this tag, so it must be
      // placed before the stack changes.
      flush();
      if (failed) return;
      if (!tag->closing) {
        if (tag->kind == SpanKind::ruby_text && (open.empty() || open.back().kind != SpanKind::ruby)) continue;
        Open o;
        o.active = open.size() < kMaxActiveSpans;
        o.kind = tag->kind;
        if (tag->annotation) {
          auto d = decode_text_references(*tag->annotation);
          if (!d) {
            failed = true;
            return;
          }
          o.annotation = std::move(*d);
        }
        open.push_back(std::move(o));
        continue;
      }
      if (open.empty()) continue;
      // A closing ruby tag also ends an rt still open directly inside it.
      if (tag->kind == SpanKind::ruby && open.back().kind == SpanKind::ruby_text) close();
      // Only the innermost span can be closed: with b and then i open, a closing b is ignored and
      // both last until the end of the text.
      if (!open.empty() && open.back().kind == tag->kind) close();
    }
    flush();
    if (failed) return;
    while (!open.empty()) close();
  }
};

}  // namespace

// Gives seconds from MM:SS.mmm, with an optional hours field of two or more digits: "01:02:03.500"
// is 3600 + 120 + 3 + 0.5 = 3723.5. A space anywhere makes it fail.
std::optional<double> parse_cue_timestamp(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ms = text.substr(dot + 1);
  if (ms.size() != 3 || !all_digits(ms)) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view head = text.substr(0, dot);
  std::size_t a = 0;
  while (true) {
    std::size_t c = head.find(':', a);
    fields.push_back(head.substr(a, c == std::string_view::npos ? std::string_view::npos : c - a));
    if (c == std::string_view::npos) break;
    a = c + 1;
  }
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  std::uint64_t hours = 0;
  if (fields.size() == 3) {
    std::string_view h = fields[0];
    if (h.size() < 2 || !all_digits(h)) return std::nullopt;
    for (char c : h) {
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying that hours * 10 + d still fits in 64 bits.
      if (hours > (UINT64_MAX - d) / 10) return std::nullopt;
      hours = hours * 10 + d;
    }
    // With the hours gone, minutes are at 0 and seconds at 1 in both forms.
    fields.erase(fields.begin());
  }
  if (!minutes_or_seconds(fields[0]) || !minutes_or_seconds(fields[1])) return std::nullopt;
  auto two = [](std::string_view f) { return static_cast<std::uint64_t>((f[0] - '0') * 10 + (f[1] - '0')); };
  // Wraps like the unsigned arithmetic it is; an hours field that large is nonsense anyway.
  std::uint64_t whole = hours * 3600 + two(fields[0]) * 60 + two(fields[1]);
  int msv = (ms[0] - '0') * 100 + (ms[1] - '0') * 10 + (ms[2] - '0');
  return static_cast<double>(whole) + msv / 1000.0;
}

std::optional<Cue> parse_cue_block(std::string_view block) {
  while (!block.empty() && block.back() == '\n') block.remove_suffix(1);
  std::vector<std::string_view> lines;
  std::size_t a = 0;
  while (true) {
    std::size_t nl = block.find('\n', a);
    lines.push_back(block.substr(a, nl == std::string_view::npos ? std::string_view::npos : nl - a));
    if (nl == std::string_view::npos) break;
    a = nl + 1;
  }
  std::size_t first = 0;
  while (first < lines.size() && base::trim_unicode_space(lines[first]).empty()) ++first;
  if (first >= lines.size()) return std::nullopt;
  Cue cue;
  std::string_view timing;
  std::size_t text_from;
  if (lines[first].find("-->") != std::string_view::npos) {
    timing = lines[first];
    text_from = first + 1;
  } else if (lines.size() - first == 1) {
    // A lone line without an arrow cannot be an identifier, since no timing line follows. Taking
    // it as the timing lets the arrow check below refuse the block and keeps lines[first + 1] in
    // range.
    timing = lines[first];
    text_from = first + 1;
  } else {
    cue.identifier = std::string(lines[first]);
    timing = lines[first + 1];
    text_from = first + 2;
  }
  std::size_t arrow = timing.find("-->");
  if (arrow == std::string_view::npos || timing.find("-->", arrow + 3) != std::string_view::npos) return std::nullopt;
  std::string_view start_text = base::trim_unicode_space(timing.substr(0, arrow));
  std::string_view rest = base::trim_unicode_space(timing.substr(arrow + 3));
  // Whatever follows the end time after a space or tab, such as cue settings, is ignored.
  std::string_view end_text = rest.substr(0, rest.find_first_of(" \t"));
  auto start = parse_cue_timestamp(start_text), end = parse_cue_timestamp(end_text);
  // Equal times are refused too, so a cue has a positive length.
  if (!start || !end || !(*start < *end)) return std::nullopt;
  cue.start = *start;
  cue.end = *end;
  std::string text;
  for (std::size_t i = text_from; i < lines.size(); ++i) {
    if (i > text_from) text += '\n';
    text += lines[i];
  }
  Tokenizer tok;
  tok.run(text);
  // When the text failed, the cue keeps its times and identifier but has no runs.
  if (!tok.failed) cue.runs = std::move(tok.root);
  return cue;
}

}  // namespace vellith::vtt
