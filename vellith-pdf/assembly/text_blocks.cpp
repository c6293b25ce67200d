#include "vellith-pdf/assembly/text_blocks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "vellith/env.h"

namespace vellith::pdf::assembly {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

size_t word_count(std::string_view s) {
  size_t n = 0;
  bool in = false;
  for (char c : s) {
    bool sp = c == ' ' || c == '\t';
    if (!sp && !in) ++n;
    in = !sp;
  }
  return n;
}

// Letters of the text in capitals only (at least four ASCII letters, no small
// ones).
bool all_capitals(std::string_view s) {
  size_t upper = 0;
  for (char c : s) {
    if (is_lower(c)) return false;
    if (is_upper(c)) ++upper;
  }
  return upper >= 4;
}

std::string_view rest_after(std::string_view text, size_t n) {
  std::string_view r = text.substr(n);
  while (!r.empty() && (r.front() == ' ' || r.front() == '.')) r.remove_prefix(1);
  return r;
}

// A rest that reads like a heading title: starts with a capital (or a non-ASCII
// letter or an opening quote), has a few words and does not end like a sentence
// or a clause.
bool heading_like_rest(std::string_view rest) {
  if (rest.empty() || rest.size() > 110) return false;
  unsigned char c0 = static_cast<unsigned char>(rest.front());
  if (!(is_upper(rest.front()) || c0 >= 0x80 || rest.front() == '"')) return false;
  if (word_count(rest) > 14) return false;
  char last = rest.back();
  return last != '.' && last != ',' && last != ';' && last != '-';
}

bool starts_with_mark(std::string_view t) {
  for (std::string_view m : {"\xE2\x88\x97", "*", "\xE2\x80\xA0", "\xE2\x80\xA1", "\xC2\xA7", "\xC2\xB6"})
    if (t.starts_with(m) && t.size() > m.size() && t[m.size()] == ' ') return true;
  return false;
}

bool starts_with_bullet(std::string_view t) {
  for (std::string_view m :
       {"\xE2\x80\xA2", "\xE2\x80\x93", "\xE2\x97\xA6", "\xE2\x96\xAA", "\xC2\xB7", "-", "\xE2\x88\x92"})
    if (t.starts_with(m) && t.size() > m.size() && t[m.size()] == ' ') return true;
  return false;
}

// "[12] " as a reference list entry starts.
bool starts_with_reference_number(std::string_view t) {
  if (t.size() < 4 || t[0] != '[') return false;
  size_t i = 1;
  while (i < t.size() && is_digit(t[i])) ++i;
  return i > 1 && i <= 4 && i + 1 < t.size() && t[i] == ']' && t[i + 1] == ' ';
}

bool ends_sentence(std::string_view t) {
  if (t.empty()) return false;
  char c = t.back();
  return c == '.' || c == '!' || c == '?' || c == ':';
}

// "A Research Methods": an appendix letter before a short title in title case.
bool letter_heading(std::string_view t) {
  if (t.size() < 4 || !is_upper(t[0]) || t[1] != ' ' || word_count(t) > 7) return false;
  std::string_view rest = t.substr(2);
  if (!heading_like_rest(rest)) return false;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(' ', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view w = rest.substr(start, end - start);
    if (w.size() >= 4 && !is_upper(w[0])) return false;
    start = end + 1;
  }
  return true;
}

float median(std::vector<float> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Open {
  TextBlock block;
  float line_left = 0, line_right = 0, line_height = 0;
  std::string last_line;
};

}  // namespace

std::string_view heading_number(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t s = i;
    while (i < t.size() && is_digit(t[i]) && i - s < 3) ++i;
    return i - s;
  };
  if (t.empty()) return {};
  if (is_digit(t[0])) {
    size_t d = digits();
    if (d == 0 || d > 2) return {};
  } else if (is_upper(t[0])) {
    i = 1;
  } else {
    return {};
  }
  size_t end = i;
  for (int parts = 1; parts < 5 && i + 1 < t.size() && t[i] == '.' && is_digit(t[i + 1]); ++parts) {
    ++i;
    if (digits() > 2) return {};
    end = i;
  }
  size_t after = end < t.size() && t[end] == '.' ? end + 1 : end;
  if (after >= t.size() || t[after] != ' ') return {};
  // A single capital counts only with a number after it or before a heading in
  // capitals.
  if (!is_digit(t[0]) && end == 1 && !all_capitals(rest_after(t, after))) return {};
  return t.substr(0, end);
}

