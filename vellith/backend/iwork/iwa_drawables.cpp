// Drawables of the archive form (wrappers, pictures and their media members, text shapes,
// groups), comment threads and drawable frames, shared by the three readers.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/iwork/iwa_content.h"
#include "vellith/backend/size_guards.h"

namespace vellith::iwork {

namespace {

// Message types as the archive headers give them. ObjectIndex::find takes one with the identifier,
// so a reference that leads to another type counts as absent.
constexpr uint32_t kStorage = 2001;
constexpr uint32_t kWrapper = 2003;
constexpr uint32_t kTextShape = 2011;
constexpr uint32_t kPicture = 3005;
constexpr uint32_t kGroup = 3008;
constexpr uint32_t kChart = 5021;
constexpr uint32_t kTableFrame = 6000;
constexpr uint32_t kTableModel = 6001;
constexpr uint32_t kPackageMetadata = 11006;
constexpr uint32_t kComment = 3056;
constexpr uint32_t kAuthor = 212;

std::string trimmed(std::string_view bytes) {
  return std::string(base::trim_unicode_space(base::utf8::replace_invalid(bytes)));
}

// A message of exactly one fixed32 field 1 and one fixed32 field 2, as floats.
std::optional<std::pair<float, float>> read_point(std::string_view message) {
  // Strict on purpose: read_drawable_frame uses a refusal here to tell a nested message from a
  // point. Another field, a repeated one or a missing one all refuse.
  std::optional<float> a, b;
  while (auto f = read_proto_field(message)) {
    if (f->kind != FieldKind::fixed32 || (f->number != 1 && f->number != 2)) return std::nullopt;
    auto& slot = f->number == 1 ? a : b;
    if (slot) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(f->value);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    slot = v;
  }
  // The field reader leaves its cursor at a malformed field, so bytes left over mean that the
  // message did not end cleanly.
  if (!message.empty() || !a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

}  // namespace

// The context keeps references to the index and the package, so both must outlive it. Charts start
// switched off. The table from data identifiers to member paths is filled here once, for picture
// lookups later.
StorageContext new_storage_context(const ObjectIndex& objects, const OoxmlPackage& package, std::string prefix) {
  StorageContext c{std::move(prefix), objects, package, {}, {}, false};
  for (uint64_t id : objects.order) {
    const auto* meta = objects.find(id, kPackageMetadata);
    if (!meta) continue;
    std::string_view m = meta->payload;
    while (auto f = read_proto_field(m)) {
      if (f->number != 4 || f->kind != FieldKind::bytes) continue;
      auto name = find_bytes_field(f->bytes, 4);
      // Field 4 is preferred as the name and field 3 is the fallback; an entry without either, or
      // without an identifier, is left out.
      if (!name) name = find_bytes_field(f->bytes, 3);
      auto data_id = find_varint_field(f->bytes, 1);
      if (name && data_id) c.data_members[*data_id] = "Data/" + base::utf8::replace_invalid(*name);
    }
    // Only the first metadata object in archive order is used.
    break;
  }
  return c;
}

namespace {
std::vector<IworkBlock> resolve_one(StorageContext& context, uint64_t id);
}

// Counts the drawables open at the moment, not the total: the counter goes back down after each
// one, so a wide group with many members does not reach the limit. Group members come back through
// this function, which is what makes the count grow.
std::vector<IworkBlock> resolve_drawable(StorageContext& context, uint64_t id) {
  if (context.depth >= kMaxDrawableNesting) return {};
  ++context.depth;
  auto out = resolve_one(context, id);
  --context.depth;
  return out;
}

namespace {

std::vector<IworkBlock> resolve_one(StorageContext& context, uint64_t id) {
  std::vector<IworkBlock> out;
  // Each identifier is resolved once per context. A second reference to the same drawable yields
  // nothing, which also ends groups that contain themselves.
  if (!context.visited.insert(id).second) return out;
  const IwaObject* object = nullptr;
  for (;;) {
    auto it = context.objects.map.find(id);
    if (it == context.objects.map.end()) return out;
    object = &it->second;
    if (object->type != kWrapper) break;
    auto inner = read_reference_field(object->payload, 1);
    // Wrappers are followed in a loop, so a chain of them adds no nesting depth. Each target is
    // marked as visited: if wrapper 7 leads to 9 and 9 back to 7, the second step finds 7 already
    // marked and returns an empty list.
    if (!inner || !context.visited.insert(*inner).second) return out;
    id = *inner;
  }
  switch (object->type) {
    case kTextShape: {
      std::unordered_set<uint64_t> found;
      collect_iwa_references(object->payload, 0, found);
      std::vector<uint64_t> ids(found.begin(), found.end());
      // A hash set has no dependable order; sorting by identifier gives the same text order on
      // every run.
      std::sort(ids.begin(), ids.end());
      for (uint64_t s : ids)
        if (const auto* storage = context.objects.find(s, kStorage))
          for (auto& b : read_text_storage(context, *storage)) out.push_back(std::move(b));
      break;
    }
    case kPicture: {
      std::optional<std::string> first_path;
      // The fields are tried in this order, and the first whose member can be read supplies the
      // picture. A field with no reference or no known member moves on to the next.
      for (uint32_t field : {15u, 13u, 11u, 12u}) {
        auto data = read_reference_field(object->payload, field);
        if (!data) continue;
        auto member = context.data_members.find(*data);
        if (member == context.data_members.end()) continue;
        if (!first_path) first_path = member->second;
        if (auto bytes =
                read_package_member(context.package, context.member_prefix + member->second, max_part_bytes())) {
          out.push_back({IworkPicture{member->second, Bytes(bytes->begin(), bytes->end())}});
          return out;
        }
      }
      // No candidate could be read, so the picture is kept without bytes, under the first path
      // found or an empty one. Its place in the content is not lost.
      out.push_back({IworkPicture{first_path.value_or(""), std::nullopt}});
      break;
    }
    case kGroup:
      // Members follow in the order of the group's list, and their blocks are joined into one flat
      // result.
      for (uint64_t member : read_reference_list(object->payload, 2))
        for (auto& b : resolve_drawable(context, member)) out.push_back(std::move(b));
      break;
    case kChart:
      // A chart is left out unless the caller has switched charts on in the context.
      if (context.charts)
        if (auto chart = read_iwa_chart(object->payload, context.objects)) out.push_back({std::move(*chart)});
      break;
    case kTableFrame:
      // The frame only points to the table; the cells are read from the model object in its field
      // 2.
      if (const auto* model = context.objects.find(read_reference_field(object->payload, 2), kTableModel))
        if (auto table = read_inline_table(model->payload, context.objects)) out.push_back({std::move(*table)});
      break;
    default: break;
  }
  return out;
}

}  // namespace

// Walks the thread breadth first: if A has replies B and C, and B has reply D, the order is A, B,
// C, D. The set of seen identifiers stops replies that lead back to an earlier comment.
std::vector<std::string> read_comment_thread(const ObjectIndex& objects, std::optional<uint64_t> first) {
  std::vector<std::string> out;
  std::deque<uint64_t> queue;
  if (first) queue.push_back(*first);
  std::unordered_set<uint64_t> seen;
  while (!queue.empty()) {
    uint64_t id = queue.front();
    queue.pop_front();
    if (!seen.insert(id).second) continue;
    const auto* comment = objects.find(id, kComment);
    if (!comment) continue;
    auto text_bytes = find_bytes_field(comment->payload, 1);
    std::string text = text_bytes ? trimmed(*text_bytes) : std::string();
    if (!text.empty()) {
      std::string author;
      if (const auto* a = objects.find(read_reference_field(comment->payload, 3), kAuthor))
        if (auto name = find_bytes_field(a->payload, 1)) author = trimmed(*name);
      out.push_back(author.empty() ? text : fmt::format("[author: {}]: {}", author, text));
    }
    // Outside the text test, so replies to a blank comment are still reached.
    for (uint64_t reply : read_reference_list(comment->payload, 4)) queue.push_back(reply);
  }
  return out;
}

// Field 1 is either the position or a nested message that holds the frame deeper down. If fields 1
// and 2 both read as points, they are the frame; otherwise the search goes into field 1, through
// at most six levels. It ends with none as soon as a level has no field 1.
std::optional<FrameRect> read_drawable_frame(std::string_view message) {
  std::string_view level = message;
  for (int depth = 0; depth < 6; ++depth) {
    auto position = find_bytes_field(level, 1), size = find_bytes_field(level, 2);
    if (position && size) {
      auto p = read_point(*position), s = read_point(*size);
      if (p && s) return FrameRect{p->first, p->second, s->first, s->second};
    }
    if (!position) return std::nullopt;
    level = *position;
  }
  return std::nullopt;
}

}  // namespace vellith::iwork
