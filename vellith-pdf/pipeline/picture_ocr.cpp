/*
 * Reads the text in a converted document's pictures with OCR and stores it in their text slots.
 * The pass gathers the candidates, sets up one engine and one context for them all, then reads
 * them one by one, with a cache in the context so that equal images are read once. Image bytes
 * that are not to be kept are cleared at the very end, since reading needs them. The same engine
 * setup also serves a separate function that finds boxes to redact.
 */
#include "vellith-pdf/pipeline/picture_ocr.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/siphash.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/image_input.h"
#include "vellith/env.h"

namespace vellith::pdf::pipeline {

namespace {

void warn(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// The OCR-disabled and OCR-unavailable warnings share one flag: whichever comes first is the
// only one the process writes.
std::once_flag g_disabled_warning;

// A flat node holds its picture's records on the heap, a tree item holds them in place.
using TextSlot = std::variant<std::optional<PictureText>*, HeapOptional<PictureText>*>;

// Both members point into the document, so no node may be added, moved or removed while the
// candidate list is in use.
struct Candidate {
  PictureImage* image;
  TextSlot slot;
};

template <class Image, class Slot>
bool is_candidate(const Image& image, const Slot& slot) {
  // A picture qualifies if it has bytes and no text yet, or just alternative text, which OCR may
  // replace. Text from another source is kept.
  return image && !image->data.empty() && (!slot || !slot->text || slot->source == "alt_text");
}

template <class Visit>
void walk_pictures(std::vector<DocNode>& nodes, const Visit& visit);

template <class Visit>
void walk_picture(DocNode& n, const Visit& visit) {
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, node::Picture>) {
          visit(k);
        } else if constexpr (std::is_same_v<K, node::Group> || std::is_same_v<K, node::Track>) {
          walk_pictures(k.children, visit);
        } else if constexpr (std::is_same_v<K, node::PictureChildren>) {
          walk_pictures(k.nodes, visit);
        } else if constexpr (std::is_same_v<K, node::Table>) {
          // Table cells can hold nodes of their own, so pictures inside them are reached as well.
          if (k.table.rich_cells)
            for (auto& row : *k.table.rich_cells)
              for (auto& cell : row) walk_pictures(cell, visit);
        } else if constexpr (requires { k.inner; }) {
          walk_picture(*k.inner, visit);
        }
      },
      n.kind);
}

template <class Visit>
void walk_pictures(std::vector<DocNode>& nodes, const Visit& visit) {
  for (auto& n : nodes) walk_picture(n, visit);
}

// Flat node list in depth-first order, then the item tree in arena order.
template <class Visit>
void each_picture(VellithDocument& doc, const Visit& visit) {
  walk_pictures(doc.nodes, [&](node::Picture& p) { visit(p.image, p.text_slot); });
  if (doc.tree)
    for (auto& t : doc.tree->nodes)
      if (auto* p = std::get_if<item::Picture>(&t.item)) visit(p->image, p->text_slot);
}

bool routed_through_pipeline(InputFormat f) {
  return f == InputFormat::image || f == InputFormat::pdf || f == InputFormat::mets_gbs || f == InputFormat::video;
}

void read_pictures(const ConvertOptions& o, ProgressReporter& progress, VellithDocument& doc) {
  // Tested before the pictures are gathered, so the warning appears even for a document that has
  // none.
  if (o.no_ocr || o.text_layer_only == 1) {
    std::call_once(g_disabled_warning, [] {
      warn("warning: picture OCR requested, but OCR is disabled (no_ocr / text_layer_only); pictures keep no text");
    });
    return;
  }
  std::vector<Candidate> candidates;
  each_picture(doc, [&](auto& image, auto& slot) {
    if (is_candidate(image, slot)) candidates.push_back({&*image, &slot});
  });
  // Leaving here spares a document without candidates the cost of setting up an engine.
  if (candidates.empty()) return;
  PdfPipeline p = configure_picture_ocr(o);
  PictureOcrContext ctx;
  ctx.switches.ocr_scale = p.ocr_scale;
  ctx.switches.textline_orientation = p.textline_orientation;
  ctx.picture_ocr_scale = p.picture_ocr_scale;
  ctx.class_filter = o.picture_ocr_classes;
  ctx.classifier = p.picture_classifier_slot;
  ctx.min_side = picture_ocr_min_side(o);
  if (p.stages.setup_ocr_engine) {
    // Without an engine the loop below still runs and reports progress, but each reading gives
    // nothing and the slots stay as they were.
    auto e = private_ocr_engine(p);
    if (e)
      ctx.engine = std::move(*e);
    else
      std::call_once(g_disabled_warning, [&] {
        warn(fmt::format("warning: picture OCR unavailable ({}); pictures keep no text", e.error()));
      });
  }
  const uint64_t total = candidates.size();
  // Progress starts at 0 and counts pictures that gave no text too: three candidates report 0, 1,
  // 2 and 3.
  progress_reporter(progress, progress::EnrichmentProgress{0, 0, total, "picture OCR"});
  uint64_t done = 0;
  for (const Candidate& c : candidates) {
    if (auto r = ocr_one_picture(ctx, *c.image))
      std::visit([&](auto* slot) { *slot = PictureText{std::move(r->first), std::move(r->second)}; }, c.slot);
    // Reading nothing keeps a reader's alternative text rather than blanking it.
    progress_reporter(progress, progress::EnrichmentProgress{0, ++done, total, "picture OCR"});
  }
  if (ctx.engine) merge_ocr_notice(progress, ctx.engine->take_note());
}

}  // namespace