bool starts_like_caption(std::string_view t) {
  for (std::string_view w : {"Figure ", "Fig. ", "Table ", "Listing ", "Algorithm ", "FIGURE ", "TABLE "}) {
    if (!t.starts_with(w)) continue;
    size_t i = w.size();
    size_t s = i;
    while (i < t.size() && (is_digit(t[i]) || (t[i] == '.' && i > s && i + 1 < t.size() && is_digit(t[i + 1])))) ++i;
    if (i == s) return false;
    if (i == t.size() || t[i] == ':' || t[i] == '.') return true;
    if (t[i] != ' ') return false;
    // "Fig. 1 The grid" is a caption in the styles that set no colon; "Table 1 lists the speeds"
    // is prose that names the float.
    while (i < t.size() && t[i] == ' ') ++i;
    return i == t.size() || !(t[i] >= 'a' && t[i] <= 'z');
  }
  return false;
}

void join_line(std::string& text, std::string_view next) {
  if (text.empty()) {
    text = next;
    return;
  }
  // A word broken at the line end by a hyphen continues on the next line.
  if (text.ends_with("-") && !next.empty() && is_lower(next[0]) && text.size() > 1 &&
      std::isalpha(static_cast<unsigned char>(text[text.size() - 2]))) {
    text.pop_back();
    text += next;
    return;
  }
  text += ' ';
  text += next;
}

std::vector<TextBlock> text_layer_blocks(std::span<const TextCell> lines, float page_width, float page_height,
                                         bool first_page) {
  std::vector<float> heights, all;
  for (const auto& c : lines) {
    float h = c.bottom - c.top;
    if (!(h > 0)) continue;
    all.push_back(h);
    if (c.text.size() >= 30) heights.push_back(h);
  }
  const float body = heights.size() >= 3 ? median(heights) : median(all);
  const float H = page_height > 0 ? page_height : 1;

  std::vector<TextBlock> out;
  // Held by pointer: GCC 12 takes an optional of this struct for maybe-uninitialized at its end.
  std::unique_ptr<Open> open;
  auto close = [&] {
    if (open) out.push_back(std::move(open->block));
    open.reset();
  };
  for (const auto& c : lines) {
    std::string_view t = vellith::trim_unicode_space(c.text);
    if (t.empty()) continue;
    const float h = std::max(c.bottom - c.top, 0.1f);
    const bool small = body > 0 && h < 0.85f * body;

    // A line set tight under an unfinished line continues that text whatever it
    // starts with (a reference entry whose second line begins "11 Package
    // ...").
    const bool tight = open && c.top - open->block.bottom < 0.5f * h && !ends_sentence(open->last_line) &&
                       std::min(c.right, open->block.right) > std::max(c.left, open->block.left);
    const bool heading_size = !small && h >= 0.95f * body && !tight;

    // What this line starts, if anything.
    std::string start;
    if (c.bottom < 0.08f * H && h <= 1.25f * body && t.size() < 120) {
      start = "page_header";
    } else if (c.top > 0.92f * H && t.size() < 80) {
      start = "page_footer";
    } else if (first_page && body > 0 && h >= 1.8f * body && c.top < 0.3f * H) {
      start = "title";
    } else if (heading_size && !heading_number(t).empty() &&
               heading_like_rest(rest_after(t, heading_number(t).size()))) {
      start = "section_header";
    } else if (heading_size && letter_heading(t)) {
      start = "section_header";
    } else if (heading_size && all_capitals(t) && word_count(t) <= 6 && t.size() <= 60) {
      start = "section_header";
    } else if (starts_like_caption(t)) {
      start = "caption";
    } else if (starts_with_bullet(t) || starts_with_reference_number(t)) {
      start = "list_item";
    } else if (c.top > 0.5f * H &&
               (starts_with_mark(t) || (small && word_count(t) >= 3 && !(open && open->block.label == "footnote")))) {
      start = "footnote";
    }

    if (open && start.empty()) {
      Open& o = *open;
      TextBlock& b = o.block;
      const float gap = c.top - b.bottom;
      const float lh = std::max(h, o.line_height);
      const bool overlap = std::min(c.right, b.right) > std::max(c.left, b.left);
      const bool similar = std::fabs(h - o.line_height) <= 0.3f * lh && (small == (o.line_height < 0.85f * body));
      const bool close_below = gap >= -0.3f * lh && gap < 0.8f * lh;
      const bool takes_lines =
          b.label != "section_header" && b.label != "title" && b.label != "page_header" && b.label != "page_footer";
      bool joins = takes_lines && overlap && similar && close_below;
      if (joins && b.label != "list_item" && b.label != "title") {
        // A first-line indent, or a short line that ended a sentence, opens a
        // new paragraph.
        const bool indent =
            c.left > o.line_left + 0.5f * body && c.left < o.line_left + 4 * body && o.line_right >= b.right - 2 * body;
        const bool ended = o.line_right < b.right - 4 * body && ends_sentence(o.last_line);
        if (indent || ended) joins = false;
      }
      if (b.label == "list_item" && c.left < b.left - 1) joins = false;
      if (joins) {
        join_line(b.text, t);
        b.left = std::min(b.left, c.left), b.right = std::max(b.right, c.right);
        b.top = std::min(b.top, c.top), b.bottom = std::max(b.bottom, c.bottom);
        o.line_left = c.left, o.line_right = c.right, o.line_height = h;
        o.last_line = t;
        continue;
      }
    }
    // A title, or a section header in capitals, that runs onto a second line.
    const bool wraps =
        open &&
        ((!start.empty() && start == open->block.label && start == "title" && c.top - open->block.bottom < 1.0f * h) ||
         (!start.empty() && start == open->block.label && start == "section_header" && heading_number(t).empty() &&
          all_capitals(open->block.text) && c.left > open->block.left - 1 && c.left < open->block.left + 3 * h &&
          c.top - open->block.bottom < 0.5f * h && std::fabs(h - open->line_height) < 0.1f * h) ||
         (start.empty() && open->block.label == "section_header" && !heading_number(open->block.text).empty() &&
          word_count(t) <= 5 && !ends_sentence(t) && t.back() != ',' && c.right - c.left < 0.25f * page_width &&
          c.top - open->block.bottom < 0.6f * h && std::fabs(h - open->line_height) < 0.1f * h));
    if (wraps) {
      join_line(open->block.text, t);
      open->block.right = std::max(open->block.right, c.right),
      open->block.bottom = std::max(open->block.bottom, c.bottom);
      open->block.left = std::min(open->block.left, c.left);
      continue;
    }
    close();
    open = std::make_unique<Open>(
        Open{TextBlock{start.empty() ? (small && c.top > 0.5f * H && word_count(t) >= 3 ? "footnote" : "text") : start,
                       std::string(t), c.left, c.top, c.right, c.bottom},
             c.left, c.right, h, std::string(t)});
  }
  close();
  return out;
}

