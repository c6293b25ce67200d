// Bare web addresses, "www." addresses and e-mail addresses in plain text become links, as
// extended autolinks do: found in the source, trailing punctuation trimmed, and the text events
// that hold them cut into text, link start, link text and link end.
#include <algorithm>
#include <iterator>

#include "base/regex.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/markdown/events.h"

namespace vellith::md {

namespace {

// In url and www, group 1 holds the host, which the underscore check below reads; it must contain
// a dot. The e-mail patterns have no group.
struct Patterns {
  base::Regex url = base::Regex::builtin(R"((?:https?|ftp)://([\w.\-]*?\.[\w.\-]+)[^<\s]*)");
  base::Regex www = base::Regex::builtin(R"(www\.([\w.\-]*?\.[\w.\-]+)[^<\s]*)");
  base::Regex email = base::Regex::builtin(R"([\w.\-+]+@[\w.\-]*?\.[\w.\-]*[a-zA-Z0-9])");
  base::Regex whole_email = base::Regex::builtin(R"(^[\w.\-+]+@[\w.\-]*?\.[\w.\-]*[a-zA-Z0-9]$)");
  base::Regex trailing_entity = base::Regex::builtin(R"(&[a-zA-Z]+;$)");
};

// A function-local static, so the patterns are compiled on the first call and shared by later
// ones.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// b and e are byte offsets into the whole source, e exclusive. domain stays empty for an e-mail.
struct Match {
  std::size_t b, e;
  int kind;  // 0 URL, 1 www, 2 e-mail
  std::string domain;
};

// A UTF-8 continuation byte has the form 10xxxxxx, so any other byte starts a character. The end
// of the text counts as a boundary too.
bool is_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

std::size_t prev_char_start(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && !is_boundary(s, i)) --i;
  return i;
}

// At the end it returns size + 1 and elsewhere it moves at least one byte, even if decode reports
// length 0, so a scan that uses it cannot stand still.
std::size_t next_char(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size() + 1;
  auto d = base::utf8::decode(s, i);
  return i + std::max<std::size_t>(d.length, 1);
}

// An end is good only if the whole slice is an address and what follows is the end of the text,
// ".", "<" or white space.
bool is_valid_email_end(std::string_view text, std::size_t start, std::size_t end) {
  if (!is_boundary(text, end) || end > text.size()) return false;
  if (!patterns().whole_email.search(text.substr(start, end - start))) return false;
  if (end == text.size()) return true;
  char c = text[end];
  if (c == '.' || c == '<') return true;
  auto d = base::utf8::decode(text, end);
  return base::is_unicode_space(d.code_point);
}

// Decides from the character before an address whether it may start there. A "(" straight after
// "]" is refused because it looks like the destination part of a link, and U+FF00 to U+FFEF admits
// full-width punctuation such as a full-width parenthesis.
bool left_ok(std::string_view text, std::size_t start, bool in_table) {
  if (start == 0) return true;
  std::size_t p = prev_char_start(text, start);
  auto d = base::utf8::decode(text, p);
  char32_t c = d.code_point;
  if (base::is_unicode_space(c) || c == '*' || c == '_' || c == '~') return true;
  if (c == '(') return !(p > 0 && text[p - 1] == ']');
  if (c == '|') return in_table;
  return c >= 0xFF00 && c <= 0xFFEF;
}

// False for a text that was decoded: "&" made from "&amp;" is one byte for a range of five, so
// offsets in the source do not map to offsets in such a text.
bool text_is_source(const Event& e, std::string_view text) {
  return e.end <= text.size() && e.begin <= e.end && e.text == text.substr(e.begin, e.end - e.begin);
}

}  // namespace

