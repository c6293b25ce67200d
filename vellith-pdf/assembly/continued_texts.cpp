#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-pdf/assembly/document_passes.h"

namespace vellith::pdf::assembly {

namespace {

std::u32string chars_of(std::string_view s) {
  std::u32string out;
  for (size_t at = 0; at < s.size();) {
    auto d = base::utf8::decode(s, at);
    out.push_back(d.valid ? d.code_point : U'\uFFFD');
    at += d.length ? d.length : 1;
  }
  return out;
}

uint64_t char_count(std::string_view escaped) { return base::utf8::count_code_points(unescape_markdown_text(escaped)); }

// The text of a text node, bare or boxed; `boxed` tells which.
node::Paragraph* text_of(DocNode& n, bool* boxed = nullptr) {
  if (boxed) *boxed = false;
  if (auto* p = n.get<node::Paragraph>()) return p;
  DocNode* inner = nullptr;
  if (auto* pl = n.get<node::Placed>()) inner = pl->inner.get();
  if (auto* pp = n.get<node::PagePlaced>()) inner = pp->inner.get();
  if (!inner) return nullptr;
  auto* p = inner->get<node::Paragraph>();
  if (p && boxed) *boxed = true;
  return p;
}

bool ends_open(std::string_view text) {
  std::u32string t = chars_of(base::trim_unicode_space_end(text));
  if (t.size() < 2) return false;
  const char32_t c = t.back();
  return (c >= 'a' && c <= 'z') || c == ',' || c == '-' || c == 0xAD;
}

// "Figure 3", "Fig. 2", "Table 1": a label with a number in its first 14 characters.
bool caption_start(std::string_view text) {
  std::u32string t = chars_of(base::trim_unicode_space_start(text));
  if (t.size() > 14) t.resize(14);
  if (!(t.starts_with(U"Fig") || t.starts_with(U"Table"))) return false;
  for (char32_t c : t)
    if (c >= '0' && c <= '9') return true;
  return false;
}

bool lower_start(std::string_view text) {
  std::u32string t = chars_of(base::trim_unicode_space_start(text));
  if (t.empty()) return false;
  return (t[0] >= 'a' && t[0] <= 'z') || u_hasBinaryProperty(UChar32(t[0]), UCHAR_LOWERCASE);
}

// A continuation that starts with "and", "or", "und", ... keeps a line-end hyphen before it
// ("pre- and post-processing").
bool conjunction_start(std::string_view text) {
  std::u32string run;
  for (char32_t c : chars_of(base::trim_unicode_space_start(text))) {
    if (!u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) break;
    run.push_back(c);
  }
  std::u32string lower;
  for (char32_t c : run) lower.push_back(char32_t(u_tolower(UChar32(c))));
  for (std::u32string_view w : {U"y", U"or", U"et", U"ou", U"en", U"und", U"bzw", U"and", U"oder", U"sowie"})
    if (lower == w) return true;
  return false;
}

bool word_char(char32_t c) {
  return c == '_' || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) || u_isdigit(UChar32(c)) ||
         u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// first + second by the line-end rules; `second_at` gets the byte where second begins.
std::string join_parts(std::string_view first, std::string_view second, size_t& second_at) {
  std::string out;
  if (first.ends_with("\xC2\xAD")) {
    out = first.substr(0, first.size() - 2);
  } else if (conjunction_start(second)) {
    out = std::string(first) + " ";
  } else if (first.ends_with("-")) {
    std::u32string f = chars_of(first.substr(0, first.size() - 1));
    size_t run = 0;
    while (run < f.size() && word_char(f[f.size() - 1 - run])) ++run;
    const bool keep = run > 0 && (run == 1 || u_hasBinaryProperty(UChar32(f.back()), UCHAR_UPPERCASE));
    out = keep ? std::string(first) : std::string(first.substr(0, first.size() - 1));
  } else {
    out = std::string(first) + " ";
  }
  second_at = out.size();
  out += second;
  return out;
}

// What a continued text may run past: furniture, footnotes, floats, page starts, the records of
// earlier joins, and plain texts that begin like a caption.
bool stepped_over(DocNode& n) {
  if (n.get<node::PageInfo>() || n.get<node::PageHeaderFooter>() || n.get<node::PictureChildren>() ||
      n.get<node::ExtraProvenance>() || n.get<node::Table>() || n.get<node::Picture>())
    return true;
  if (const auto* lt = n.get<node::LabeledText>()) return lt->label == "footnote";
  if (auto* t = text_of(n)) return caption_start(t->text);
  const DocNode* inner = nullptr;
  if (auto* pl = n.get<node::Placed>()) inner = pl->inner.get();
  if (auto* pp = n.get<node::PagePlaced>()) inner = pp->inner.get();
  if (!inner) return false;
  if (inner->get<node::Table>() || inner->get<node::Picture>()) return true;
  if (const auto* lt = inner->get<node::LabeledText>()) return lt->label == "footnote";
  return false;
}

// The record that puts the continuation's characters on its own page. A compact box goes in the
// deferred form, found `pages_ahead` page starts on; a box in page points carries its page.
std::optional<node::ExtraProvenance> continuation_record(const DocNode& j, uint64_t pages_ahead) {
  node::ExtraProvenance x;
  if (const auto* pp = j.get<node::PagePlaced>()) {
    x.box = pp->box;
    x.page_offset = pages_ahead;
    x.coord_origin = 2;
    return x;
  }
  if (const auto* pl = j.get<node::Placed>()) {
    x.page_no = pl->page_no;
    x.l = pl->l, x.t = pl->t, x.r = pl->r, x.b = pl->b;
    x.coord_origin = pl->coord_origin;
    x.page_offset = pages_ahead;
    return x;
  }
  return std::nullopt;
}

}  // namespace

void join_continued_texts(std::vector<DocNode>& nodes, bool join_within_pages) {
  if (nodes.size() < 2) return;
  // The nodes as a linked list over their own storage (records are added at its end), so that a
  // join removes its second part and inserts its record in constant time: a long document joins
  // at nearly every page break, and erasing from the middle of the list each time was quadratic.
  constexpr size_t kEnd = SIZE_MAX;
  std::vector<DocNode> store = std::move(nodes);
  // A join across page breaks adds a record at the end; room for about one per page up front, so
  // the store (which may arrive exactly full) is not moved whole for the first of them.
  const size_t pages = static_cast<size_t>(
      std::count_if(store.begin(), store.end(), [](const DocNode& n) { return n.get<node::PageInfo>(); }));
  store.reserve(store.size() + pages + 1);
  std::vector<size_t> next(store.size());
  next.reserve(store.capacity());
  for (size_t k = 0; k < next.size(); ++k) next[k] = k + 1 < next.size() ? k + 1 : kEnd;
  size_t i = 0;
  while (i != kEnd && next[i] != kEnd) {
    bool boxed_i = false;
    node::Paragraph* a = text_of(store[i], &boxed_i);
    if (!a || caption_start(a->text) || !ends_open(a->text)) {
      i = next[i];
      continue;
    }
    size_t before_j = i, j = next[i];
    uint64_t markers = 0;
    while (j != kEnd && stepped_over(store[j])) {
      if (store[j].get<node::PageInfo>()) ++markers;
      before_j = j;
      j = next[j];
    }
    if (j == kEnd || (!join_within_pages && markers == 0)) {
      i = next[i];
      continue;
    }
    bool boxed_j = false;
    node::Paragraph* b = text_of(store[j], &boxed_j);
    if (!b || !lower_start(b->text)) {
      i = next[i];
      continue;
    }
    const std::string_view first = base::trim_unicode_space_end(a->text);
    const std::string_view second = base::trim_unicode_space_start(b->text);
    size_t second_at = 0;
    std::string joined = join_parts(first, second, second_at);
    std::optional<node::ExtraProvenance> record;
    if (boxed_i && boxed_j && markers > 0) record = continuation_record(store[j], markers);
    if (record) {
      record->charspan_start = char_count(std::string_view(joined).substr(0, second_at));
      record->charspan_end = char_count(joined);
      record->prev_span_end = char_count(base::trim_unicode_space_end(std::string_view(joined).substr(0, second_at)));
    }
    a->text = std::move(joined);
    next[before_j] = next[j];  // the second part leaves the list
    if (record) {
      size_t last = i, k = 0;
      while (next[last] != kEnd && store[next[last]].get<node::ExtraProvenance>()) last = next[last], ++k;
      // The first page's part of an earlier continuation now ends where this one's page begins.
      if (k > 0) store[last].get<node::ExtraProvenance>()->charspan_end = record->prev_span_end;
      store.emplace_back(std::move(*record));
      next.push_back(next[last]);
      next[last] = store.size() - 1;
    }
    // Node i again: it may take the next part too.
  }
  nodes.clear();
  nodes.reserve(store.size());
  for (size_t k = 0; k != kEnd; k = next[k]) nodes.push_back(std::move(store[k]));
}

}  // namespace vellith::pdf::assembly
