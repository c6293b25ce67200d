// The PowerPoint 97-2003 reader. Text reaches a slide from the outline (the slide list's text
// blocks) and from the slide's drawing (each shape's text box, or a shape's reference to an
// outline block); both are merged per slide. Bullets a paragraph leaves open come from its
// master's text styles. Groups of shapes laid out as a grid become tables. Every record walk
// is bounded by its level and by a nesting depth.
#include "vellith/backend/ppt/ppt.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/cfb/cfb.h"
#include "vellith/backend/list_numbers.h"
#include "vellith/backend/offcrypto/decrypt.h"

namespace vellith {

namespace ppt {

namespace {

constexpr uint64_t kMaxDepth = 16;

uint8_t u8_at(std::string_view b, uint64_t o) { return o < b.size() ? static_cast<uint8_t>(b[o]) : 0; }
uint16_t u16_at(std::string_view b, uint64_t o) {
  return o + 2 <= b.size() ? static_cast<uint16_t>(u8_at(b, o) | (u8_at(b, o + 1) << 8)) : 0;
}
uint32_t u32_at(std::string_view b, uint64_t o) {
  return o + 4 <= b.size() ? (uint32_t{u16_at(b, o)} | (uint32_t{u16_at(b, o + 2)} << 16)) : 0;
}
int32_t i32_at(std::string_view b, uint64_t o) { return static_cast<int32_t>(u32_at(b, o)); }

struct Record {
  uint16_t head = 0;  // recVer and recInstance together
  uint16_t type = 0;
  std::string_view body;
  uint16_t ver() const { return head & 0xF; }
  uint16_t instance() const { return head >> 4; }
};

std::string_view slice(std::string_view b, uint64_t at, uint64_t len) { return b.substr(at, len); }

// The records of one level; a record that does not fit ends the level. `Bytes` is a record's
// body or the document stream where it lies in the file (backend/cfb), where only a record that
// crosses from one run of sectors into the next is copied.
template <class Bytes>
std::vector<Record> records(const Bytes& b) {
  std::vector<Record> out;
  for (uint64_t at = 0; at + 8 <= b.size();) {
    uint64_t len = u32_at(b, at + 4);
    if (len > b.size() - (at + 8)) break;
    out.push_back(Record{u16_at(b, at), u16_at(b, at + 2), slice(b, at + 8, len)});
    at += 8 + len;
  }
  return out;
}

template <class Bytes>
std::optional<Record> record_at(const Bytes& b, uint64_t at) {
  if (at > b.size() || b.size() - at < 8) return std::nullopt;
  uint64_t len = u32_at(b, at + 4);
  if (len > b.size() - (at + 8)) return std::nullopt;
  return Record{u16_at(b, at), u16_at(b, at + 2), slice(b, at + 8, len)};
}

std::optional<std::string_view> find_record(std::string_view b, uint16_t type, uint64_t depth = 0) {
  if (depth > kMaxDepth) return std::nullopt;
  for (const Record& r : records(b)) {
    if (r.type == type) return r.body;
    if (r.ver() == 0xF)
      if (auto found = find_record(r.body, type, depth + 1)) return found;
  }
  return std::nullopt;
}

void append_utf16(std::string& out, std::string_view b) {
  for (uint64_t i = 0; i + 2 <= b.size(); i += 2) {
    char32_t c = u16_at(b, i);
    if (c == 0) continue;
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    base::utf8::append(out, c);
  }
}

uint64_t char_count(std::string_view s) { return base::utf8::count_code_points(s); }

// The paragraph exception after its masks: the bullet, and the position after its fields.
std::optional<uint64_t> skip_pf(std::string_view b, uint64_t at, uint32_t mask, Bullet* bullet) {
  *bullet = Bullet::unspecified;
  auto take = [&](uint64_t n) {
    if (at + n > b.size()) return false;
    at += n;
    return true;
  };
  if (mask & 0xF) {
    if (at + 2 > b.size()) return std::nullopt;
    if (mask & 1) *bullet = (u16_at(b, at) & 1) ? Bullet::yes : Bullet::no;
    at += 2;
  }
  struct Field {
    uint32_t bits;
    uint64_t size;
  };
  static constexpr Field kFields[] = {{1u << 7, 2},  {1u << 4, 2},  {1u << 6, 2},  {1u << 5, 4},
                                      {1u << 11, 2}, {1u << 12, 2}, {1u << 13, 2}, {1u << 14, 2},
                                      {1u << 8, 2},  {1u << 10, 2}, {1u << 15, 2}};
  for (const auto& f : kFields)
    if ((mask & f.bits) && !take(f.size)) return std::nullopt;
  if (mask & (1u << 20)) {
    if (at + 2 > b.size()) return std::nullopt;
    uint64_t count = u16_at(b, at);
    if (!take(2 + 4 * count)) return std::nullopt;
  }
  if ((mask & (1u << 16)) && !take(2)) return std::nullopt;
  if ((mask & (7u << 17)) && !take(2)) return std::nullopt;
  if ((mask & (1u << 21)) && !take(2)) return std::nullopt;
  return at;
}

std::optional<uint64_t> skip_cf(std::string_view b, uint64_t at) {
  if (at + 4 > b.size()) return std::nullopt;
  uint32_t mask = u32_at(b, at);
  at += 4;
  uint64_t n = 0;
  if (mask & 0xFFFF) n += 2;
  static constexpr std::pair<int, uint64_t> kFields[] = {{16, 2}, {21, 2}, {22, 2}, {23, 2}, {17, 2}, {18, 4},
                                                         {19, 2}, {20, 4}, {24, 2}, {25, 2}, {26, 4}};
  for (auto [bit, size] : kFields)
    if (mask & (1u << bit)) n += size;
  if (at + n > b.size()) return std::nullopt;
  return at + n;
}

}  // namespace

// ----- Edit chain

namespace {

template <class Stream>
std::optional<PersistDirectory> persist_directory(std::string_view cu, const Stream& doc) {
  if (cu.size() < 20) return std::nullopt;
  const uint64_t n = doc.size();
  uint64_t p = u32_at(cu, 16);
  PersistDirectory dir;
  for (uint64_t visit = 0; visit < n / 40 + 1; ++visit) {
    auto r = record_at(doc, p);
    if (!r) return std::nullopt;
    if (r->type != 0x0FF5 || r->body.size() <= 27) {
      if (visit == 0) return std::nullopt;
      break;
    }
    if (visit == 0 && r->body.size() > 31) dir.encryption = std::pair<uint32_t, uint64_t>{u32_at(doc, p + 36), p + 36};
    uint64_t d = u32_at(doc, p + 20);
    if (auto pd = record_at(doc, d); pd && pd->type == 0x1772 && pd->body.size() > 3) {
      std::string_view body = pd->body;
      for (uint64_t at = 0; at + 4 <= body.size();) {
        uint32_t header = u32_at(body, at);
        at += 4;
        uint32_t id = header & 0xFFFFF, count = header >> 20;
        for (uint32_t k = 0; k < count && at + 4 <= body.size(); ++k, at += 4) {
          uint32_t off = u32_at(body, at);
          dir.entries.emplace_back(id + k, off);
          dir.offsets.try_emplace(id + k, off);
        }
      }
    }
    p = u32_at(doc, p + 16);
    if (p == 0) break;
  }
  return dir;
}

}  // namespace

std::optional<PersistDirectory> read_persist_directory(std::string_view cu, std::string_view doc) {
  return persist_directory(cu, doc);
}

std::optional<std::string_view> find_crypt_container(const PersistDirectory& dir, std::string_view doc) {
  if (!dir.encryption) return std::nullopt;
  auto it = dir.offsets.find(dir.encryption->first);
  if (it == dir.offsets.end()) return std::nullopt;
  auto r = record_at(doc, it->second);
  if (!r || r->type != 0x2F14) return std::nullopt;
  return r->body;
}

// ----- Text styles

std::vector<ParagraphRun> paragraph_runs(std::string_view b, uint64_t text_chars) {
  std::vector<ParagraphRun> out;
  uint64_t covered = 0, at = 0;
  while (covered <= text_chars && at + 10 <= b.size()) {
    ParagraphRun run;
    run.count = u32_at(b, at);
    run.level = static_cast<uint8_t>(std::min<uint32_t>(u16_at(b, at + 4), 255));
    uint32_t mask = u32_at(b, at + 6);
    auto next = skip_pf(b, at + 10, mask, &run.bullet);
    if (!next) break;
    at = *next;
    covered += run.count;
    out.push_back(run);
  }
  return out;
}

std::vector<AutoNumber> style9_autonumbers(std::string_view b) {
  std::vector<AutoNumber> out;
  for (uint64_t at = 0; at + 4 <= b.size();) {
    uint32_t mask = u32_at(b, at);
    at += 4;
    AutoNumber a;
    if (mask & (1u << 23)) at += 2;
    if (mask & (1u << 24)) at += 2;
    if (mask & (1u << 25)) {
      if (at + 4 > b.size()) break;
      a.numbered = true;
      a.scheme = u16_at(b, at);
      uint16_t start = u16_at(b, at + 2);
      a.start = start == 0 || start >= 0x8000 ? 1 : start;
      at += 4;
    }
    if (mask & ~((1u << 23) | (1u << 24) | (1u << 25))) break;
    if (at + 8 > b.size() || u32_at(b, at) != 0 || u32_at(b, at + 4) != 0) break;
    at += 8;
    out.push_back(a);
  }
  return out;
}

MasterStyles master_styles(std::string_view body) {
  MasterStyles out;
  for (const Record& r : records(body)) {
    if (r.type != 4003 || r.body.size() < 2) continue;
    std::array<Bullet, 5> slots{};
    slots.fill(Bullet::unspecified);
    std::string_view b = r.body;
    uint64_t levels = std::min<uint64_t>(u16_at(b, 0), 5), at = 2;
    for (uint64_t i = 0; i < levels; ++i) {
      uint64_t slot = i;
      if (r.instance() >= 5) {
        if (at + 2 > b.size()) break;
        slot = u16_at(b, at);
        at += 2;
      }
      if (at + 4 > b.size()) break;
      uint32_t mask = u32_at(b, at);
      Bullet bullet = Bullet::unspecified;
      auto pf = skip_pf(b, at + 4, mask, &bullet);
      if (!pf) break;
      if (slot < 5) slots[slot] = bullet;
      auto cf = skip_cf(b, *pf);
      if (!cf) break;
      at = *cf;
    }
    out[r.instance()] = slots;
  }
  return out;
}

bool master_bullet(const MasterStyles& styles, int32_t type, uint8_t level) {
  uint8_t l = std::min<uint8_t>(level, 4);
  if (type >= 5 && type <= 8) {
    if (auto it = styles.find(static_cast<uint32_t>(type)); it != styles.end() && it->second[l] != Bullet::unspecified)
      return it->second[l] == Bullet::yes;
    return master_bullet(styles, type == 6 ? 0 : 1, level);
  }
  if (type < 0) return false;
  auto it = styles.find(static_cast<uint32_t>(type));
  if (it == styles.end()) return false;
  for (int k = l; k >= 0; --k)
    if (it->second[static_cast<size_t>(k)] != Bullet::unspecified)
      return it->second[static_cast<size_t>(k)] == Bullet::yes;
  return false;
}

// The markers of the PPTX reader: the letter and Roman schemes with their punctuation, every
// other scheme (the Arabic ones among them) the number and a full stop.
std::string autonumber_marker(uint16_t scheme, uint64_t number) {
  struct Row {
    uint16_t scheme;
    const char* format;
    const char* prefix;
    const char* suffix;
  };
  static constexpr Row kRows[] = {
      {0, "lowerLetter", "", "."},  {1, "upperLetter", "", "."},  {4, "lowerRoman", "(", ")"},
      {5, "lowerRoman", "", ")"},   {6, "lowerRoman", "", "."},   {7, "upperRoman", "", "."},
      {8, "lowerLetter", "(", ")"}, {9, "lowerLetter", "", ")"},  {10, "upperLetter", "(", ")"},
      {11, "upperLetter", "", ")"}, {14, "upperRoman", "(", ")"}, {15, "upperRoman", "", ")"}};
  auto n = static_cast<int64_t>(std::min<uint64_t>(number, uint64_t{INT64_MAX}));
  for (const Row& r : kRows)
    if (r.scheme == scheme) return std::string(r.prefix) + format_list_number(n, r.format) + r.suffix;
  return std::to_string(number) + ".";
}

namespace {

// ----- Slide drawings

struct Anchor {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct ShapeText {
  std::optional<Anchor> anchor;
  std::string text;
  std::vector<ParagraphRun> runs;
  std::optional<uint32_t> outline_ref;
  int32_t text_type = 0;
  bool title = false;
};

struct TableItem {
  TableRecord table;
};

using SlideItem = std::variant<ShapeText, TableItem>;

struct Entry {
  std::optional<Anchor> anchor;
  std::vector<SlideItem> items;
};

std::optional<Anchor> shape_anchor(std::string_view body) {
  for (const Record& r : records(body)) {
    if (r.type == 0xF00F && r.body.size() >= 16)
      return Anchor{i32_at(r.body, 0), i32_at(r.body, 4), i32_at(r.body, 8), i32_at(r.body, 12)};
    if (r.type == 0xF010 && r.body.size() >= 8) {
      if (r.body.size() >= 16)
        return Anchor{i32_at(r.body, 4), i32_at(r.body, 0), i32_at(r.body, 8), i32_at(r.body, 12)};
      auto s = [&](uint64_t o) { return static_cast<int32_t>(static_cast<int16_t>(u16_at(r.body, o))); };
      return Anchor{s(2), s(0), s(4), s(6)};
    }
  }
  return std::nullopt;
}

ShapeText shape_text(std::string_view body) {
  ShapeText s;
  s.anchor = shape_anchor(body);
  std::vector<AutoNumber> numbers;
  for (const Record& r : records(body)) {
    if (r.type == 0xF011) {
      if (auto blob = find_record(r.body, 5003))
        for (const Record& c : records(*blob))
          if (c.type == 4012) numbers = style9_autonumbers(c.body);
    }
    if (r.type != 0xF00D) continue;
    for (const Record& c : records(r.body)) {
      if (c.type == 3998 && c.body.size() >= 4) s.outline_ref = u32_at(c.body, 0);
      if (c.type == 3999) {
        s.text_type = c.body.size() >= 4 ? i32_at(c.body, 0) : -1;
        s.title = s.text_type == 0 || s.text_type == 6;
      }
      if (c.type == 4000) append_utf16(s.text, c.body);
      if (c.type == 4008) decode_windows_1252(c.body, s.text);
      if (c.type == 4001) {
        auto runs = paragraph_runs(c.body, char_count(s.text));
        s.runs.insert(s.runs.end(), runs.begin(), runs.end());
      }
    }
  }
  for (size_t i = 0; i < numbers.size() && i < s.runs.size(); ++i) s.runs[i].autonumber = numbers[i];
  return s;
}

bool has_child(std::string_view body, uint16_t type) {
  for (const Record& r : records(body))
    if (r.type == type) return true;
  return false;
}

std::vector<SlideItem> reading_order(std::vector<Entry> entries) {
  struct Key {
    int64_t top, left;
    size_t pos;
  };
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  std::vector<Key> keys;
  for (size_t i = 0; i < entries.size(); ++i)
    keys.push_back(entries[i].anchor ? Key{entries[i].anchor->top, entries[i].anchor->left, i} : Key{kNone, kNone, i});
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return a.top != b.top ? a.top < b.top : a.pos < b.pos; });
  std::vector<std::vector<Key>> rows;
  for (size_t i = 0; i < keys.size(); ++i) {
    bool fresh = i == 0;
    if (!fresh) {
      // The tops ascend, so the difference fits unsigned; difference × 10 > 288 is a
      // difference above 28. An entry without anchor after anchored ones starts a row.
      uint64_t diff = static_cast<uint64_t>(keys[i].top) - static_cast<uint64_t>(keys[i - 1].top);
      fresh = diff > 28;
    }
    if (fresh) rows.emplace_back();
    rows.back().push_back(keys[i]);
  }
  std::vector<SlideItem> out;
  for (auto& row : rows) {
    std::sort(row.begin(), row.end(),
              [](const Key& a, const Key& b) { return a.left != b.left ? a.left < b.left : a.pos < b.pos; });
    for (const Key& k : row)
      for (auto& item : entries[k.pos].items) out.push_back(std::move(item));
  }
  return out;
}

std::string cell_text(std::string_view text) {
  std::string t(text);
  std::replace(t.begin(), t.end(), '\r', '\n');
  return std::string(base::trim_unicode_space(t));
}

std::optional<TableItem> detect_table(const std::vector<std::pair<Anchor, std::string>>& cands) {
  int64_t sum = 0;
  for (const auto& [a, t] : cands) sum += std::abs(static_cast<int64_t>(a.right) - a.left);
  int64_t w = sum / static_cast<int64_t>(cands.size());
  int64_t tol = w / 8 >= 3 ? w / 8 : 2;
  auto lines = [&](auto edge) {
    std::vector<int64_t> v;
    for (const auto& c : cands) v.push_back(edge(c.first));
    std::sort(v.begin(), v.end());
    std::vector<int64_t> out;
    for (int64_t x : v)
      if (out.empty() || x - out.back() > tol) out.push_back(x);
    return out;
  };
  auto cols = lines([](const Anchor& a) { return int64_t{a.left}; });
  auto rows = lines([](const Anchor& a) { return int64_t{a.top}; });
  if (cols.size() < 2 || rows.size() < 2) return std::nullopt;
  if (cands.size() * 10 < rows.size() * cols.size() * 6) return std::nullopt;
  auto index = [&](const std::vector<int64_t>& ls, int64_t v) -> size_t {
    for (size_t i = 0; i < ls.size(); ++i)
      if (std::abs(ls[i] - v) <= tol) return i;
    size_t below = static_cast<size_t>(std::lower_bound(ls.begin(), ls.end(), v) - ls.begin());
    return below == 0 ? 0 : below - 1;
  };
  auto extra = [&](const std::vector<int64_t>& ls, size_t from, int64_t limit) {
    size_t n = 0;
    for (size_t i = from + 1; i < ls.size() && ls[i] < limit; ++i) ++n;
    return n;
  };
  TableItem t;
  t.table.rows.assign(rows.size(), std::vector<std::string>(cols.size()));
  std::vector<std::vector<uint8_t>> filled(rows.size(), std::vector<uint8_t>(cols.size(), 0));
  std::vector<std::vector<uint8_t>> left(rows.size(), std::vector<uint8_t>(cols.size(), 0));
  std::vector<std::vector<uint8_t>> up(rows.size(), std::vector<uint8_t>(cols.size(), 0));
  bool any = false;
  for (const auto& [a, text] : cands) {
    size_t c = index(cols, a.left), r = index(rows, a.top);
    size_t ec = extra(cols, c, int64_t{a.right} - tol), er = extra(rows, r, int64_t{a.bottom} - tol);
    std::string ct = cell_text(text);
    for (size_t y = r; y <= r + er && y < rows.size(); ++y)
      for (size_t x = c; x <= c + ec && x < cols.size(); ++x) {
        if (filled[y][x]) continue;
        filled[y][x] = 1;
        t.table.rows[y][x] = ct;
        if (x > c) left[y][x] = any = true;
        if (y > r) up[y][x] = any = true;
      }
  }
  if (any) {
    SpanRecord s;
    s.row_flags.assign(rows.size(), 0);
    s.row_flags[0] = 1;  // the first row is the header
    s.continues_left = std::move(left);
    s.continues_up = std::move(up);
    t.table.spans = std::move(s);
  }
  return t;
}

std::vector<SlideItem> group_items(std::string_view body, uint64_t depth);

void walk_group_children(std::string_view body, uint64_t depth, std::vector<Entry>& entries,
                         std::vector<std::pair<Anchor, std::string>>* candidates) {
  for (const Record& r : records(body)) {
    if (r.type == 0xF003) {
      Entry e;
      e.items = group_items(r.body, depth + 1);
      for (const Record& c : records(r.body))
        if (c.type == 0xF004 && has_child(c.body, 0xF009)) {
          e.anchor = shape_anchor(c.body);
          break;
        }
      entries.push_back(std::move(e));
    } else if (r.type == 0xF004) {
      if (has_child(r.body, 0xF009)) continue;
      ShapeText s = shape_text(r.body);
      if (candidates && s.anchor && std::abs(int64_t{s.anchor->left} - s.anchor->right) > 1 &&
          std::abs(int64_t{s.anchor->top} - s.anchor->bottom) > 1)
        candidates->emplace_back(*s.anchor, s.text);
      Entry e;
      e.anchor = s.anchor;
      e.items.emplace_back(std::move(s));
      entries.push_back(std::move(e));
    }
  }
}

std::vector<SlideItem> group_items(std::string_view body, uint64_t depth) {
  if (depth > kMaxDepth) return {};
  std::vector<Entry> entries;
  std::vector<std::pair<Anchor, std::string>> candidates;
  walk_group_children(body, depth, entries, &candidates);
  if (candidates.size() >= 4)
    if (auto t = detect_table(candidates)) return {SlideItem{std::move(*t)}};
  return reading_order(std::move(entries));
}

std::vector<SlideItem> slide_items(std::string_view slide) {
  auto dg = find_record(slide, 0xF002);
  if (!dg) return {};
  std::vector<Entry> entries;
  for (const Record& r : records(*dg))
    if (r.type == 0xF003) walk_group_children(r.body, 0, entries, nullptr);
  return reading_order(std::move(entries));
}

// ----- Assembly

struct TextBlock {
  int32_t text_type = -1;
  bool title = false;
  std::string text;
  std::vector<ParagraphRun> runs;
  bool used = false;
};

struct ListEntry {
  uint64_t items = 0, number = 0;
  uint8_t level = 0;
  uint8_t numbered = 2;  // 0 no, 1 yes, 2 unset
};

void emit(const std::string& text, const std::vector<ParagraphRun>& runs, int32_t text_type, bool title,
          const MasterStyles& styles, const std::vector<ParagraphRun>* shape_runs, std::vector<DocNode>& out) {
  std::vector<ListEntry> stack;
  size_t r = 0;
  const uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  uint64_t left = runs.empty() ? kUnlimited : runs[0].count;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    AutoNumber an;
    Bullet bullet = Bullet::unspecified;
    uint8_t level = 0;
    if (r < runs.size()) {
      an = runs[r].autonumber;
      bullet = runs[r].bullet;
      level = runs[r].level;
    }
    if (shape_runs && r < shape_runs->size() && (*shape_runs)[r].autonumber.numbered) an = (*shape_runs)[r].autonumber;
    uint64_t c = char_count(piece);
    if (left != kUnlimited && c + 1 >= left) {
      ++r;
      left = r < runs.size() ? runs[r].count : kUnlimited;
    } else if (left != kUnlimited) {
      left -= c + 1;
    }
    start = end + 1;
    if (!base::has_non_space(piece)) {
      if (end == text.size()) break;
      continue;
    }
    if (title) {
      out.emplace_back(node::Heading{piece, 1});
      stack.clear();
    } else {
      if (bullet == Bullet::unspecified) bullet = master_bullet(styles, text_type, level) ? Bullet::yes : Bullet::no;
      if (an.numbered || bullet == Bullet::yes) {
        node::ListItem item;
        item.text = piece;
        size_t used = 0;
        if (stack.empty()) {
          stack.push_back(ListEntry{0, 0, level, 2});
          item.starts_new_list = true;
        } else {
          while (stack.size() > 1 && stack.back().level > level) stack.pop_back();
          if (stack.back().level < level) stack.push_back(ListEntry{0, 0, level, 2});
        }
        used = stack.size() - 1;
        ListEntry& e = stack.back();
        if (an.numbered && e.number == 0) e.number = an.start == 0 ? 0 : an.start - 1;
        if (an.numbered) ++e.number;
        ++e.items;
        if (e.numbered == 2) e.numbered = an.numbered ? 1 : 0;
        if (an.numbered) {
          item.enumerated = true;
          item.number = e.number;
          item.marker = autonumber_marker(an.scheme, e.number);
        } else {
          item.enumerated = e.numbered == 1;
          item.number = item.enumerated ? e.items : 0;
        }
        item.level = static_cast<uint8_t>(std::min<size_t>(used, 255));
        out.emplace_back(std::move(item));
      } else {
        out.emplace_back(node::Paragraph{piece});
        stack.clear();
      }
    }
    if (end == text.size()) break;
  }
}

}  // namespace

}  // namespace ppt