namespace {

float median_height(std::span<const TextCell> lines) {
  std::vector<float> h;
  for (const auto& c : lines)
    if (c.bottom - c.top > 0) h.push_back(c.bottom - c.top);
  if (h.empty()) return 10;
  std::nth_element(h.begin(), h.begin() + long(h.size() / 2), h.end());
  return h[h.size() / 2];
}

// "(7)", "(12a)", "(A.3)": a parenthesised label with a digit, at most eight characters inside.
bool is_equation_number(std::string_view t) {
  t = base::trim_unicode_space(t);
  if (t.size() < 3 || t.size() > 10 || t.front() != '(' || t.back() != ')') return false;
  bool digit = false;
  for (char c : t.substr(1, t.size() - 2)) {
    if (is_digit(c))
      digit = true;
    else if (!std::isalpha(static_cast<unsigned char>(c)) && c != '.')
      return false;
  }
  return digit;
}

// "Table 3", "Table 3:", "Table 3." and "TABLE III." start a table's caption; "Table 3 shows" is prose.
bool is_table_label(std::string_view t) {
  for (std::string_view w : {"Table ", "TABLE "}) {
    if (!t.starts_with(w)) continue;
    size_t i = w.size(), s = i;
    while (i < t.size() &&
           (std::isalnum(static_cast<unsigned char>(t[i])) || (t[i] == '.' && i + 1 < t.size() && is_digit(t[i + 1]))))
      ++i;
    if (i == s || i - s > 8) return false;
    return i == t.size() || t[i] == ':' || t[i] == '.';
  }
  return false;
}

TextBlock merged(std::span<const TextBlock> parts, std::string label) {
  TextBlock m;
  m.label = std::move(label);
  m.left = parts[0].left, m.top = parts[0].top, m.right = parts[0].right, m.bottom = parts[0].bottom;
  for (const auto& p : parts) {
    m.left = std::fmin(m.left, p.left), m.top = std::fmin(m.top, p.top);
    m.right = std::fmax(m.right, p.right), m.bottom = std::fmax(m.bottom, p.bottom);
    std::string_view t = base::trim_unicode_space(p.text);
    if (t.empty()) continue;
    if (!m.text.empty()) m.text += ' ';
    m.text += t;
  }
  return m;
}

// The rows of a table that runs from `from` in direction `step` (1 down, -1 up): consecutive text
// pieces grouped by their top; it ends at a prose line, a large gap or another kind of block.
// Returns the number of blocks taken, 0 when fewer than two rows have two pieces.
size_t table_run(std::span<const TextBlock> blocks, size_t from, int step, float lh, float page_width) {
  size_t taken = 0, wide_rows = 0;
  float last_top = 0, last_bottom = 0;
  bool first = true;
  for (long i = long(from); i >= 0 && i < long(blocks.size());) {
    const TextBlock& head = blocks[size_t(i)];
    if (head.label != "text") break;
    size_t count = 0;
    float top = head.top, bottom = head.bottom;
    bool prose = false;
    long j = i;
    while (j >= 0 && j < long(blocks.size()) && blocks[size_t(j)].label == "text" &&
           std::fabs(blocks[size_t(j)].top - head.top) < 0.5f * lh) {
      const TextBlock& b = blocks[size_t(j)];
      top = std::fmin(top, b.top), bottom = std::fmax(bottom, b.bottom);
      // A piece of running text (a line beside its line number, say) ends the table.
      if (word_count(b.text) > 12 || (b.right - b.left) > 0.6f * page_width) prose = true;
      ++count;
      j += step;
    }
    const float gap = first ? 0 : (step > 0 ? top - last_bottom : last_top - bottom);
    if (prose || gap > 3.5f * lh) break;
    if (count >= 2) ++wide_rows;
    taken += count;
    last_top = top, last_bottom = bottom, first = false;
    i = j;
  }
  return wide_rows >= 2 ? taken : 0;
}

}  // namespace

