// Pages documents in the archive form: the body storage with its inline objects, the drawables
// kept outside the text flow, header and footer paragraphs, footnotes and comment threads.
#include <algorithm>

#include "vellith/backend/iwork/iwa_content.h"

namespace vellith::iwork {

namespace {

constexpr uint32_t kDocument = 10000;
constexpr uint32_t kStorage = 2001;
constexpr uint32_t kSection = 10011;
constexpr uint32_t kHeaderFooterSet = 10143;
constexpr uint32_t kFootnote = 2008;
constexpr uint32_t kHighlight = 2013;

// Keeps the first paragraph of each distinct text and the order of those kept. Only paragraph_text
// is compared, so two paragraphs that differ just in formatting count as the same.
void drop_repeats(std::vector<IworkParagraph>& list) {
  std::vector<std::string> seen;
  // The predicate captures seen by reference, so copies of it made inside the algorithm still
  // share one list.
  std::erase_if(list, [&](const IworkParagraph& p) {
    std::string text = paragraph_text(p);
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) return true;
    seen.push_back(std::move(text));
    return false;
  });
}

}  // namespace

std::expected<PagesModel, ConvertError> pages_iwa_convert(const OoxmlPackage& package) {
  auto loaded = load_iwa_objects(package);
  if (!loaded) return std::unexpected(loaded.error());
  ObjectIndex objects = index_iwa_objects(loaded->objects);
  const IwaObject* document = nullptr;
  // The assignment in the condition is intended: the loop stops at the first id in objects.order
  // that find accepts as a kDocument, and document ends up null when there is none.
  for (uint64_t id : objects.order)
    if ((document = objects.find(id, kDocument))) break;
  if (!document)
    return std::unexpected(ConvertError::parse(
        "iwork: the Pages document has no TP.DocumentArchive; the container may be corrupt or password-protected"));
  const IwaObject* body = objects.find(read_reference_field(document->payload, 4), kStorage);
  if (!body)
    return std::unexpected(ConvertError::parse("iwork: the Pages document does not reference a body text storage"));

  // One context serves both the body storage and the drawables resolved after it.
  StorageContext context = new_storage_context(objects, package, "");
  PagesModel model;
  model.body = read_text_storage(context, *body);
  // Drawables outside the text flow are appended after the whole body text. A missing container
  // reference or an id absent from the map just leaves them out and is no error.
  if (auto container = read_reference_field(document->payload, 20)) {
    if (auto it = objects.map.find(*container); it != objects.map.end()) {
      std::unordered_set<uint64_t> found;
      collect_iwa_references(it->second.payload, 0, found);
      std::vector<uint64_t> ids(found.begin(), found.end());
      // An unordered_set has no dependable iteration order, so the ids are sorted to make the
      // output repeatable: 90, 12 and 40 are resolved as 12, 40, 90. The order follows the ids,
      // not positions on the page.
      std::sort(ids.begin(), ids.end());
      for (uint64_t id : ids)
        for (auto& b : resolve_drawable(context, id)) model.body.push_back(std::move(b));
    }
  }
  for (const auto& [at, id] : read_reference_table(body->payload, 17)) {
    const auto* section = objects.find(id, kSection);
    if (!section) continue;
    // The three sets of a section are read alike, list 1 into the headers and list 2 into the
    // footers. Since drop_repeats keeps the first occurrence, the order of sections and fields
    // here decides which copy survives.
    for (uint32_t field : {23u, 24u, 25u}) {
      const auto* set = objects.find(read_reference_field(section->payload, field), kHeaderFooterSet);
      if (!set) continue;
      for (uint64_t s : read_reference_list(set->payload, 1))
        for (auto& p : read_storage_paragraphs(objects, s)) model.headers.push_back(std::move(p));
      for (uint64_t s : read_reference_list(set->payload, 2))
        for (auto& p : read_storage_paragraphs(objects, s)) model.footers.push_back(std::move(p));
    }
  }
  // This runs once all sections are gathered, so text repeated from section to section collapses
  // to one paragraph. Headers and footers are filtered apart, so a text used in both stays in
  // both; footnotes are not filtered, and two notes with equal wording both remain.
  drop_repeats(model.headers);
  drop_repeats(model.footers);
  for (const auto& [at, id] : read_reference_table(body->payload, 16))
    if (const auto* note = objects.find(id, kFootnote))
      for (auto& p : read_storage_paragraphs(objects, read_reference_field(note->payload, 2)))
        model.footnotes.push_back(std::move(p));
  // Each text of a thread becomes its own annotation, anchored by the highlight id in decimal. A
  // highlight 512 with three texts gives three entries anchored "512", which build_pages_document
  // looks up among the paragraph anchors.
  for (const auto& [at, id] : read_reference_table(body->payload, 23))
    if (const auto* highlight = objects.find(id, kHighlight))
      for (auto& text : read_comment_thread(objects, read_reference_field(highlight->payload, 1)))
        model.annotations.push_back({std::move(text), std::to_string(id)});
  return model;
}

}  // namespace vellith::iwork
