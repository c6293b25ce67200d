// What a Word binary file keeps beside its main text: footnotes and endnotes, comments with
// their authors and dates, page headers and footers per section, and bookmarks as anchors.
// Side tables that are short or damaged only make the result smaller.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <set>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/doc/model.h"
#include "vellith/backend/docx/anchors.h"
#include "vellith/backend/escapes.h"

namespace vellith::doc {

namespace {

// The separator is added only once something has been written, so empty parts at the front leave
// no stray separator behind.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string escaped(std::string_view text) { return escape_html_text(escape_underscores(text)); }

// The count is in 16-bit units, not characters, and reading ends early at the last whole unit in
// b. Each unit is decoded alone, so a surrogate pair comes out as two U+FFFD characters rather
// than one character.
std::string utf16_text(std::string_view b, uint64_t at, uint64_t count) {
  std::string out;
  for (uint64_t i = 0; i < count && at + 2 * i + 2 <= b.size(); ++i) {
    char32_t c = u16_at(b, at + 2 * i);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    base::utf8::append(out, c);
  }
  return out;
}

std::string cp1252_text(std::string_view b) {
  std::string out;
  for (char c : b) base::utf8::append(out, windows_1252_char(static_cast<uint8_t>(c)));
  return out;
}

std::string trimmed(std::string_view s) { return std::string(base::trim_unicode_space(s)); }

// A run of spaces is only remembered, and written as one blank when the next visible character
// arrives. Spaces at either end therefore vanish: "  a \t b " becomes "a b".
std::string collapse_space(std::string_view s) {
  std::string out;
  bool space = false;
  base::utf8::for_each_code_point(s, [&](char32_t c, size_t off, size_t len) {
    if (base::is_unicode_space(c)) {
      space = true;
      return;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(s.substr(off, len));
  });
  return out;
}

}  // namespace

// ----- Notes and comments

std::vector<std::string> read_notes(Reader& r, std::string_view ref, std::string_view txt, uint64_t base,
                                    uint64_t length) {
  std::vector<std::string> out;
  if (length == 0 || ref.size() < 4) return out;
  // The reference table holds n + 1 four-byte positions followed by n two-byte records, hence the
  // 4 and the 6. A table of 16 bytes gives (16 - 4) / 6 = 2 notes.
  uint64_t n = (ref.size() - 4) / 6;
  for (uint64_t i = 0; i < n; ++i) {
    // Note i runs from position i to position i + 1, so both must lie inside the text table.
    if (4 * (i + 2) > txt.size()) break;
    uint64_t start = u32_at(txt, 4 * i), end = std::min<uint64_t>(length, u32_at(txt, 4 * (i + 1)));
    // Empty or reversed ranges are skipped, so an index into the result is not the note's number
    // in the file.
    if (start >= end) continue;
    std::string text = join(story_paragraphs(r, base + start, base + end), " ");
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// One entry is returned per comment that has a text range, even when its text is empty.
// push_comment_nodes names comments by their place in this list, so skipping one would shift the
// names of all that follow.
std::vector<std::string> read_comments(Reader& r, const CommentInput& in) {
  std::vector<std::string> out;
  const uint64_t atrd = r.word6 ? 20 : 30;
  // The sizes are tested before each subtraction because the arithmetic is unsigned and would wrap
  // on a short table. Past this line there is at least one whole record.
  if (in.length == 0 || in.ref_plc.size() < 4 || in.ref_plc.size() - 4 < atrd + 4) return out;
  uint64_t n = (in.ref_plc.size() - 4) / (atrd + 4);
  std::vector<std::string> authors;
  // Builds the author list that the records index by number. Word 6 stores a one-byte length and
  // Windows-1252 text, later files a two-byte length and UTF-16 text.
  for (uint64_t at = 0; at < in.authors.size();) {
    if (r.word6) {
      uint64_t len = u8_at(in.authors, at);
      std::string_view s = slice(in.authors, at + 1, len);
      authors.push_back(trimmed(cp1252_text(s)));
      at += 1 + len;
    } else {
      if (at + 2 > in.authors.size()) break;
      uint64_t len = u16_at(in.authors, at);
      // A name that runs past the table becomes an empty entry. The advance below then moves past
      // the end and stops the loop.
      authors.push_back(at + 2 + 2 * len <= in.authors.size() ? trimmed(utf16_text(in.authors, at + 2, len)) : "");
      at += 2 + 2 * len;
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (4 * (i + 2) > in.txt_plc.size()) break;
    uint64_t start = u32_at(in.txt_plc, 4 * i), end = std::min<uint64_t>(in.length, u32_at(in.txt_plc, 4 * (i + 1)));
    std::string text = start < end ? join(story_paragraphs(r, in.base + start, in.base + end), " ") : "";
    std::string author, initials;
    // The records start after the n + 1 positions. With n = 2 and 30-byte records, record 1 starts
    // at 4 * 3 + 30 = 42.
    uint64_t a = 4 * (n + 1) + atrd * i;
    if (a + atrd <= in.ref_plc.size()) {
      std::string_view rec = in.ref_plc.substr(a, atrd);
      if (r.word6) {
        // The stored length is capped at 9 characters, so a damaged count cannot pull the fields
        // after the initials into them.
        uint64_t c = std::min<uint64_t>(u8_at(rec, 0), 9);
        initials = trimmed(cp1252_text(slice(rec, 1, std::min<uint64_t>(c, rec.size() - 1))));
        uint64_t ibst = u16_at(rec, 10);
        if (ibst < authors.size()) author = authors[ibst];
      } else {
        uint64_t c = std::min<uint64_t>(u16_at(rec, 0), 9);
        initials = trimmed(utf16_text(rec, 2, c));
        uint64_t ibst = u16_at(rec, 20);
        if (ibst < authors.size()) author = authors[ibst];
      }
    }
    std::optional<std::string> date;
    // Dates sit in a separate table of 18-byte entries, in the first four bytes of each. Word 6
    // comments get no date.
    if (!r.word6 && 18 * i + 4 <= in.extra.size()) {
      uint32_t dttm = u32_at(in.extra, 18 * i);
      // The date is packed from the low bits up: 6 bits of minutes, 5 of hours, 5 of day, 4 of
      // month, 9 of years since 1900. For example 0x07837B9E gives 30, 14, 15, 3 and 120, which
      // prints as 2020-03-15T14:30:00.000.
      uint32_t minutes = dttm & 0x3F, hours = (dttm >> 6) & 0x1F, day = (dttm >> 11) & 0x1F, month = (dttm >> 16) & 0xF,
               year = ((dttm >> 20) & 0x1FF) + 1900;
      // The bit fields can hold more than a clock or calendar allows, such as hour 31 or month 15.
      // Such values, like an all-zero date, leave the comment without a time.
      if (dttm != 0 && month >= 1 && month <= 12 && day != 0 && hours < 24 && minutes < 60)
        date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00.000", year, month, day, hours, minutes);
    }
    std::vector<std::string> meta;
    if (!author.empty() && !initials.empty())
      meta.push_back(fmt::format("author: {} ({})", author, initials));
    else if (!author.empty())
      meta.push_back(fmt::format("author: {}", author));
    else if (!initials.empty())
      meta.push_back(fmt::format("author: {}", initials));
    if (date) meta.push_back(fmt::format("time: {}", *date));
    // Known details go in front of the text, as in "[author: Name (N), time: ...]: text". With
    // none, the text stands alone without brackets.
    out.push_back(meta.empty() ? text : fmt::format("[{}]: {}", join(meta, ", "), text));
  }
  return out;
}

void push_comment_nodes(const std::vector<std::string>& comments, VellithDocument& out) {
  for (size_t k = 0; k < comments.size(); ++k) {
    node::Comment c;
    c.name = fmt::format("comment-{}", k);
    c.text = escaped(comments[k]);
    c.register_text = false;
    c.grouped = true;
    out.nodes.emplace_back(std::move(c));
  }
}

// ----- Sections, headers and footers

SectionFlags read_section_flags(std::string_view plc, const CfbStreamView& word, bool word6) {
  SectionFlags f;
  if (plc.size() < 4) return f;
  // The table is n + 1 four-byte positions and n twelve-byte records, so each section takes 16
  // bytes after the first four.
  uint64_t n = (plc.size() - 4) / 16;
  for (uint64_t s = 0; s < n; ++s) {
    uint64_t sed = 4 * (n + 1) + 12 * s;
    bool title = false;
    uint8_t present = 0;
    if (sed + 6 <= plc.size()) {
      uint64_t fc = u32_at(plc, sed + 2);
      // An offset outside the stream leaves the defaults, no title page and no stories. The
      // section is still recorded below, because read_headers looks the flags up by section
      // number.
      if (fc + 2 <= word.size()) {
        uint64_t cb = u16_at(word, fc);
        std::string_view g = slice(word, fc + 2, cb);
        // The properties are applied in stored order, so a later setting replaces an earlier one.
        // Only Word 6 sections set the present-stories mask; for later files it stays 0.
        for_each_sprm(g, word6, [&](uint16_t op, std::string_view v) {
          if ((!word6 && op == 0x300A) || (word6 && op == 143)) title = u8_at(v, 0) != 0;
          if (word6 && op == 153) present = u8_at(v, 0);
        });
      }
    }
    f.title_page.push_back(title);
    f.present.push_back(present);
  }
  return f;
}

namespace {

// Drops header and footer paragraphs already shown anywhere in the document. Headers and footers
// are remembered apart, so the same text can appear once as each. A group left with no new
// paragraph is not added.
struct Emitted {
  std::set<std::pair<bool, std::string>> seen;
  void add(std::vector<HeaderGroup>& groups, bool footer, std::vector<std::string> paragraphs) {
    std::vector<std::string> kept;
    for (auto& p : paragraphs)
      if (seen.insert({footer, p}).second) kept.push_back(std::move(p));
    if (!kept.empty()) groups.push_back(HeaderGroup{footer, std::move(kept)});
  }
};

}  // namespace

std::vector<HeaderGroup> read_headers(Reader& r, std::string_view plc, uint64_t base, uint64_t ccp_hdd,
                                      const SectionFlags& flags, bool facing) {
  std::vector<HeaderGroup> groups;
  std::vector<uint64_t> entries;
  for (uint64_t at = 0; at + 4 <= plc.size(); at += 4) entries.push_back(u32_at(plc, at));
  Emitted emitted;
  struct Step {
    int story;
    bool footer;
    int shown;  // 0 always, 1 title page, 2 facing pages
  };
  // The table order is the output order: first-page, odd, then even header, and the footers
  // likewise. The first number selects the story within a section.
  static constexpr Step kSteps[] = {{4, false, 1}, {1, false, 0}, {0, false, 2},
                                    {5, true, 1},  {3, true, 0},  {2, true, 2}};
  auto shown = [&](const Step& st, uint64_t s) {
    if (st.shown == 0) return true;
    if (st.shown == 2) return facing;
    return s < flags.title_page.size() && flags.title_page[s];
  };
  auto range = [&](uint64_t index, uint64_t* start, uint64_t* end) {
    // A story ends where the next entry starts, so the last entry can only serve as an end. Ends
    // are cut to the length of the header text, and an empty story reports false.
    if (index + 1 >= entries.size()) return false;
    *start = entries[index];
    *end = std::min<uint64_t>(ccp_hdd, entries[index + 1]);
    return *start < *end;
  };
  if (!r.word6) {
    // A header text box belongs to the first story that anchors it, shown or not.
    std::set<uint32_t> used_boxes;
    // Six stories precede the sections, and each section then has six, so section s needs entries
    // up to 6 + 6 * s + 6. With 13 entries only section 0 fits, using entries 6 to 12.
    for (uint64_t s = 0; 6 + 6 * s + 6 < entries.size(); ++s)
      for (const Step& st : kSteps) {
        uint64_t a = 0, b = 0;
        if (!range(6 + 6 * s + static_cast<uint64_t>(st.story), &a, &b)) continue;
        const bool show = shown(st, s);
        std::vector<std::string> paragraphs;
        for (const auto& [cp, id] : r.header_shape_anchors) {
          if (cp < a || cp >= b) continue;
          auto box = r.header_text_boxes.find(id);
          // The box is claimed before the test on show. Otherwise a box of a hidden story would
          // count as unused and come out at the end after all.
          if (box == r.header_text_boxes.end() || !used_boxes.insert(id).second) continue;
          if (!show) continue;
          for (auto& p : story_paragraphs(r, box->second.first, box->second.second)) paragraphs.push_back(std::move(p));
        }
        if (!show) continue;
        for (auto& p : story_paragraphs(r, base + a, base + b)) paragraphs.push_back(std::move(p));
        emitted.add(groups, st.footer, std::move(paragraphs));
      }
    // Boxes that no story claimed are still kept, as headers, after the sections. They are sorted
    // by text position because the map orders them by id.
    std::vector<std::pair<uint64_t, uint64_t>> unused;
    for (const auto& [id, story] : r.header_text_boxes)
      if (!used_boxes.count(id)) unused.push_back(story);
    std::sort(unused.begin(), unused.end());
    for (const auto& [first, end] : unused) emitted.add(groups, false, story_paragraphs(r, first, end));
    return groups;
  }
  // Word 6/95: stories are numbered in file order by the sections' present-stories masks.
  uint64_t next = 0;
  // Story numbers are given to set bits only. With masks 0b000010 and 0b001010, section 0 has
  // story 0 as its odd header, and section 1 has stories 1 and 2 as odd header and odd footer.
  std::vector<std::array<std::optional<uint64_t>, 6>> index(flags.present.size());
  for (uint64_t s = 0; s < flags.present.size(); ++s)
    for (int bit = 0; bit < 6; ++bit)
      if (flags.present[s] & (1u << bit)) index[s][static_cast<size_t>(bit)] = next++;
  // The mask bit of a story is its number: 0 even header, 1 odd header, 2 even footer, 3 odd
  // footer, 4 first-page header, 5 first-page footer.
  for (uint64_t s = 0; s < index.size(); ++s)
    for (const Step& st : kSteps) {
      auto idx = index[s][static_cast<size_t>(st.story)];
      uint64_t a = 0, b = 0;
      if (!idx || !shown(st, s) || !range(*idx, &a, &b)) continue;
      emitted.add(groups, st.footer, story_paragraphs(r, base + a, base + b));
    }
  return groups;
}

void push_header_groups(const std::vector<HeaderGroup>& groups, VellithDocument& out) {
  for (const auto& g : groups) {
    node::Group group;
    group.label = "section";
    group.name = g.footer ? "page footer" : "page header";
    group.content_layer = 0;
    for (const auto& p : g.paragraphs) group.children.emplace_back(node::Paragraph{escaped(p)});
    out.nodes.emplace_back(std::move(group));
  }
}

// ----- Bookmarks

void read_bookmarks(Reader& r, std::string_view names_table, std::string_view starts, uint64_t text_length) {
  // Pairs names with start positions, finds the paragraph around each, and gives it an id. It has
  // to run before walk_text, which places anchors from bookmark_starts and resolves links through
  // bookmark_anchors.
  std::vector<std::string> names;
  if (names_table.size() >= 2) {
    uint64_t count = u16_at(names_table, 0), extra = 0, at = 0;
    // A first word of 0xFFFF marks a table of UTF-16 names, with the real count after it.
    // Otherwise the first word is the count and the names are Windows-1252. In both forms, extra
    // is the number of bytes to skip after each name.
    bool wide = count == 0xFFFF;
    if (wide) {
      count = u16_at(names_table, 2);
      extra = u16_at(names_table, 4);
      at = 6;
    } else {
      extra = u16_at(names_table, 2);
      at = 4;
    }
    for (uint64_t i = 0; i < count; ++i) {
      if (wide) {
        if (at + 2 > names_table.size()) break;
        uint64_t len = u16_at(names_table, at);
        names.push_back(utf16_text(names_table, at + 2, len));
        at += 2 + 2 * len + extra;
      } else {
        if (at + 1 > names_table.size()) break;
        uint64_t len = u8_at(names_table, at);
        names.push_back(cp1252_text(slice(names_table, at + 1, len)));
        at += 1 + len + extra;
      }
    }
  }
  std::vector<uint64_t> cps;
  if (starts.size() >= 4)
    for (uint64_t i = 0; i < (starts.size() - 4) / 8; ++i) cps.push_back(u32_at(starts, 4 * i));
  // Names and positions belong together by index, so whatever one table has beyond the other is
  // ignored.
  uint64_t k = std::min(names.size(), cps.size());
  std::vector<uint64_t> order(k);
  std::iota(order.begin(), order.end(), 0);
  // Handling bookmarks in text order lets the earliest one take the unnumbered id. The stable sort
  // keeps table order for bookmarks at the same position.
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return cps[a] < cps[b]; });
  std::set<std::string> used;
  std::map<uint64_t, std::string> heading_ids;
  // Paragraph ends of the main text, found in one pass.
  std::vector<uint64_t> marks;
  if (k > 0)
    for (uint64_t cp = 0; cp < text_length; ++cp) {
      auto at = char_at(r.pieces, r.word, cp);
      // An unreadable position also counts as a paragraph end, and the scan stops there.
      if (!at || at->ch == 7 || at->ch == 12 || at->ch == 13) marks.push_back(cp);
      if (!at) break;
    }
  for (uint64_t i : order) {
    std::string name = trimmed(names[i]);
    // _GoBack is Word's own bookmark for the last edit position, not one a user placed. For a
    // repeated name, the occurrence earliest in the text wins.
    if (name.empty() || name == "_GoBack" || r.bookmark_anchors.count(name)) continue;
    uint64_t cp = std::min(cps[i], text_length);
    // The paragraph ends at the first mark at or after cp and starts just past the mark before it.
    // With marks at 9 and 20, cp 12 gives 10 to 20, while cp 9 still belongs to the paragraph from
    // 0 to 9.
    auto next = std::lower_bound(marks.begin(), marks.end(), cp);
    uint64_t e = next == marks.end() ? text_length : *next;
    uint64_t p = next == marks.begin() ? 0 : *(next - 1) + 1;
    std::optional<uint8_t> heading;
    if (auto mark = char_at(r.pieces, r.word, e)) {
      ParaProps props = pap_at(r.word, r.papx_bte, r.data, mark->fc, r.word6);
      heading = style_heading_level(r.styles, props.istd);
    }
    if (heading) {
      // Several bookmarks in one heading share a single id, found by the heading's start position.
      if (auto it = heading_ids.find(p); it != heading_ids.end()) {
        r.bookmark_anchors[name] = it->second;
        r.bookmark_starts.emplace_back(cp, it->second);
        continue;
      }
    }
    std::string base_id = heading ? collapse_space(trimmed(plain_text(r, p, e))) : docx::anchor_slug(name);
    std::string id = base_id;
    // Clashing ids get a number: "Intro", then "Intro-1", then "Intro-2".
    for (uint64_t n = 1; used.count(id); ++n) id = fmt::format("{}-{}", base_id, n);
    used.insert(id);
    if (heading) heading_ids[p] = id;
    r.bookmark_anchors[name] = id;
    r.bookmark_starts.emplace_back(cp, id);
  }
}

}  // namespace vellith::doc