Events autolink_text_runs(Events ev, std::string_view text) {
  // Compiled on the first run that may hold an address: a text without one never pays for them.
  const Patterns* compiled = nullptr;
  auto pat = [&]() -> const Patterns& {
    if (!compiled) compiled = &patterns();
    return *compiled;
  };
  const bool checked = base::Regex::is_valid_subject(text);
  // The list is rebuilt only from the first address found on; a text without one keeps its list.
  Events out;
  // Events moved to the new list may hold views into the old list's store, so the new list must
  // keep that store alive after the old one is gone.
  out.share_store(ev);
  bool rebuilt = false;
  // Until a first link is found nothing is moved, so the original list is still whole if it is the
  // one returned.
  auto keep = [&](std::size_t k) {
    if (rebuilt) out.push_back(std::move(ev[k]));
  };
  // Counts the open code blocks, HTML blocks, links and images. Text inside them is passed
  // through, which also keeps a link from being put inside a link.
  int depth = 0;
  bool in_table = false;
  for (std::size_t i = 0; i < ev.size();) {
    const Event& e = ev[i];
    if (e.kind == Ev::start || e.kind == Ev::end) {
      bool opaque = e.tag == Tag::code_block || e.tag == Tag::html_block || e.tag == Tag::link || e.tag == Tag::image;
      if (opaque) {
        if (e.kind == Ev::start)
          ++depth;
        else if (depth > 0)
          --depth;
      }
      if (e.tag == Tag::table) in_table = e.kind == Ev::start;
    }
    if (e.kind != Ev::text || depth > 0) {
      keep(i++);
      continue;
    }
    // The run takes in text events that touch in the source, so that an address the parser split
    // over several events is still matched as one.
    std::size_t j = i + 1;
    while (j < ev.size() && ev[j].kind == Ev::text && ev[j].begin == ev[j - 1].end) ++j;
    const std::size_t rb = ev[i].begin, re = std::min<std::size_t>(ev[j - 1].end, text.size());
    auto copy_run = [&] {
      for (std::size_t k = i; k < j; ++k) keep(k);
      i = j;
    };
    if (rb >= re) {
      copy_run();
      continue;
    }
    // The search region runs on to the next white space or "<".
    std::size_t region_end = re;
    // Looking past the run shows a match at its full length. One that still ends after the run
    // once trimmed is dropped below, not linked in part.
    while (region_end < text.size()) {
      if (text[region_end] == '<') break;
      auto d = base::utf8::decode(text, region_end);
      if (base::is_unicode_space(d.code_point)) break;
      region_end += std::max<std::size_t>(d.length, 1);
    }
    std::string_view region = text.substr(rb, region_end - rb);
    // Each pattern needs its literal to match, so these plain searches spare most of the regex
    // work.
    bool use_url = region.find("://") != std::string_view::npos;
    bool use_www = region.find("www.") != std::string_view::npos;
    bool use_mail = region.find('@') != std::string_view::npos;
    if (!use_url && !use_www && !use_mail) {
      copy_run();
      continue;
    }
    // The subject starts at the beginning of the source, not of the run, so match offsets are
    // source offsets and need no shift.
    std::string_view subject = text.substr(0, region_end);
    std::vector<Match> matches;
    std::size_t pos = rb;
    while (pos < re) {
      std::optional<base::RegexMatch> best;
      int best_kind = -1;
      auto consider = [&](const base::Regex& r, int kind) {
        bool limit = false;
        auto m = r.find(subject, pos, limit, checked);
        if (m && (!best || m->begin() < best->begin())) {
          best = std::move(m);
          best_kind = kind;
        }
      };
      if (use_url) consider(pat().url, 0);
      if (use_www) consider(pat().www, 1);
      if (use_mail) consider(pat().email, 2);
      if (!best) break;
      Match m{best->begin(), best->end(), best_kind, best_kind < 2 ? best->group(1) : std::string()};
      // After a refused start the search resumes one character on, not after the match, because a
      // later start inside it may be allowed.
      if (!left_ok(text, m.b, in_table)) {
        pos = next_char(text, m.b);
        continue;
      }
      if (m.kind == 2) {
        std::size_t end = 0;
        // Ends are tried from the longest down, so the longest acceptable address is kept.
        for (std::size_t cand = m.e; cand > m.b; --cand)
          if (is_valid_email_end(text, m.b, cand)) {
            end = cand;
            break;
          }
        if (end == 0) {
          pos = next_char(text, m.b);
          continue;
        }
        m.e = end;
      }
      // Set before the checks and trims below, so that a rejected address still moves the search
      // forward.
      pos = m.e;
      if (m.kind < 2) {
        std::vector<std::string_view> labels;
        std::string_view d = m.domain;
        std::size_t a = 0;
        while (true) {
          std::size_t dot = d.find('.', a);
          labels.push_back(d.substr(a, dot == std::string_view::npos ? std::string_view::npos : dot - a));
          if (dot == std::string_view::npos) break;
          a = dot + 1;
        }
        // An underscore in either of the last two labels rejects the host: "a_b.com" is refused,
        // while "a_b.c.com" passes.
        if (labels.size() > 1) {
          auto underscore = [](std::string_view l) { return l.find('_') != std::string_view::npos; };
          if (underscore(labels[labels.size() - 1]) || underscore(labels[labels.size() - 2])) continue;
        }
      }
      std::string_view mt = text.substr(m.b, m.e - m.b);
      char last = mt.empty() ? 0 : mt.back();
      if (std::string_view("?!.,:*_~").find(last) != std::string_view::npos && last != 0) {
        m.e -= 1;
      } else if (last == ')') {
        // Only surplus closing parentheses are cut: a match ending in "x(y))" has two against one
        // and loses one byte, while "x(y)" stays whole.
        auto close = std::count(mt.begin(), mt.end(), ')');
        auto open = std::count(mt.begin(), mt.end(), '(');
        if (close > open) m.e -= static_cast<std::size_t>(close - open);
      } else if (auto t = pat().trailing_entity.find(mt)) {
        m.e -= t->end() - t->begin();
      }
      if (m.e > m.b && m.e <= re) matches.push_back(std::move(m));
    }
    // Matches may not cut into a text the parser made from an escape or a reference.
    std::erase_if(matches, [&](const Match& m) {
      for (std::size_t k = i; k < j; ++k) {
        const Event& t = ev[k];
        if (text_is_source(t, text)) continue;
        // Only an edge strictly inside a decoded text rules a match out. One that covers such a
        // text whole is kept and takes the decoded characters into its link.
        if ((m.b > t.begin && m.b < t.end) || (m.e > t.begin && m.e < t.end)) return true;
      }
      return false;
    });
    if (matches.empty()) {
      copy_run();
      continue;
    }
    if (!rebuilt) {
      out.reserve(ev.size() + 3 * matches.size() + 2);
      // Events before this run go over in one move; from here on keep() appends the later ones as
      // they pass.
      std::move(ev.begin(), ev.begin() + static_cast<std::ptrdiff_t>(i), std::back_inserter(out));
      rebuilt = true;
    }
    // A slice of the run with its source range. For a decoded text the slice and the range may
    // differ in length.
    struct Piece {
      std::string_view text;
      std::size_t b, e;
    };
    std::vector<Piece> pieces;
    std::vector<std::size_t> cuts;
    for (const Match& m : matches) cuts.push_back(m.b), cuts.push_back(m.e);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t k = i; k < j; ++k) {
      Event& t = ev[k];
      if (!text_is_source(t, text)) {
        pieces.push_back({t.text, t.begin, t.end});
        continue;
      }
      std::size_t at = t.begin;
      // Only cuts strictly inside the event split it, so no empty piece arises at its edges.
      for (std::size_t c : cuts)
        if (c > t.begin && c < t.end) {
          pieces.push_back({text.substr(at, c - at), at, c});
          at = c;
        }
      pieces.push_back({text.substr(at, t.end - at), at, t.end});
    }
    auto emit_text = [&](Piece& p) {
      Event x;
      x.kind = Ev::text;
      x.text = p.text;
      x.begin = p.b;
      x.end = p.e;
      out.push_back(std::move(x));
    };
    std::size_t pi = 0;
    // Pieces before a match go out as plain text, and those up to its end become the link's
    // content. The cuts and the filter above ensure that no piece straddles an edge.
    for (const Match& m : matches) {
      while (pi < pieces.size() && pieces[pi].e <= m.b) emit_text(pieces[pi++]);
      std::size_t first = pi;
      // The link's text: the pieces' own texts, a view when they follow each other in the source.
      std::string_view link_text;
      bool contiguous = true;
      std::size_t size = 0;
      for (; pi < pieces.size() && pieces[pi].e <= m.e; ++pi) {
        const std::string_view t = pieces[pi].text;
        if (t.empty()) continue;
        // Pointers are compared, not contents: a decoded piece lives outside the source, so it
        // breaks the chain and forces a built copy.
        if (link_text.empty())
          link_text = t;
        else if (link_text.data() + size != t.data())
          contiguous = false;
        size += t.size();
      }
      Event s;
      s.kind = Ev::start;
      s.tag = Tag::link;
      s.link_type = m.kind == 2 ? LinkType::email : LinkType::autolink;
      if (contiguous && m.kind != 1) {
        s.text = size ? std::string_view(link_text.data(), size) : std::string_view();
      } else {
        std::string target = m.kind == 1 ? "http://" : "";
        for (std::size_t k = first; k < pi; ++k) target += pieces[k].text;
        s.text = out.keep(target);
      }
      s.begin = m.b;
      s.end = m.e;
      // The end event repeats the tag, link type and range of the start but carries no
      // destination.
      Event en = s;
      en.kind = Ev::end;
      en.text = {};
      out.push_back(std::move(s));
      for (std::size_t k = first; k < pi; ++k) emit_text(pieces[k]);
      out.push_back(std::move(en));
    }
    while (pi < pieces.size()) emit_text(pieces[pi++]);
    i = j;
  }
  if (rebuilt) return out;
  return ev;
}

}  // namespace vellith::md
