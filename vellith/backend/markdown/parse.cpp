// The md4c adapter: md4c reports blocks, spans and texts without positions, so the ranges are
// rebuilt from the text pointers, which point into the parsed buffer; span ranges are widened
// over their delimiters. Character references md4c only recognises; they are decoded here.
#include <md4c.h>

#include <algorithm>
#include <cstring>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/markdown/events.h"
#include "vellith/backend/webvtt/char_refs.h"

namespace vellith::md {

namespace {

constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_LATEXMATHSPANS;

// A reference md4c found ("&name;", "&#NN;", "&#xHH;"), by the CommonMark rules.
std::string decode_entity(std::string_view src) {
  if (src.size() >= 3 && src[1] == '#') {
    bool hex = src[2] == 'x' || src[2] == 'X';
    std::uint64_t v = 0;
    bool big = false;
    for (std::size_t i = hex ? 3 : 2; i + 1 < src.size(); ++i) {
      char c = src[i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return std::string(src);
      v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      if (v > 0x10FFFF) big = true;
    }
    std::string out;
    if (big || v == 0 || (v >= 0xD800 && v <= 0xDFFF))
      base::utf8::append(out, 0xFFFD);
    else
      base::utf8::append(out, static_cast<char32_t>(v));
    return out;
  }
  if (src.size() >= 3) {
    if (auto named = named_reference(src.substr(1))) return *named;
  }
  return std::string(src);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string attribute_text(const MD_ATTRIBUTE& a) {
  std::string out;
  if (!a.text) return out;
  for (unsigned i = 0; a.substr_offsets && a.substr_offsets[i] < a.size; ++i) {
    std::string_view piece(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY: out += decode_entity(piece); break;
      case MD_TEXT_NULLCHAR: base::utf8::append(out, 0xFFFD); break;
      default: out.append(piece);
    }
  }
  return out;
}

// A text gathered from pieces: a view while the pieces follow each other in the source, a built
// string from the first piece that does not.
struct Gathered {
  std::string_view view;
  std::string built;
  bool any = false, is_built = false;

  void add(std::string_view piece, bool in_source) {
    if (!is_built) {
      if (!any && in_source) {
        view = piece;
        any = true;
        return;
      }
      if (in_source && view.data() + view.size() == piece.data()) {
        view = std::string_view(view.data(), view.size() + piece.size());
        return;
      }
      built.assign(view);
      is_built = true;
    }
    any = true;
    built += piece;
  }
  std::string_view take(Events& store) {
    std::string_view out = is_built ? store.keep(built) : view;
    *this = Gathered{};
    return out;
  }
};

struct Collector {
  std::string_view src;
  Events events;
  std::size_t cursor = 0;               // end of the last text seen
  std::vector<std::size_t> open_spans;  // strikethrough starts awaiting their range
  bool in_html_block = false;
  bool in_head = false;
  bool in_code_block = false;
  int in_code_span = 0;
  int in_math = 0;  // 1 inline, 2 display
  Event math;       // the math span being collected
  Gathered math_text;
  bool math_has_text = false;
  Event code;
  Gathered code_text;
  bool code_has_text = false;

  bool inside(const char* p, std::size_t n) const { return p >= src.data() && p + n <= src.data() + src.size(); }

  // A view of the piece where it lies in the source, else a kept copy.
  std::string_view piece(const char* p, std::size_t n) {
    if (inside(p, n)) return std::string_view(p, n);
    return events.keep(std::string_view(p, n));
  }

  // The attribute's text: a view when it is one plain stretch of the source.
  std::string_view attribute(const MD_ATTRIBUTE& a) {
    if (!a.text || a.size == 0) return {};
    if (a.substr_offsets && a.substr_offsets[0] == 0 && a.substr_offsets[1] == a.size &&
        a.substr_types[0] == MD_TEXT_NORMAL && inside(a.text, a.size))
      return std::string_view(a.text, a.size);
    return events.keep(attribute_text(a));
  }

  void push(Event e) { events.push_back(std::move(e)); }

  Event at_cursor(Ev k) const {
    Event e;
    e.kind = k;
    e.begin = e.end = cursor;
    return e;
  }

  void block(bool enter, MD_BLOCKTYPE t, void* detail) {
    Event e = at_cursor(enter ? Ev::start : Ev::end);
    switch (t) {
      case MD_BLOCK_DOC: return;
      case MD_BLOCK_QUOTE: e.tag = Tag::block_quote; break;
      case MD_BLOCK_UL: e.tag = Tag::list; break;
      case MD_BLOCK_OL:
        e.tag = Tag::list;
        if (enter) e.list_start = static_cast<const MD_BLOCK_OL_DETAIL*>(detail)->start;
        break;
      case MD_BLOCK_LI: e.tag = Tag::item; break;
      case MD_BLOCK_HR:
        if (enter) push(at_cursor(Ev::rule));
        return;
      case MD_BLOCK_H:
        e.tag = Tag::heading;
        e.level = static_cast<std::uint8_t>(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
        break;
      case MD_BLOCK_CODE: {
        e.tag = Tag::code_block;
        in_code_block = enter;
        if (enter) {
          const auto* d = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
          e.fenced = d->fence_char != 0;
          if (e.fenced) {
            // The first word of the info string, by Unicode white space.
            std::string_view v = base::trim_unicode_space(attribute(d->info));
            std::size_t i = 0;
            while (i < v.size()) {
              auto c = base::utf8::decode(v, i);
              if (base::is_unicode_space(c.code_point)) break;
              i += std::max<std::size_t>(c.length, 1);
            }
            e.text = v.substr(0, i);
          }
        }
        break;
      }
      case MD_BLOCK_HTML:
        e.tag = Tag::html_block;
        in_html_block = enter;
        break;
      case MD_BLOCK_P: e.tag = Tag::paragraph; break;
      case MD_BLOCK_TABLE: e.tag = Tag::table; break;
      case MD_BLOCK_THEAD:
        // The head's single row is the head itself.
        e.tag = Tag::table_head;
        in_head = enter;
        break;
      case MD_BLOCK_TBODY: return;
      case MD_BLOCK_TR:
        // The head's row is carried by the head start and end.
        if (in_head) return;
        e.tag = Tag::table_row;
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: e.tag = Tag::table_cell; break;
    }
    push(std::move(e));
  }

  void span(bool enter, MD_SPANTYPE t, void* detail) {
    if (t == MD_SPAN_LATEXMATH || t == MD_SPAN_LATEXMATH_DISPLAY) {
      if (enter) {
        in_math = t == MD_SPAN_LATEXMATH ? 1 : 2;
        math = at_cursor(in_math == 1 ? Ev::inline_math : Ev::display_math);
        math_text = Gathered{};
        math_has_text = false;
      } else {
        widen(math, '$', in_math, math_has_text);
        math.text = math_text.take(events);
        push(std::move(math));
        in_math = 0;
      }
      return;
    }
    if (t == MD_SPAN_CODE) {
      if (enter) {
        if (in_code_span++ == 0) {
          code = at_cursor(Ev::code);
          code_text = Gathered{};
          code_has_text = false;
        }
      } else if (--in_code_span == 0) {
        widen(code, '`', 0, code_has_text);
        code.text = code_text.take(events);
        push(std::move(code));
      }
      return;
    }
    Event e = at_cursor(enter ? Ev::start : Ev::end);
    switch (t) {
      case MD_SPAN_EM: e.tag = Tag::emphasis; break;
      case MD_SPAN_STRONG: e.tag = Tag::strong; break;
      case MD_SPAN_DEL: e.tag = Tag::strikethrough; break;
      case MD_SPAN_A: {
        e.tag = Tag::link;
        if (enter) {
          const auto* d = static_cast<const MD_SPAN_A_DETAIL*>(detail);
          e.text = attribute(d->href);
          e.title = attribute(d->title);
        }
        break;
      }
      case MD_SPAN_IMG: {
        e.tag = Tag::image;
        if (enter) {
          const auto* d = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
          e.text = attribute(d->src);
          e.title = attribute(d->title);
        }
        break;
      }
      default: return;  // wiki links and underline are off
    }
    if (e.tag == Tag::strikethrough) {
      if (enter) {
        open_spans.push_back(events.size());
      } else if (!open_spans.empty()) {
        Event& s = events[open_spans.back()];
        open_spans.pop_back();
        // Opening run: the first "~" run at or after where the span began.
        std::size_t b = s.begin;
        while (b < src.size() && src[b] != '~') ++b;
        if (b >= src.size()) b = s.begin;
        std::size_t en = cursor;
        while (en < src.size() && src[en] != '~') ++en;
        while (en < src.size() && src[en] == '~') ++en;
        if (en > src.size()) en = src.size();
        s.begin = b;
        s.end = en;
        e.begin = b;
        e.end = en;
        cursor = en;
      }
    }
    push(std::move(e));
  }

  // Widens a span collected from its texts over its delimiter runs (at most `max` each side,
  // 0 for any length).
  void widen(Event& e, char delim, int max, bool had_text) {
    if (!had_text) {
      std::size_t b = e.begin;
      while (b < src.size() && src[b] != delim) ++b;
      e.begin = e.end = std::min(b, src.size());
    }
    std::size_t b = e.begin, en = e.end;
    int n = 0;
    while (b > 0 && src[b - 1] == delim && (max == 0 || n < max)) --b, ++n;
    n = 0;
    while (en < src.size() && src[en] == delim && (max == 0 || n < max)) ++en, ++n;
    e.begin = b;
    e.end = en;
    cursor = std::max(cursor, en);
  }

  void text(MD_TEXTTYPE t, const char* p, std::size_t n) {
    std::size_t b = inside(p, n) ? static_cast<std::size_t>(p - src.data()) : cursor;
    std::size_t en = inside(p, n) ? b + n : cursor;
    std::string_view v(p, n);
    if (in_math) {
      if (!math_has_text) math.begin = b;
      math_has_text = true;
      if (t == MD_TEXT_SOFTBR || t == MD_TEXT_BR)
        math_text.add(" ", false);
      else
        math_text.add(v, inside(p, n));
      if (inside(p, n)) math.end = en;
      cursor = std::max(cursor, en);
      return;
    }
    if (in_code_span) {
      if (!code_has_text) code.begin = b;
      code_has_text = true;
      if (t == MD_TEXT_NULLCHAR)
        code_text.add(kReplacement, false);
      else if (t == MD_TEXT_SOFTBR || t == MD_TEXT_BR)
        code_text.add(" ", false);
      else
        code_text.add(v, inside(p, n));
      if (inside(p, n)) code.end = en;
      cursor = std::max(cursor, en);
      return;
    }
    Event e;
    e.begin = b;
    e.end = en;
    switch (t) {
      case MD_TEXT_BR: e.kind = Ev::hard_break; break;
      case MD_TEXT_SOFTBR: e.kind = Ev::soft_break; break;
      case MD_TEXT_HTML:
        e.kind = in_html_block ? Ev::html : Ev::inline_html;
        e.text = piece(p, n);
        break;
      case MD_TEXT_ENTITY:
        e.kind = Ev::text;
        e.text = events.keep(decode_entity(v));
        break;
      case MD_TEXT_NULLCHAR:
        e.kind = Ev::text;
        e.text = kReplacement;
        break;
      default: e.kind = Ev::text; e.text = piece(p, n);
    }
    if (e.kind == Ev::soft_break || e.kind == Ev::hard_break) {
      e.begin = e.end = cursor;
    } else {
      cursor = std::max(cursor, en);
    }
    push(std::move(e));
  }
};

int on_enter_block(MD_BLOCKTYPE t, void* d, void* u) {
  static_cast<Collector*>(u)->block(true, t, d);
  return 0;
}
int on_leave_block(MD_BLOCKTYPE t, void* d, void* u) {
  static_cast<Collector*>(u)->block(false, t, d);
  return 0;
}
int on_enter_span(MD_SPANTYPE t, void* d, void* u) {
  static_cast<Collector*>(u)->span(true, t, d);
  return 0;
}
int on_leave_span(MD_SPANTYPE t, void* d, void* u) {
  static_cast<Collector*>(u)->span(false, t, d);
  return 0;
}
int on_text(MD_TEXTTYPE t, const MD_CHAR* p, MD_SIZE n, void* u) {
  static_cast<Collector*>(u)->text(t, p, n);
  return 0;
}

}  // namespace

Events parse_markdown_events(std::string_view text) {
  Collector c;
  c.src = text;
  // Markdown gives one event per ten to fifteen bytes, dense text up to one per seven. Room for
  // one per eight, bounded, spares the list its regrowth (a copy of the whole list beside it);
  // room never written costs no memory.
  c.events.reserve(std::min<std::size_t>(text.size() / 8, std::size_t{1} << 18));
  MD_PARSER parser{};
  parser.flags = kParserFlags;
  parser.enter_block = on_enter_block;
  parser.leave_block = on_leave_block;
  parser.enter_span = on_enter_span;
  parser.leave_span = on_leave_span;
  parser.text = on_text;
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &c);
  return std::move(c.events);
}

Events read_markdown_events(std::string_view text) {
  Events ev = parse_markdown_events(text);
  ev = normalize_strikethrough(std::move(ev), text);
  ev = math_events_to_text(std::move(ev), text);
  return autolink_text_runs(std::move(ev), text);
}

}  // namespace vellith::md