void find_text_layer_floats(std::vector<TextBlock>& blocks, std::span<const TextCell> lines, float page_width) {
  if (blocks.empty()) return;
  const float lh = median_height(lines);
  // Tables first: their column-number rows ("(1)  (2)  (3)") must not read as equation numbers.
  std::vector<TextBlock> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TextBlock& c = blocks[i];
    if (c.label != "caption" || !is_table_label(c.text)) {
      out.push_back(c);
      continue;
    }
    size_t down = table_run(blocks, i + 1, 1, lh, page_width);
    size_t up = down || out.empty() ? 0 : std::min(out.size(), table_run(out, out.size() - 1, -1, lh, page_width));
    if (!down && !up) {
      out.push_back(c);
      continue;
    }
    std::vector<TextBlock> rows;
    if (down) {
      rows.assign(blocks.begin() + long(i + 1), blocks.begin() + long(i + 1 + down));
      i += down;
    } else {
      rows.assign(out.end() - long(up), out.end());
      out.resize(out.size() - up);
    }
    TextBlock t = merged(rows, "table");
    t.caption = c.text;
    t.caption_box[0] = c.left, t.caption_box[1] = c.top, t.caption_box[2] = c.right, t.caption_box[3] = c.bottom;
    out.push_back(std::move(t));
  }
  blocks = std::move(out);

  float margin = 0;
  bool any = false;
  for (const auto& b : blocks)
    if (b.label == "text") margin = any ? std::fmin(margin, b.left) : b.left, any = true;
  out.clear();
  for (const auto& b : blocks) {
    if (b.label != "text" || !is_equation_number(b.text)) {
      out.push_back(b);
      continue;
    }
    // Walk back over the fragments of the display the number closes: indented, short, in its band.
    float top = b.top, bottom = b.bottom;
    size_t k = out.size();
    bool formula_text = false;
    while (k > 0) {
      const TextBlock& p = out[k - 1];
      if (p.label != "text" || !(p.left > margin + 2 * lh) || word_count(p.text) >= 8 || !(p.right <= b.left + 1))
        break;
      if (!(p.bottom > top - 0.5f * lh && p.top < bottom + 0.5f * lh)) break;
      if (!is_equation_number(p.text)) formula_text = true;
      top = std::fmin(top, p.top), bottom = std::fmax(bottom, p.bottom);
      --k;
    }
    if (!formula_text) {
      out.push_back(b);
      continue;
    }
    std::vector<TextBlock> parts(out.begin() + long(k), out.end());
    parts.push_back(b);
    out.resize(k);
    out.push_back(merged(parts, "formula"));
  }
  blocks = std::move(out);
}

}  // namespace vellith::pdf::assembly