namespace {

ConvertError fail(std::string text) { return ConvertError::parse(std::move(text)); }

}  // namespace

ReaderOutcome ppt_convert(const ConvertSource& source) {
  using namespace ppt;
  std::string_view bytes = source.data();
  auto cfb = open_cfb(bytes);
  if (!cfb) return std::unexpected(fail(cfb_open_error("ppt", bytes)));
  auto id = find_cfb_stream(*cfb, "PowerPoint Document");
  if (!id) return std::unexpected(fail(cfb_missing_stream("ppt", "PowerPoint Document")));
  // Read where it lies: LibreOffice, for one, writes the stream in more than one run of sectors.
  CfbStreamHold doc_stream;
  if (!hold_cfb_stream(*cfb, *id, doc_stream))
    return std::unexpected(fail(cfb_unreadable_stream("ppt", "PowerPoint Document")));
  const CfbStreamView& doc = doc_stream.view;
  std::string current_user = read_named_cfb_stream(*cfb, "Current User").value_or("");
  auto dir = persist_directory(current_user, doc);
  bool encrypted = dir ? (dir->encryption && dir->encryption->first != 0)
                       : (find_cfb_stream(*cfb, "EncryptedSummary") && read_named_cfb_stream(*cfb, "EncryptedSummary"));
  if (encrypted)
    return std::unexpected(offcrypto::encrypted_document_error(
        "ppt", offcrypto::EncryptionError{offcrypto::EncryptionError::Kind::NeedPassword, {}}));

  auto top = records(doc);
  // Outline text.
  std::vector<std::vector<TextBlock>> outline;
  for (const Record& d : top) {
    if (d.type != 1000) continue;
    for (const Record& list : records(d.body)) {
      if (list.type != 4080 || list.head > 15) continue;
      for (const Record& a : records(list.body)) {
        if (a.type == 1011) {
          outline.emplace_back();
          continue;
        }
        if (outline.empty()) continue;
        auto& blocks = outline.back();
        if (a.type == 3999) {
          TextBlock b;
          b.text_type = a.body.size() >= 4 ? i32_at(a.body, 0) : -1;
          b.title = b.text_type == 0 || b.text_type == 6;
          blocks.push_back(std::move(b));
          continue;
        }
        if (blocks.empty()) continue;
        if (a.type == 4000) append_utf16(blocks.back().text, a.body);
        if (a.type == 4008) decode_windows_1252(a.body, blocks.back().text);
        if (a.type == 4001) {
          auto runs = paragraph_runs(a.body, char_count(blocks.back().text));
          blocks.back().runs.insert(blocks.back().runs.end(), runs.begin(), runs.end());
        }
      }
    }
  }
  // Masters by slide id.
  std::map<uint32_t, MasterStyles> masters;
  if (dir) {
    std::vector<std::pair<uint32_t, uint32_t>> title_masters;
    for (const Record& d : top) {
      if (d.type != 1000) continue;
      for (const Record& list : records(d.body)) {
        if (list.type != 4080 || (list.head >> 4) != 1) continue;
        for (const Record& a : records(list.body)) {
          if (a.type != 1011 || a.body.size() < 16) continue;
          auto off = dir->offsets.find(u32_at(a.body, 0));
          if (off == dir->offsets.end()) continue;
          auto target = record_at(doc, off->second);
          if (!target) continue;
          uint32_t slide_id = u32_at(a.body, 12);
          if (target->type == 1016) masters[slide_id] = master_styles(target->body);
          if (target->type == 1006)
            for (const Record& c : records(target->body))
              if (c.type == 1007) {
                if (c.body.size() >= 16) title_masters.emplace_back(slide_id, u32_at(c.body, 12));
                break;
              }
        }
      }
    }
    for (auto [title, master] : title_masters)
      if (auto it = masters.find(master); it != masters.end()) {
        MasterStyles copy = it->second;
        masters[title] = std::move(copy);
      }
  }
  MasterStyles default_master;
  for (const Record& r : top)
    if (r.type == 1016) {
      default_master = master_styles(r.body);
      break;
    }
  struct DrawingSlide {
    std::vector<SlideItem> items;
    const MasterStyles* styles = nullptr;
  };
  std::vector<DrawingSlide> drawings;
  for (const Record& r : top) {
    if (r.type != 1006) continue;
    DrawingSlide s;
    s.styles = &default_master;
    for (const Record& c : records(r.body))
      if (c.type == 1007) {
        if (c.body.size() >= 16)
          if (auto it = masters.find(u32_at(c.body, 12)); it != masters.end()) s.styles = &it->second;
        break;
      }
    s.items = slide_items(r.body);
    drawings.push_back(std::move(s));
  }

  VellithDocument out = new_document(source.name);
  // Each piece of text between carriage returns gives at most one node, a table one, and each
  // slide after the first a page break: reserved once, the list is never copied into a larger
  // one (what the bound overcounts is never touched).
  auto pieces = [](const std::string& t) { return static_cast<size_t>(std::count(t.begin(), t.end(), '\r')) + 1; };
  size_t most = std::max(outline.size(), drawings.size());
  for (const auto& blocks : outline)
    for (const auto& b : blocks) most += pieces(b.text);
  for (size_t i = 0; i < drawings.size(); ++i)
    for (const auto& item : drawings[i].items) {
      const auto* s = std::get_if<ShapeText>(&item);
      if (!s)
        ++most;
      else if (!s->outline_ref)
        most += pieces(s->text);
      else if (i < outline.size() && *s->outline_ref < outline[i].size())
        most += pieces(outline[i][*s->outline_ref].text);
    }
  out.nodes.reserve(most);
  bool produced = false;
  for (size_t i = 0; i < std::max(outline.size(), drawings.size()); ++i) {
    std::vector<TextBlock> none;
    std::vector<TextBlock>& blocks = i < outline.size() ? outline[i] : none;
    const MasterStyles& styles = i < drawings.size() ? *drawings[i].styles : default_master;
    // The slide's nodes go straight into the list, behind the page break that ends the slide
    // before; the break goes again when the slide gives none.
    const size_t first = out.nodes.size();
    if (produced) out.nodes.emplace_back(node::PageBreak{});
    const size_t content = out.nodes.size();
    std::vector<DocNode>& nodes = out.nodes;
    if (i < drawings.size())
      for (auto& item : drawings[i].items) {
        if (auto* t = std::get_if<TableItem>(&item)) {
          nodes.emplace_back(node::Table{std::move(t->table)});
          continue;
        }
        auto& s = std::get<ShapeText>(item);
        if (s.outline_ref) {
          if (*s.outline_ref >= blocks.size()) continue;
          TextBlock& b = blocks[*s.outline_ref];
          b.used = true;
          emit(b.text, b.runs, b.text_type, b.title, styles, &s.runs, nodes);
          continue;
        }
        for (auto& b : blocks)
          if (!b.used && b.text == s.text) {
            b.used = true;
            break;
          }
        emit(s.text, s.runs, s.text_type, s.title, styles, nullptr, nodes);
      }
    for (auto& b : blocks)
      if (!b.used) emit(b.text, b.runs, b.text_type, b.title, styles, nullptr, nodes);
    if (out.nodes.size() == content) {
      out.nodes.erase(out.nodes.begin() + static_cast<std::ptrdiff_t>(first), out.nodes.end());
      continue;
    }
    produced = true;
  }
  return out;
}

ReaderOutcome route_ppt(ReaderContext& c) { return ppt_convert(c.source); }

}  // namespace vellith