std::expected<std::unique_ptr<OcrEngine>, std::string> private_ocr_engine(const PdfPipeline& p) {
  if (!p.stages.setup_ocr_engine) return std::unexpected(std::string("this program has no OCR stage"));
  OcrEngineRequest r;
  r.engine = static_cast<uint8_t>(p.ocr_engine);
  r.ocr_lang = static_cast<uint8_t>(p.ocr_lang);
  r.tesseract_languages = p.tesseract_languages;
  const auto threads = vellith::env_usize("VELLITH_PDF_THREADS");
  // A thread setting of zero counts as unset and gives way to the processor count. The clamp keeps
  // the number within 1 to 256 and so within an int: 1000 becomes 256.
  r.intra_threads = int(std::clamp<uint64_t>(threads && *threads ? *threads : available_processors(), 1, 256));
  auto e = p.stages.setup_ocr_engine(r);
  // A null engine becomes an error here, so callers can dereference a successful result.
  if (e && !*e) return std::unexpected(std::string("the OCR stage made no engine"));
  return e;
}

std::expected<vellith::RedactionBoxer, std::string> redaction_ocr(const ConvertOptions& o) {
  PdfPipeline p = configure_picture_ocr(o, false);
  auto engine = private_ocr_engine(p);
  if (!engine) return std::unexpected(engine.error());
  OcrSwitches sw;
  sw.ocr_scale = p.ocr_scale;
  sw.textline_orientation = p.textline_orientation;
  // The pass calls the boxer from its own thread, one picture after another.
  std::shared_ptr<OcrEngine> shared(std::move(*engine));
  return vellith::RedactionBoxer(
      [shared, sw](std::string_view image, const std::function<bool(std::string_view)>& sensitive) {
        return shared->redaction_boxes(sw, image, sensitive);
      });
}

// The option comes first, then the environment, then 32. A 0 from either is accepted and turns the
// size limit off. An environment value beyond 32 bits is ignored, not cut down: 4294967297 would
// otherwise become 1.
uint32_t picture_ocr_min_side(const ConvertOptions& o) {
  if (o.picture_ocr_min_side) return *o.picture_ocr_min_side;
  if (auto v = vellith::env_usize("VELLITH_PICTURE_OCR_MIN_SIDE"); v && *v <= UINT32_MAX) return uint32_t(*v);
  return 32;
}

// Results are cached by a digest of the image bytes, and empty results as well, so a broken image
// is neither decoded nor warned about twice. The key covers the bytes alone, so the switches,
// filter and size limit must stay the same while a context is in use.
PictureOcrResult ocr_one_picture(PictureOcrContext& ctx, const PictureImage& image) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.data.data()), image.data.size());
  const uint64_t digest = base::siphash13_length_prefixed(bytes);
  if (auto it = ctx.cache.find(digest); it != ctx.cache.end()) return it->second;
  auto result = [&]() -> PictureOcrResult {
    // Too small by its stated size: not even decoded.
    if (image.width && image.height && std::min(image.width, image.height) < ctx.min_side) return std::nullopt;
    auto decoded = decode_image_input(bytes);
    if (!decoded) {
      if (vellith::debug_enabled())
        warn(fmt::format("vellith: picture OCR: undecodable image: {}", fmt_pdf_error(decoded.error())));
      return std::nullopt;
    }
    // The stated size may be missing or wrong, so the decoded one is tested too. With a limit of
    // 32, a picture of 200 by 20 is skipped.
    if (std::min(decoded->width, decoded->height) < ctx.min_side) return std::nullopt;
    // With a class filter, only pictures whose likeliest class it names are read; without a
    // classifier (or when it fails) every picture is.
    if (!ctx.class_filter.empty() && ctx.classifier)
      if (auto classes = order::classify_document_pictures(*ctx.classifier, *decoded)) {
        // A classifier that ran but named no class skips the picture, unlike one that failed,
        // which lets it through.
        if (classes->empty()) return std::nullopt;
        if (std::find(ctx.class_filter.begin(), ctx.class_filter.end(), classes->front().first) ==
            ctx.class_filter.end())
          return std::nullopt;
      }
    if (!ctx.engine) return std::nullopt;
    auto r = ctx.engine->read_picture(ctx.switches, *decoded, ctx.picture_ocr_scale);
    if (!r) {
      warn(fmt::format("warning: picture OCR failed: {}", r.error()));
      return std::nullopt;
    }
    return std::move(*r);
  }();
  // Stored after the lambda has returned, so each of its early exits is remembered too.
  ctx.cache.emplace(digest, result);
  return result;
}

void picture_ocr_pass(const ConvertOptions& o, const ConvertSource& source, ProgressReporter& progress,
                      VellithDocument& doc) {
  if (o.picture_ocr && !routed_through_pipeline(source.format)) read_pictures(o, progress, doc);
  // Runs for every format, including those whose reading is skipped above. It clears the image in
  // both the node list and the tree and leaves the text slots alone.
  if (!o.keep_picture_images) each_picture(doc, [](auto& image, auto&) { image.reset(); });
}

}  // namespace vellith::pdf::pipeline
