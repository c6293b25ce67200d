// Keynote presentations in the archive form: the show's slide size and slides in show order,
// each slide's placeholders and drawables in reading order, its comments and presenter notes.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "vellith/backend/iwork/iwa_content.h"

namespace vellith::iwork {

namespace {

constexpr uint32_t kDocument = 1;
constexpr uint32_t kShow = 2;
constexpr uint32_t kSlideNode = 4;
constexpr uint32_t kSlide = 5;
constexpr uint32_t kPlaceholder = 7;
constexpr uint32_t kCommentNote = 2014;
constexpr uint32_t kPresenterNote = 15;
constexpr uint32_t kStorage = 2001;

// Exactly a fixed32 field 1 and a fixed32 field 2, each once, both above zero.
std::optional<std::pair<double, double>> slide_size(std::string_view message) {
  std::optional<float> w, h;
  while (auto f = read_proto_field(message)) {
    if (f->kind != FieldKind::fixed32 || (f->number != 1 && f->number != 2)) return std::nullopt;
    auto& slot = f->number == 1 ? w : h;
    if (slot) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(f->value);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    slot = v;
  }
  if (!message.empty() || !w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return std::pair<double, double>{*w, *h};
}

void set_heading(std::vector<IworkBlock>& blocks, uint8_t kind) {
  for (auto& b : blocks)
    if (auto* p = std::get_if<IworkParagraph>(&b.value); p && !p->list) {
      p->heading_kind = kind;
      p->heading_level = 0;
    }
}

}  // namespace

std::optional<KeynoteSlide> read_slide(StorageContext& context, uint64_t node_id) {
  const ObjectIndex& objects = context.objects;
  const auto* node = objects.find(node_id, kSlideNode);
  if (!node) return std::nullopt;
  auto inner = find_bytes_field(node->payload, 2);
  const auto* slide = objects.find(inner ? find_varint_field(*inner, 1) : std::nullopt, kSlide);
  if (!slide) return std::nullopt;
  const auto title = read_reference_field(slide->payload, 5);
  const auto excluded = read_reference_field(slide->payload, 20);
  std::vector<uint64_t> drawables;
  std::unordered_set<uint64_t> listed;
  auto add = [&](std::optional<uint64_t> id) {
    if (id && id != excluded && listed.insert(*id).second) drawables.push_back(*id);
  };
  add(title);
  add(read_reference_field(slide->payload, 6));
  for (uint64_t id : read_reference_list(slide->payload, 7)) add(id);
  std::vector<std::optional<FrameRect>> frames;
  for (uint64_t id : drawables) {
    auto it = objects.map.find(id);
    frames.push_back(it == objects.map.end() ? std::nullopt : read_drawable_frame(it->second.payload));
  }
  KeynoteSlide out;
  for (size_t k : slide_reading_order(frames)) {
    const uint64_t id = drawables[k];
    auto it = objects.map.find(id);
    if (it == objects.map.end()) continue;
    const IwaObject& object = it->second;
    std::vector<IworkBlock> blocks;
    if (object.type == kPlaceholder) {
      if (!context.visited.insert(id).second) continue;
      auto shape = find_bytes_field(object.payload, 1);
      if (const auto* storage = objects.find(shape ? read_reference_field(*shape, 2) : std::nullopt, kStorage))
        blocks = read_text_storage(context, *storage);
      set_heading(blocks, title && *title == id ? 1 : 0);
    } else if (object.type == kCommentNote) {
      if (!context.visited.insert(id).second) continue;
      for (auto& text : read_comment_thread(objects, read_reference_field(object.payload, 2)))
        out.comments.push_back({std::move(text), ""});
      continue;
    } else {
      blocks = resolve_drawable(context, id);
      set_heading(blocks, 0);
    }
    for (auto& b : blocks) out.items.push_back({frames[k], std::move(b)});
  }
  if (const auto* note = objects.find(read_reference_field(slide->payload, 27), kPresenterNote))
    out.notes = read_storage_paragraphs(objects, read_reference_field(note->payload, 1));
  return out;
}

std::expected<KeynoteShow, ConvertError> keynote_iwa_convert(const std::vector<IwaObject>& loaded,
                                                             const OoxmlPackage& package, std::string prefix) {
  ObjectIndex objects = index_iwa_objects(loaded);
  const IwaObject* document = nullptr;
  for (uint64_t id : objects.order)
    if ((document = objects.find(id, kDocument))) break;
  if (!document)
    return std::unexpected(ConvertError::parse(
        "iwork: the Keynote document has no KN.DocumentArchive; the container may be corrupt or password-protected"));
  const auto* show_object = objects.find(read_reference_field(document->payload, 2), kShow);
  if (!show_object)
    return std::unexpected(
        ConvertError::parse("iwork: the Keynote document does not reference a KN.ShowArchive, so it has no slides"));
  KeynoteShow show;
  if (auto size_field = find_bytes_field(show_object->payload, 4))
    if (auto size = slide_size(*size_field)) {
      show.width = size->first;
      show.height = size->second;
    }
  StorageContext context = new_storage_context(objects, package, std::move(prefix));
  context.charts = true;
  if (auto list = find_bytes_field(show_object->payload, 3))
    for (uint64_t node : read_reference_list(*list, 2))
      if (auto slide = read_slide(context, node)) show.slides.push_back(std::move(*slide));
  return show;
}

}  // namespace vellith::iwork
