// Text storages of the archive form: the text pieces, the five style tables, paragraphs of runs
// with heading roles and list markers, and the inline objects anchored in them.
#include <algorithm>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/href.h"
#include "vellith/backend/iwork/iwa_content.h"

namespace vellith::iwork {

namespace {

constexpr uint32_t kStorage = 2001;
constexpr uint32_t kCharacterStyle = 2021;
constexpr uint32_t kParagraphStyle = 2022;
constexpr uint32_t kListStyle = 2023;
constexpr uint32_t kLinkField = 2032;

std::string lossy(std::string_view bytes) { return base::utf8::replace_invalid(bytes); }

// Entries (index, referenced object or none) of a reference table, sorted by index (stable).
template <class Value, class Make>
std::vector<std::pair<uint64_t, std::optional<Value>>> reference_table(std::string_view storage, uint32_t field,
                                                                       const ObjectIndex& objects, uint32_t type,
                                                                       Make make) {
  std::vector<std::pair<uint64_t, std::optional<Value>>> out;
  auto table = find_bytes_field(storage, field);
  if (!table) return out;
  std::string_view c = *table;
  while (auto f = read_proto_field(c)) {
    if (f->number != 1 || f->kind != FieldKind::bytes) continue;
    auto index = find_varint_field(f->bytes, 1);
    if (!index) continue;
    std::optional<Value> value;
    if (const auto* object = objects.find(read_reference_field(f->bytes, 2), type)) value = make(*object);
    out.emplace_back(*index, std::move(value));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<CharFormat> character_format(std::string_view style) {
  auto props = find_bytes_field(style, 11);
  if (!props) return std::nullopt;
  CharFormat f;
  bool script_seen = false;
  std::string_view c = *props;
  while (auto field = read_proto_field(c)) {
    if (field->kind != FieldKind::varint) continue;
    bool on = field->value != 0;
    switch (field->number) {
      case 1: f.bold = f.bold || on; break;
      case 2: f.italic = f.italic || on; break;
      case 11: f.underline = f.underline || on; break;
      case 12: f.strikethrough = f.strikethrough || on; break;
      case 10:
        if (!script_seen) f.script = field->value == 1 ? 2 : field->value == 2 ? 1 : 0;
        script_seen = true;
        break;
      default: break;
    }
  }
  if (!f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == 0) return std::nullopt;
  return f;
}

std::optional<ListStyle> list_style(const IwaObject& object, const ObjectIndex& objects) {
  std::string_view current = object.payload;
  for (int examined = 1;; ++examined) {
    ListStyle style;
    std::string_view c = current;
    while (auto f = read_proto_field(c)) {
      if (f->number == 11 && f->kind == FieldKind::varint) style.kinds.push_back(f->value);
      if (f->number == 16 && f->kind == FieldKind::bytes) style.labels.push_back(lossy(f->bytes));
    }
    if (!style.kinds.empty()) return style;
    std::optional<uint64_t> parent;
    if (auto base = find_bytes_field(current, 1))
      if (auto p = find_bytes_field(*base, 3)) parent = find_varint_field(*p, 1);
    const auto* next = objects.find(parent, kListStyle);
    if (!next) return std::nullopt;
    if (examined >= 8) return ListStyle{};
    current = next->payload;
  }
}

// The entry in effect at an index: the last whose index is <= it (tables are sorted).
template <class T>
const T* in_effect(const std::vector<std::pair<uint64_t, T>>& table, uint64_t index) {
  auto it = std::upper_bound(table.begin(), table.end(), index, [](uint64_t v, const auto& e) { return v < e.first; });
  return it == table.begin() ? nullptr : &std::prev(it)->second;
}

// The indexes of a table strictly inside (start, end).
template <class T>
void bounds_inside(const std::vector<std::pair<uint64_t, T>>& table, uint64_t start, uint64_t end,
                   std::vector<uint64_t>& out) {
  auto it = std::upper_bound(table.begin(), table.end(), start, [](uint64_t v, const auto& e) { return v < e.first; });
  for (; it != table.end() && it->first < end; ++it) out.push_back(it->first);
}

std::string utf8_of(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars)
    if (c != 0xFFFC) base::utf8::append(out, c);
  return out;
}

}  // namespace

const IwaObject* ObjectIndex::find(uint64_t id, uint32_t type) const {
  auto it = map.find(id);
  return it != map.end() && it->second.type == type ? &it->second : nullptr;
}

ObjectIndex index_iwa_objects(const std::vector<IwaObject>& objects) {
  ObjectIndex index;
  for (const auto& o : objects) {
    if (!index.map.contains(o.identifier)) index.order.push_back(o.identifier);
    index.map[o.identifier] = o;
  }
  return index;
}

StorageStyles read_storage_styles(std::string_view storage, const ObjectIndex& objects) {
  StorageStyles s;
  s.paragraph_styles = reference_table<std::string>(
      storage, 5, objects, kParagraphStyle, [](const IwaObject& o) -> std::optional<std::string> {
        if (auto base = find_bytes_field(o.payload, 1))
          if (auto name = find_bytes_field(*base, 1); name && base::utf8::is_valid(*name)) return std::string(*name);
        return std::nullopt;
      });
  s.list_styles = reference_table<ListStyle>(storage, 7, objects, kListStyle,
                                             [&](const IwaObject& o) { return list_style(o, objects); });
  s.character_styles = reference_table<CharFormat>(storage, 8, objects, kCharacterStyle,
                                                   [](const IwaObject& o) { return character_format(o.payload); });
  s.links = reference_table<std::string>(storage, 11, objects, kLinkField,
                                         [](const IwaObject& o) -> std::optional<std::string> {
                                           auto target = find_bytes_field(o.payload, 2);
                                           if (!target) return std::nullopt;
                                           return normalize_href(std::string_view(lossy(*target)));
                                         });
  if (auto table = find_bytes_field(storage, 6)) {
    std::string_view c = *table;
    while (auto f = read_proto_field(c)) {
      if (f->number != 1 || f->kind != FieldKind::bytes) continue;
      auto index = find_varint_field(f->bytes, 1), value = find_varint_field(f->bytes, 2);
      if (index && value) s.paragraph_levels.emplace_back(*index, *value);
    }
    std::stable_sort(s.paragraph_levels.begin(), s.paragraph_levels.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return s;
}

std::u32string storage_text(std::string_view storage) {
  std::string joined;
  std::string_view c = storage;
  while (auto f = read_proto_field(c))
    if (f->number == 3 && f->kind == FieldKind::bytes) joined += lossy(f->bytes);
  std::u32string chars;
  chars.reserve(joined.size());
  base::utf8::for_each_code_point(joined, [&](char32_t cp, size_t, size_t) { chars.push_back(cp); });
  return chars;
}

std::vector<IworkRun> paragraph_runs(std::u32string_view chars, uint64_t start, const StorageStyles& styles) {
  const uint64_t end = start + chars.size();
  std::vector<IworkRun> runs;
  if (styles.character_styles.empty() && styles.links.empty()) {
    runs.push_back({utf8_of(chars), std::nullopt, std::nullopt});
    return finish_runs(std::move(runs));
  }
  std::vector<uint64_t> bounds;
  bounds_inside(styles.character_styles, start, end, bounds);
  bounds_inside(styles.links, start, end, bounds);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  bounds.insert(bounds.begin(), start);
  for (size_t i = 0; i < bounds.size(); ++i) {
    uint64_t from = bounds[i], to = i + 1 < bounds.size() ? bounds[i + 1] : end;
    std::string text = utf8_of(chars.substr(from - start, to - from));
    if (text.empty()) continue;
    IworkRun run{std::move(text), std::nullopt, std::nullopt};
    if (const auto* f = in_effect(styles.character_styles, from)) run.format = *f;
    if (const auto* l = in_effect(styles.links, from)) run.link = *l;
    runs.push_back(std::move(run));
  }
  return finish_runs(std::move(runs));
}

std::optional<ListMarker> list_marker_at(const StorageStyles& styles, uint64_t index) {
  const auto* style = in_effect(styles.list_styles, index);
  if (!style || !*style) return std::nullopt;
  const auto* level = in_effect(styles.paragraph_levels, index);
  return list_label_for_level(**style, level ? *level : 0);
}

namespace {

// Paragraph boundaries at every U+000A: (start, end) with next = end + 1.
template <class F>
void for_each_paragraph(const std::u32string& chars, F&& f) {
  uint64_t start = 0;
  for (uint64_t i = 0; i <= chars.size(); ++i)
    if (i == chars.size() || chars[i] == U'\n') {
      f(start, i);
      start = i + 1;
    }
}

IworkParagraph make_paragraph(const std::u32string& chars, uint64_t start, uint64_t end, const StorageStyles& styles) {
  IworkParagraph p;
  p.runs = paragraph_runs(std::u32string_view(chars).substr(start, end - start), start, styles);
  if (p.runs.empty()) return p;
  if (const auto* style = in_effect(styles.paragraph_styles, start)) {
    auto [kind, level] = heading_role_from_style_name(*style);
    p.heading_kind = kind;
    p.heading_level = level;
  }
  p.list = list_marker_at(styles, start);
  return p;
}

}  // namespace

std::vector<IworkBlock> read_text_storage(StorageContext& context, const IwaObject& storage) {
  const std::u32string chars = storage_text(storage.payload);
  const StorageStyles styles = read_storage_styles(storage.payload, context.objects);
  const auto attachments = read_reference_table(storage.payload, 9);
  const auto comments = read_reference_table(storage.payload, 23);
  std::vector<IworkBlock> blocks;
  // Both tables are sorted and the paragraphs come in order, so each is walked once.
  size_t next_comment = 0, next_attachment = 0;
  for_each_paragraph(chars, [&](uint64_t start, uint64_t end) {
    const uint64_t next = end + 1;
    IworkParagraph p = make_paragraph(chars, start, end, styles);
    for (; next_comment < comments.size() && comments[next_comment].first < next; ++next_comment)
      if (!p.runs.empty()) p.anchors.push_back(std::to_string(comments[next_comment].second));
    if (!p.runs.empty()) blocks.push_back({std::move(p)});
    for (; next_attachment < attachments.size() && attachments[next_attachment].first < next; ++next_attachment)
      for (auto& b : resolve_drawable(context, attachments[next_attachment].second)) blocks.push_back(std::move(b));
  });
  return blocks;
}

std::vector<IworkParagraph> read_storage_paragraphs(const ObjectIndex& objects, std::optional<uint64_t> id) {
  std::vector<IworkParagraph> out;
  const auto* storage = objects.find(id, kStorage);
  if (!storage) return out;
  const std::u32string chars = storage_text(storage->payload);
  const StorageStyles styles = read_storage_styles(storage->payload, objects);
  for_each_paragraph(chars, [&](uint64_t start, uint64_t end) {
    IworkParagraph p = make_paragraph(chars, start, end, styles);
    if (!p.runs.empty()) out.push_back(std::move(p));
  });
  return out;
}

}  // namespace vellith::iwork
