// Event passes: strikethrough kept only for clean "~~" pairs (and added where the parser left
// them as text), math kept only as a whole display paragraph, text runs merged, and the small
// character-reference decoder the walkers apply to texts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/utf8.h"
#include "vellith/backend/markdown/events.h"

namespace vellith::md {

namespace {

// Gives an empty view for a reversed or out-of-range span. An empty span gives the same result, so
// callers can't tell the two apart.
std::string_view source_of(const Event& e, std::string_view text) {
  if (e.begin > e.end || e.end > text.size()) return {};
  return text.substr(e.begin, e.end - e.begin);
}

// Tests the range again because source_of answers a bad range with an empty view, which would
// equal an event whose text is empty.
bool text_is_source(const Event& e, std::string_view text) {
  return e.end <= text.size() && e.begin <= e.end && e.text == source_of(e, text);
}

// The new event views the source and owns nothing, so the source has to outlive the list.
Event text_event(std::string_view text, std::size_t b, std::size_t e) {
  Event t;
  t.kind = Ev::text;
  t.text = text.substr(b, e - b);
  t.begin = b;
  t.end = e;
  return t;
}

bool opaque_tag(Tag t) { return t == Tag::code_block || t == Tag::html_block; }

}  // namespace

Events normalize_strikethrough(Events ev, std::string_view text) {
  // Step 1: demote spans that are not a clean "~~...~~".
  std::vector<bool> stack;
  for (auto& e : ev) {
    if (e.is_start(Tag::strikethrough)) {
      std::string_view s = source_of(e, text);
      // Over four bytes means at least one character between the markers: "~~a~~" has five and
      // stays, "~~~~" doesn't. A tilde inside or touching either side also rejects the span. The
      // size test comes first, so an empty view from a bad range never reaches the indexing of the
      // text.
      bool keep = s.size() > 4 && s.starts_with("~~") && s.ends_with("~~") &&
                  s.substr(2, s.size() - 4).find('~') == std::string_view::npos &&
                  !(e.begin > 0 && text[e.begin - 1] == '~') && !(e.end < text.size() && text[e.end] == '~');
      // The end event repeats this verdict instead of judging again, so both halves of a span are
      // kept or demoted together, nested spans included.
      stack.push_back(keep);
      if (!keep) {
        std::size_t n = 0;
        while (n < s.size() && s[n] == '~') ++n;
        // Only the marker run becomes text. For "~a~" the start turns into the text "~" over one
        // byte, and the end does the same with the last byte.
        e = text_event(text, e.begin, e.begin + n);
      }
    } else if (e.is_end(Tag::strikethrough)) {
      if (stack.empty()) continue;
      bool keep = stack.back();
      stack.pop_back();
      if (!keep) {
        std::string_view s = source_of(e, text);
        std::size_t n = 0;
        while (n < s.size() && s[s.size() - 1 - n] == '~') ++n;
        e = text_event(text, e.end - n, e.end);
      }
    }
  }
  // Step 2: "~~" pairs the parser left as text. The list is rebuilt only from the first pair
  // found on; a text without one keeps its list as it is.
  Events out;
  // Events moved to the new list may view texts held in the old list's store, which has to live on
  // when the new list is returned instead.
  out.share_store(ev);
  bool rebuilt = false;
  auto keep = [&](std::size_t k) {
    if (rebuilt) out.push_back(std::move(ev[k]));
  };
  int depth = 0;
  for (std::size_t i = 0; i < ev.size();) {
    const Event& e = ev[i];
    if (e.kind == Ev::start && opaque_tag(e.tag)) ++depth;
    if (e.kind == Ev::end && opaque_tag(e.tag) && depth > 0) --depth;
    if (e.kind != Ev::text || depth > 0) {
      keep(i++);
      continue;
    }
    // Pairs are found by source offset, so a text that differs from its source range can't be cut
    // at those offsets and passes unchanged.
    if (!text_is_source(e, text)) {
      keep(i++);
      continue;
    }
    // A pair may straddle several events, for instance where step 1 left a marker as its own text,
    // so touching texts are scanned as one run [rb, re).
    std::size_t j = i + 1;
    while (j < ev.size() && ev[j].kind == Ev::text && ev[j].begin == ev[j - 1].end && text_is_source(ev[j], text)) ++j;
    const std::size_t rb = ev[i].begin, re = ev[j - 1].end;
    struct Span {
      std::size_t b, e;
    };
    std::vector<Span> spans;
    std::size_t p = rb;
    // Only a '~' can start a pair: the scan goes from one to the next.
    const auto next_tilde = [&](std::size_t from, std::size_t to) {
      const void* at = from < to ? std::memchr(text.data() + from, '~', to - from) : nullptr;
      return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : to;
    };
    while (p + 1 < re) {
      // An opener needs two bytes, so the search ends at re - 1. When nothing is found p becomes
      // re - 1 and the loop stops.
      if (text[p] != '~' && (p = next_tilde(p, re - 1)) + 1 >= re) break;
      // The byte before is read from the whole source, not just the run, so the tail of a longer
      // tilde run never opens a pair.
      if (text[p + 1] == '~' && !(p > 0 && text[p - 1] == '~')) {
        const std::size_t q = next_tilde(p + 2, re);
        // q is the first tilde after the opener, so the content holds none. In "a ~~b~~ c" p is 2
        // and q is 5, which gives the span [2, 7). "~~a~b~~" fails because a single tilde comes
        // first.
        if (q > p + 2 && q + 2 <= re && text[q + 1] == '~' && !(q + 2 < text.size() && text[q + 2] == '~')) {
          spans.push_back({p, q + 2});
          p = q + 2;
          continue;
        }
      }
      ++p;
    }
    if (spans.empty()) {
      for (std::size_t k = i; k < j; ++k) keep(k);
      i = j;
      continue;
    }
    if (!rebuilt) {
      out.reserve(ev.size() + 3 * spans.size() + 2);
      // Until now keep did nothing, so the events before this run are still in the old list and
      // have to be moved over before anything is added.
      std::move(ev.begin(), ev.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(out));
      rebuilt = true;
    }
    std::size_t at = rb;
    for (const Span& s : spans) {
      if (s.b > at) out.push_back(text_event(text, at, s.b));
      Event st;
      st.kind = Ev::start;
      st.tag = Tag::strikethrough;
      st.begin = s.b;
      st.end = s.e;
      // Copied before the start event is moved away. Both ends carry the range of the whole span,
      // markers included, as step 1 expects of the parser's events.
      Event en = st;
      en.kind = Ev::end;
      out.push_back(std::move(st));
      out.push_back(text_event(text, s.b + 2, s.e - 2));
      out.push_back(std::move(en));
      at = s.e;
    }
    if (re > at) out.push_back(text_event(text, at, re));
    i = j;
  }
  if (rebuilt) return out;
  return ev;
}

// Math that isn't alone in its paragraph becomes the text of its source range, so its delimiters
// show again. The range stays as it was, which lets merge_text_events join it to touching
// neighbours.
Events math_events_to_text(Events ev, std::string_view text) {
  for (std::size_t i = 0; i < ev.size(); ++i) {
    Event& e = ev[i];
    if (e.kind != Ev::inline_math && e.kind != Ev::display_math) continue;
    bool alone = e.kind == Ev::display_math && i > 0 && ev[i - 1].is_start(Tag::paragraph) && i + 1 < ev.size() &&
                 ev[i + 1].is_end(Tag::paragraph);
    if (alone) continue;
    e.kind = Ev::text;
    e.text = source_of(e, text);
  }
  return ev;
}

namespace {
// Lets a run continue over the one backslash of an escape. In "a\*b" the texts cover [0, 1) and
// [2, 4), and one backslash lies between. An even count means the backslashes escape each other,
// so the gap is no escape.
bool escaped_gap(const Event& prev, const Event& next, std::string_view text) {
  if (next.begin != prev.end + 1 || next.begin > text.size()) return false;
  std::size_t n = 0, k = next.begin;
  while (k > 0 && text[k - 1] == '\\') --k, ++n;
  return n % 2 == 1;
}
bool escaped_byte(std::size_t at, std::string_view text) {
  std::size_t n = 0, k = std::min(at, text.size());
  while (k > 0 && text[k - 1] == '\\') --k, ++n;
  return n % 2 == 1;
}

// Undoes one later decoding: decode_basic_entities turns each "&amp;" written here back into a
// plain "&".
std::string_view escape_amps(std::string_view t, Events& store) {
  std::string out;
  out.reserve(t.size() + 8);
  for (char c : t) {
    if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return store.keep(out);
}

// The run of text events from `i` that merge into one: its end.
std::size_t text_run_end(const Events& ev, std::size_t i, std::string_view text) {
  std::size_t j = i + 1;
  while (j < ev.size() && ev[j].kind == Ev::text &&
         (ev[j].begin == ev[j - 1].end || escaped_gap(ev[j - 1], ev[j], text)))
    ++j;
  return j;
}

// The joined text of events [i, j): a view when the texts follow each other where they lie,
// else a copy kept in `store`.
std::string_view joined_text(const Events& ev, std::size_t i, std::size_t j, Events& store) {
  std::string_view first = ev[i].text;
  bool contiguous = true;
  std::size_t size = first.size();
  for (std::size_t k = i + 1; k < j; ++k) {
    const std::string_view t = ev[k].text;
    // An empty text adds nothing, and its pointer may lie anywhere, so it must not break the
    // contiguity test.
    if (t.empty()) continue;
    if (first.empty()) {
      first = t;
    } else if (contiguous && first.data() + size != t.data()) {
      contiguous = false;
    }
    size += t.size();
  }
  // Texts split by an escape aren't adjacent in memory: "a" and "*b" from "a\*b" take the copy
  // below and give "a*b".
  if (contiguous) return first.empty() ? std::string_view() : std::string_view(first.data(), size);
  std::string out;
  out.reserve(size);
  for (std::size_t k = i; k < j; ++k) out += ev[k].text;
  return store.keep(out);
}

}  // namespace

// In place: a merged run never outgrows the events it replaces.
Events merge_text_events(Events ev, std::string_view text) {
  // w is where the next kept event goes and never passes i, so no unread event is overwritten. The
  // w != i tests avoid moving an event onto itself.
  std::size_t w = 0;
  for (std::size_t i = 0; i < ev.size();) {
    if (ev[i].kind != Ev::text) {
      if (w != i) ev[w] = std::move(ev[i]);
      ++w, ++i;
      continue;
    }
    const std::size_t j = text_run_end(ev, i, text);
    bool any_escaped = ev[i].escaped || escaped_byte(ev[i].begin, text);
    for (std::size_t k = i + 1; k < j && !any_escaped; ++k)
      any_escaped = ev[k].escaped || escaped_byte(ev[k].begin, text);
    if (j > i + 1) {
      ev[i].text = joined_text(ev, i, j, ev);
      ev[i].end = ev[j - 1].end;
    }
    // One escaped piece marks the whole merged text, since the pieces can't be told apart
    // afterwards. escaped_run_text then acts on every "&" in it.
    ev[i].escaped = any_escaped;
    if (w != i) ev[w] = std::move(ev[i]);
    ++w;
    i = j;
  }
  ev.erase(ev.begin() + static_cast<std::ptrdiff_t>(w), ev.end());
  return ev;
}

Events merged_text_copy(const Events& ev, std::string_view text) {
  Events out(ev);
  return merge_text_events(std::move(out), text);
}

// Keeps an escaped ampersand literal through decoding: an escaped "&lt;" is handed on as
// "&amp;lt;" and decodes to "&lt;", not "<".
std::string_view escaped_run_text(const Event& e, Events& store) {
  if (!e.escaped || e.text.find('&') == std::string_view::npos) return e.text;
  return escape_amps(e.text, store);
}

// Makes a single pass and never rereads its output, so "&amp;lt;" gives "&lt;". Names match by
// exact case and need their semicolon. Anything unknown stays as written.
std::string decode_basic_entities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    // The semicolon may belong to a later reference. In "a & b &lt;" the first name is " b &lt",
    // which is unknown, so just the "&" is copied and the scan still reaches "&lt;".
    std::size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos) {
      out += s[i++];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    const char* named = nullptr;
    if (name == "lt")
      named = "<";
    else if (name == "gt")
      named = ">";
    else if (name == "amp")
      named = "&";
    else if (name == "quot")
      named = "\"";
    else if (name == "apos" || name == "#39")
      named = "'";
    else if (name == "vert")
      named = "|";
    if (named) {
      out += named;
      i = semi + 1;
      continue;
    }
    bool ok = false;
    std::uint64_t v = 0;
    if (name.size() >= 2 && name[0] == '#') {
      std::size_t k = 1;
      bool hex = name[k] == 'x' || name[k] == 'X';
      if (hex) ++k;
      if (k < name.size() && name[k] == '+') ++k;
      std::size_t d0 = k;
      ok = true;
      for (; k < name.size() && ok; ++k) {
        char c = name[k];
        int d = (c >= '0' && c <= '9')          ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        if (d < 0)
          ok = false;
        else {
          v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
          // Stopping past 32 bits keeps the next multiplication by 16 within 64 bits, however many
          // digits follow.
          if (v > 0xFFFFFFFFull) ok = false;
        }
      }
      // A prefix with no digits, such as "#x", is no reference.
      if (k == d0) ok = false;
      // Surrogates and values above 0x10FFFF aren't valid code points. "#x41" passes with 4 * 16 +
      // 1 = 65, the letter A.
      if (ok && (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))) ok = false;
    }
    if (ok) {
      base::utf8::append(out, static_cast<char32_t>(v));
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string_view TextStore::keep(std::string_view s) {
  // What is left of the old block is given up. Blocks are never resized, so views handed out
  // earlier stay valid while the store holds them.
  if (s.size() > left_) {
    // Room for one more text at least; a text larger than a block gets one of its own size.
    const std::size_t size = std::max(next_size_, s.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
    // Block sizes double up to 1 MiB, which keeps the number of allocations low for large
    // documents.
    next_size_ = std::min<std::size_t>(next_size_ * 2, std::size_t{1} << 20);
  }
  char* out = at_;
  std::memcpy(out, s.data(), s.size());
  at_ += s.size();
  left_ -= s.size();
  return std::string_view(out, s.size());
}

}  // namespace vellith::md
