#include "vellith-pdf/pipeline/convert.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <png.h>

#include "vellith-core/confidence.h"
#include "vellith-pdf/assembly/document_passes.h"
#include "vellith-pdf/assembly/pictures.h"
#include "vellith-pdf/assembly/script_positions.h"
#include "vellith-pdf/layout/detection_thread.h"
#include "vellith-pdf/limits.h"
#include "vellith-pdf/pipeline/assemble.h"
#include "vellith-pdf/pipeline/enrichment.h"
#include "vellith-pdf/pipeline/image_input.h"
#include "vellith-pdf/pipeline/page_text.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith/env.h"
#include "vellith/image_meta.h"

namespace vellith::pdf::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
using render::PipelinePage;

bool past(const Deadline& d) { return d && Clock::now() >= *d; }

// A bounded first-in first-out channel of page messages: a send waits while it is full and fails
// once every receiver is gone; a receive fails once the sender is gone and nothing is left.
struct PageMessage {
  uint64_t index = 0;
  PipelinePage page;
};
class PageChannel {
 public:
  explicit PageChannel(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}
  bool send(PageMessage m) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return items_.size() < capacity_ || receivers_ == 0; });
    if (receivers_ == 0) return false;
    items_.push_back(std::move(m));
    cv_.notify_all();
    return true;
  }
  std::optional<PageMessage> recv() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !items_.empty() || !sender_; });
    return take(l);
  }
  std::optional<PageMessage> try_recv() {
    std::unique_lock l(mu_);
    return take(l);
  }
  bool closed_and_empty() {
    std::lock_guard l(mu_);
    return !sender_ && items_.empty();
  }
  void close_sender() {
    std::lock_guard l(mu_);
    sender_ = false;
    cv_.notify_all();
  }
  void add_receiver() {
    std::lock_guard l(mu_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard l(mu_);
    if (receivers_) --receivers_;
    cv_.notify_all();
  }

 private:
  std::optional<PageMessage> take(std::unique_lock<std::mutex>&) {
    if (items_.empty()) return std::nullopt;
    PageMessage m = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return m;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PageMessage> items_;
  size_t capacity_;
  size_t receivers_ = 0;
  bool sender_ = true;
};

struct ProducerInputs {
  const std::string* bytes = nullptr;
  // Opened by the caller (the page count needs them first); the producer takes them over.
  std::shared_ptr<PdfDocument> text_doc;
  render::SharedRenderDocument model;
  std::optional<std::string> password;
  bool layout = false;           // page images are needed
  bool text_layer = true;        // the text layer is read for each page
  uint64_t first = 0, last = 0;  // zero-based, inclusive; last may pass the page count
  PageBitmapMode bitmap_mode = PageBitmapMode::Unset;
  std::optional<WordGap> word_gap;
  bool keep_typography = false;
  bool embedded_images = false;
  Deadline deadline;
  bool parallel = false;
  // Where the render thread's link lives: pages the producer has sent may still wait for their
  // deferred images after it returns, so the link must last as long as the page steps.
  std::optional<render::RenderThreadLink>* render_link = nullptr;
};

std::expected<render::SharedRenderDocument, PdfError> open_object_model(const std::string& bytes,
                                                                        const std::optional<std::string>& password,
                                                                        bool* unreadable) {
  auto doc = time_stage("meta.open", [&] { return render::open_render_document(bytes, password); });
  if (doc) return *doc;
  if (doc.error() == render::kPasswordRequired)
    return std::unexpected(PdfError::encrypted(EncryptionKind::NeedPassword));
  if (doc.error() == render::kWrongPassword) return std::unexpected(PdfError::encrypted(EncryptionKind::WrongPassword));
  *unreadable = true;
  return nullptr;
}

uint8_t render_mode(PageBitmapMode m) {
  // The render thread's modes: 0 eager, 1 adaptive, 2 on demand.
  switch (m) {
    case PageBitmapMode::Eager: return 0;
    case PageBitmapMode::Lazy: return 2;
    default: return 1;
  }
}

// The page producer: opens the document, builds each page record of the run in order and sends
// it. The object model and renderer are this thread's own.
// One page record of the text-only road: geometry, links and text from the text layer's own
// object model.
std::expected<PipelinePage, PdfError> text_page_record(PdfDocument& text, uint64_t i, bool keep_typography) {
  render::PageRenderers none;
  auto geometry = text_page_geometry(text, i);
  auto links = page_links(text.qpdf(), text.pages[i]);
  auto t = time_stage("textparse", [&] { return build_page_text_for_worker(text, i); });
  auto page =
      render::render_page_image(none, geometry, std::move(links), static_cast<uint32_t>(i), std::move(t), false);
  if (!page) return std::unexpected(PdfError::document(page.error().text));
  page->keep_typography = keep_typography ? 1 : 0;
  return std::move(*page);
}

std::expected<void, PdfError> produce_text_pages(const ProducerInputs& in, PageChannel& channel) {
  PdfDocument& text = *in.text_doc;
  const uint64_t count = text.pages.size();
  for (uint64_t i = in.first; i <= in.last && i < count; ++i) {
    // A page tree's /Count may claim more pages than it holds: the first missing page ends it.
    if (ObjId id = text.pages[i]; id.num == 0 && id.gen == 0) break;
    auto page = text_page_record(text, i, in.keep_typography);
    if (!page) return std::unexpected(page.error());
    if (past(in.deadline)) return std::unexpected(PdfError::timeout());
    if (!channel.send({i, std::move(*page)}))
      return std::unexpected(PdfError::pdfium(in.parallel ? "page-worker channel closed" : "page channel closed"));
  }
  return {};
}

std::expected<void, PdfError> produce_pages(const ProducerInputs& in, PageChannel& channel) {
  if (in.text_doc && !in.layout) return produce_text_pages(in, channel);
  bool unreadable = false;
  std::expected<render::SharedRenderDocument, PdfError> model = in.model;
  if (!in.model) model = open_object_model(*in.bytes, in.password, &unreadable);
  if (!model) return std::unexpected(model.error());
  std::shared_ptr<render::PluginDocument> plugin;
  if (in.layout) plugin = render::plugin_open_document(*in.bytes, in.password);
  if (unreadable || !*model) return std::unexpected(PdfError::document(kUnreadablePdf));
  render::SharedRenderDocument doc = *model;
  std::unique_ptr<PdfDocument> text;
  if (in.text_layer) {
    text = time_stage("textparse.open", [&] { return open_pdf_document(*in.bytes, in.password); });
    if (text && in.word_gap) text->word_gap = *in.word_gap;
  }
  std::optional<render::PageRenderer> renderer;
  std::optional<render::RenderThreadLink> own_link;
  std::optional<render::RenderThreadLink>& link = in.render_link ? *in.render_link : own_link;
  if (in.layout) {
    renderer = render::new_page_renderer(doc, 0);
    if (!plugin) link = render::start_page_render_thread(doc, render_mode(in.bitmap_mode));
  }
  render::PageRenderers rs;
  rs.plugin = plugin;
  rs.document = doc;
  rs.renderer = renderer ? &*renderer : nullptr;
  rs.link = link ? &*link : nullptr;
  const uint64_t count = doc->pages.size();
  for (uint64_t i = in.first; i <= in.last && i < count; ++i) {
    auto geometry = render::page_geometry(*doc, i);
    if (!geometry) break;
    auto links = page_links(*doc, i);
    std::optional<render::PageTextLayer> t;
    if (text) t = time_stage("textparse", [&] { return build_page_text_for_worker(*text, i); });
    auto page =
        render::render_page_image(rs, *geometry, std::move(links), static_cast<uint32_t>(i), std::move(t), in.layout);
    if (!page) {
      return std::unexpected(page.error().kind == render::RenderErrorKind::Renderer
                                 ? PdfError::pdfium(page.error().text)
                                 : PdfError::document(page.error().text));
    }
    if (in.embedded_images && page->rotation == 0)
      page->embedded_images = time_stage(stage::kEmbeddedImages, [&] { return render::extract_page_images(*doc, i); });
    page->keep_typography = in.keep_typography ? 1 : 0;
    if (past(in.deadline)) return std::unexpected(PdfError::timeout());
    if (!channel.send({i, std::move(*page)}))
      return std::unexpected(PdfError::pdfium(in.parallel ? "page-worker channel closed" : "page channel closed"));
  }
  return {};
}

// --- page step ---

struct PageScores {
  std::optional<double> text_layer, layout, third, ocr;
};
struct PageResult {
  PageScores scores;
  AssembledPage items;
  std::optional<PictureImage> page_image;
  std::vector<OcrTextRecord> ocr_records;
};

std::optional<Bytes> encode_png(const render::PageImage& img) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = img.width;
  png.height = img.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, img.rgb.data(), 0, nullptr) || size == 0) return std::nullopt;
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, img.rgb.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

double text_cell_score(const std::string& text) {
  // A cell holding the replacement character was not mapped to Unicode.
  return text.find("\xEF\xBF\xBD") != std::string::npos ? 0.0 : 1.0;
}

std::optional<double> layout_score(std::span<const LayoutCluster> clusters, std::optional<double> ocr) {
  if (clusters.empty()) return 0.0;
  double sum = 0;
  for (const auto& c : clusters) sum += c.confidence == 0 ? ocr.value_or(1.0) : double(c.confidence);
  return sum / double(clusters.size());
}

std::optional<PictureImage> page_image_for_output(const PipelinePage& page, std::optional<float> scale) {
  const auto& img = page.page_image;
  if (img.width == 0 || img.height == 0 || !(page.render_scale > 0) || img.width <= 1) return std::nullopt;
  float k = scale ? *scale : page.render_scale;
  auto side = [](double v) -> uint32_t {
    return static_cast<uint32_t>(std::clamp(std::llround(v), 1LL, 4294967295LL));
  };
  uint32_t w = side(page.width * k), h = side(page.height * k);
  render::PageImage out = (w == img.width && h == img.height) ? img : render::resize_page_image(img, w, h);
  auto png = encode_png(out);
  if (!png) return std::nullopt;
  PictureImage pi;
  pi.mimetype = "image/png";
  pi.data = std::move(*png);
  pi.width = out.width;
  pi.height = out.height;
  pi.dpi = static_cast<uint32_t>(std::max<int64_t>(1, std::llround(72.0 * k)));
  return pi;
}

PageResult assemble_page_stage(const PipelineStages& stages, const PipelinePage& page, uint32_t index,
                               std::optional<float> scale) {
  PageResult r;
  std::vector<std::optional<double>> scores;
  for (const auto& c : page.text_cells) scores.push_back(text_cell_score(c.text));
  if (!scores.empty()) r.scores.text_layer = confidence_percentile(scores, 0.1);
  auto clusters = stages.resolve_overlapping_clusters(page.text_cells);
  std::vector<std::optional<TableStructure>> tables(clusters.size());
  std::vector<ClusterEnrichment> enrich(clusters.size());
  r.scores.layout = layout_score(clusters, std::nullopt);
  AssembleInput in{&page, index, clusters, tables, enrich, true, scale};
  r.items = time_stage("assemble_page", [&] { return stages.assemble_page(in); });
  return r;
}

bool image_needed(const PageModels& lane, const PipelinePage& page, std::span<const LayoutCluster> clusters) {
  if (lane.keep_page_images || lane.ocr.ocr_every_page || page.text_cells.empty()) return true;
  // The OCR stage judges the text layer and, when it reads as garbage, reads the page image
  // instead: with the switch on the image stays for it.
  if (lane.ocr.broken_text_layer_ocr) return true;
  for (const auto& c : clusters)
    if (c.label == "table" || c.label == "picture" || c.label == "document_index") return true;
  return wants_code_formula(lane, clusters);
}

std::expected<void, PdfError> wait_page_image(const PageModels& lane, PipelinePage& page,
                                              std::span<const LayoutCluster> clusters) {
  if (!page.pending_image) return {};
  // The request is taken either way, so a later wait of the same page does not take it twice.
  if (!image_needed(lane, page, clusters)) {
    render::release_page_image(page);
    page.pending_image.reset();
    return {};
  }
  auto r = time_stage(stage::kRenderWait, [&] { return render::resolve_page_image(page); });
  page.pending_image.reset();
  if (!r) return std::unexpected(PdfError::pdfium(r.error().text));
  return {};
}

bool has_table_cluster(std::span<const LayoutCluster> clusters) {
  for (const auto& c : clusters)
    if (c.label == "table" || c.label == "document_index") return true;
  return false;
}

// The table list for a page with the slot held.
std::vector<std::optional<TableStructure>> tableformer_for_page(const PipelineStages& stages, TableFormerSlot& slot,
                                                                const PipelinePage& page,
                                                                std::span<const LayoutCluster> clusters) {
  std::vector<std::optional<TableStructure>> tables(clusters.size());
  if (!slot.tried) {
    slot.tried = true;
    int intra = 1;
    if (auto v = env_usize("VELLITH_TF_INTRA"); v && *v)
      intra = int(*v);
    else if (auto t = env_usize("VELLITH_PDF_THREADS"); t && *t)
      intra = int(*t);
    else
      intra = int(available_processors());
    if (stages.build_tableformer_decoder) {
      auto m = stages.build_tableformer_decoder(intra);
      if (m) slot.model = std::move(*m);
    }
    if (!slot.model) slot.unavailable = true;
  }
  if (slot.unavailable || !slot.model) return tables;
  std::vector<size_t> picked;
  std::vector<std::array<float, 4>> boxes;
  auto overlaps = [](const LayoutCluster& c, const TextCell& t) {
    return std::min(c.right, t.right) > std::max(c.left, t.left) &&
           std::min(c.bottom, t.bottom) > std::max(c.top, t.top);
  };
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto& c = clusters[i];
    if (c.label != "table" && c.label != "document_index") continue;
    bool text = false;
    for (const auto* list : {&page.text_cells, &page.word_cells, &page.coarse_lines})
      for (const auto& t : *list)
        if (!std::string_view(vellith::trim_unicode_space(t.text)).empty() && overlaps(c, t)) text = true;
    if (!text) continue;
    picked.push_back(i);
    boxes.push_back({c.left, c.top, c.right, c.bottom});
  }
  if (picked.empty() || page.page_image.height == 0) return tables;
  const auto& img = page.page_image;
  uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(img.width) * 1024 / img.height, UINT32_MAX));
  auto resized =
      time_stage("tableformer.inter_area", [&] { return render::resize_page_image(img, std::max(w, 1u), 1024); });
  auto pred = slot.model->predict_page_tables_scaled(img.height, page.render_scale, resized, boxes, page.word_cells);
  for (size_t k = 0; k < picked.size() && k < pred.size(); ++k) tables[picked[k]] = std::move(pred[k]);
  return tables;
}

std::expected<PageResult, PdfError> enrich_and_finish_page(const PipelineStages& stages, PageModels& lane,
                                                           uint32_t index, PipelinePage& page, PageOcrOutcome outcome,
                                                           std::vector<std::optional<TableStructure>> tables) {
  if (auto w = wait_page_image(lane, page, outcome.clusters); !w) return std::unexpected(w.error());
  const std::vector<LayoutCluster>& clusters = outcome.clusters;
  tables.resize(clusters.size());
  // Clusters inside a picture go to assembly with the rest: it makes them the picture's children.
  // They are the picture's content, not the page body, so the layout score leaves them out.
  const auto picture_of = assembly::picture_of_clusters(clusters);
  std::vector<LayoutCluster> body;
  for (size_t i = 0; i < clusters.size(); ++i)
    if (!picture_of[i]) body.push_back(clusters[i]);
  std::vector<ClusterEnrichment> enrich(clusters.size());
  if (lane.picture_classifier)
    time_stage("picture_classifier", [&] {
      order::classify_page_pictures(*lane.picture_classifier, clusters, page, enrich, index);
      return 0;
    });
  if (wants_code_formula(lane, clusters))
    time_stage("code_formula", [&] {
      run_code_formula_stage(stages, *lane.code_formula_slot, clusters, lane.code_enrichment, lane.formula_enrichment,
                             page, enrich, index);
      return 0;
    });
  PageResult r;
  r.scores.text_layer = outcome.text_layer_score;
  if (!outcome.confidences.empty()) {
    double s = 0;
    for (float c : outcome.confidences) s += c;
    r.scores.ocr = s / double(outcome.confidences.size());
  }
  r.scores.layout = layout_score(body, r.scores.ocr);
  AssembleInput in{&page, index, clusters, tables, enrich, false, lane.page_image_scale};
  r.items = time_stage("assemble_page", [&] { return stages.assemble_page(in); });
  if (!outcome.picture_text.empty() && lane.ocr_engine)
    lane.ocr_engine->attach_picture_text(outcome.picture_text, r.items.nodes, page.width, page.height);
  if (lane.keep_page_images) {
    r.page_image = page_image_for_output(page, lane.page_image_scale);
    if (!r.page_image && debug_enabled())
      std::fputs(fmt::format("page {}: no page bitmap for the page image\n", index + 1).c_str(), stderr);
  }
  r.ocr_records = std::move(outcome.records);
  return r;
}

// The lane's OCR stage, made on the first page that reaches it; a setter that changes the engine
// or its languages drops it, and the next page makes it again. The stage loads its models itself
// when a page first needs them.
OcrEngine* lane_ocr_stage(PageModels& lane) {
  if (!lane.ocr_tried && !lane.no_ocr && !lane.text_layer_only && lane.setup_ocr_engine) {
    lane.ocr_tried = true;
    OcrEngineRequest r;
    r.engine = static_cast<uint8_t>(lane.ocr_engine_word);
    r.ocr_lang = static_cast<uint8_t>(lane.ocr_lang);
    r.tesseract_languages = lane.tesseract_languages;
    r.intra_threads = lane.intra_threads;
    auto o = lane.setup_ocr_engine(r);
    if (o)
      lane.ocr_engine = std::move(*o);
    else
      lane.ocr_failure = o.error();
  }
  return lane.ocr_engine.get();
}

// Before layout: a scanned page stored turned is turned upright.
std::expected<void, PdfError> orient_page(PageModels& lane, uint32_t index, PipelinePage& page) {
  if (OcrEngine* e = lane_ocr_stage(lane))
    if (auto r = e->orient_page_image(lane.ocr, index, page); !r) return std::unexpected(PdfError::ocr(r.error()));
  return {};
}

std::expected<PageOcrOutcome, PdfError> page_ocr(PageModels& lane, uint32_t index, PipelinePage& page,
                                                 std::vector<LayoutCluster> clusters) {
  if (lane_ocr_stage(lane)) {
    lane.ocr.layout_model = lane.layout_model.get();
    auto o = lane.ocr_engine->orchestrate_page_ocr(lane.ocr, index, page, std::move(clusters));
    if (!o) return std::unexpected(PdfError::ocr(o.error()));
    return std::move(*o);
  }
  PageOcrOutcome out;
  out.clusters = std::move(clusters);
  return out;
}

std::expected<std::vector<std::vector<LayoutCluster>>, PdfError> layout_batch(PageModels& lane,
                                                                              std::span<PipelinePage* const> pages,
                                                                              std::span<const uint32_t> indices) {
  std::vector<LayoutInput> inputs;
  for (PipelinePage* p : pages)
    inputs.push_back({p->layout_image ? &*p->layout_image : &p->page_image, !p->layout_image, p->width, p->height});
  // The pages' text detection, when the OCR stage wants it, runs beside the layout under the
  // detector's hold; what it found is stored before the hold goes.
  std::optional<DetectionBesideLayout> detection;
  if (OcrEngine* e = lane_ocr_stage(lane)) {
    std::vector<std::pair<uint32_t, const PipelinePage*>> listed;
    for (size_t k = 0; k < pages.size() && k < indices.size(); ++k) listed.emplace_back(indices[k], pages[k]);
    auto d = e->detection_beside_layout(lane.ocr, listed);
    if (!d) return std::unexpected(PdfError::ocr(d.error()));
    detection = std::move(*d);
  }
  auto predict = [&] { return time_stage("layout.predict", [&] { return lane.layout_model->predict_batch(inputs); }); };
  decltype(predict()) r;
  if (detection) {
    bool failed = false;
    r = layout::beside_detection_thread(detection->detect, failed, predict);
    detection->keep(failed);
    detection.reset();
  } else {
    r = predict();
  }
  if (!r || r->size() != pages.size()) {
    std::string why = r ? "the layout model answered for a different number of pages" : r.error();
    // Every page of the batch fails with its own number.
    return std::unexpected(PdfError::layout(fmt::format("page {}: {}", indices.empty() ? 0 : indices[0] + 1, why)));
  }
  return std::move(*r);
}

std::expected<PageResult, PdfError> page_step(const PipelineStages& stages, PageModels& lane, uint32_t index,
                                              PipelinePage& page) {
  if (lane.text_layer_only) {
    auto r = assemble_page_stage(stages, page, index, lane.page_image_scale);
    if (lane.keep_page_images) r.page_image = page_image_for_output(page, lane.page_image_scale);
    return r;
  }
  if (auto o = orient_page(lane, index, page); !o) return std::unexpected(o.error());
  PipelinePage* one[] = {&page};
  uint32_t idx[] = {index};
  auto clusters = layout_batch(lane, one, idx);
  if (!clusters) return std::unexpected(clusters.error());
  auto cl = std::move((*clusters)[0]);
  if (auto w = wait_page_image(lane, page, cl); !w) return std::unexpected(w.error());
  auto outcome = page_ocr(lane, index, page, std::move(cl));
  if (!outcome) return std::unexpected(outcome.error());
  if (auto w = wait_page_image(lane, page, outcome->clusters); !w) return std::unexpected(w.error());
  std::vector<std::optional<TableStructure>> tables(outcome->clusters.size());
  if (lane.tableformer_slot && has_table_cluster(outcome->clusters)) {
    std::lock_guard l(lane.tableformer_slot->mu);
    tables = time_stage("tableformer",
                        [&] { return tableformer_for_page(stages, *lane.tableformer_slot, page, outcome->clusters); });
  }
  return enrich_and_finish_page(stages, lane, index, page, std::move(*outcome), std::move(tables));
}

// --- lanes ---

int lane_intra_threads_inline() {
  if (auto t = env_usize("VELLITH_PDF_THREADS"); t && *t) return int(*t);
  return int(available_processors());
}

std::expected<std::unique_ptr<PageModels>, PdfError> new_page_models(const PdfPipeline& p, int intra,
                                                                     std::shared_ptr<TableFormerSlot> slot) {
  auto m = std::make_unique<PageModels>();
  m->text_layer_only = p.text_layer_only;
  m->intra_threads = intra;
  m->page_image_scale = p.page_image_scale;
  m->keep_page_images = p.keep_page_images;
  m->no_ocr = p.no_ocr;
  m->ocr.ocr_every_page = ocr_every_page(p);
  m->ocr.broken_text_layer_ocr = p.broken_text_layer_ocr;
  m->ocr.picture_text_ocr = p.picture_text_ocr;
  m->ocr.skip_ocr_line_cells = p.skip_ocr_line_cells;
  m->ocr.ocr_scale = p.ocr_scale;
  m->ocr.textline_orientation = p.textline_orientation;
  m->ocr_lang = p.ocr_lang;
  m->ocr_engine_word = p.ocr_engine;
  m->tesseract_languages = p.tesseract_languages;
  m->setup_ocr_engine = p.stages.setup_ocr_engine;
  m->ocr.no_table_structure = !slot;
  m->tableformer_slot = std::move(slot);
  if (p.classify_pictures && !p.text_layer_only) m->picture_classifier = p.picture_classifier_slot;
  if (!p.text_layer_only) {
    if (p.code_enrichment || p.formula_enrichment) m->code_formula_slot = p.code_formula_slot;
    m->code_enrichment = p.code_enrichment;
    m->formula_enrichment = p.formula_enrichment;
  }
  if (!p.text_layer_only) {
    if (!p.stages.load_layout_model)
      return std::unexpected(PdfError::layout("layout model unavailable: this program carries no layout stage"));
    auto l = p.stages.load_layout_model(intra);
    if (!l) return std::unexpected(PdfError::layout(l.error()));
    m->layout_model = std::move(*l);
  }
  return m;
}

// The table slot of a lane: none for text-only lanes or with no_tableformer; with
// tableformer_per_lane a loadable slot of the lane's own (not one that never loads); else shared.
std::shared_ptr<TableFormerSlot> lane_table_slot(const PdfPipeline& p) {
  if (p.text_layer_only || p.no_tableformer) return nullptr;
  if (p.tableformer_per_lane) return std::make_shared<TableFormerSlot>();
  return p.tableformer_slot;
}

std::expected<PageModels*, PdfError> load_page_models(PdfPipeline& p) {
  if (p.model_set) return p.model_set.get();
  auto m = new_page_models(p, lane_intra_threads_inline(), lane_table_slot(p));
  if (!m) return std::unexpected(m.error());
  p.model_set = std::move(*m);
  return p.model_set.get();
}

int lane_intra_threads_parallel() {
  if (auto v = env_usize("VELLITH_PDF_INTRA"); v && *v) return int(*v);
  uint64_t c = 0;
  if (auto t = env_usize("VELLITH_PDF_THREADS"); t && *t)
    c = *t;
  else
    c = available_processors();
  return c < 2 ? 1 : 2;
}

std::expected<void, PdfError> split_worker_threads(PdfPipeline& p, uint64_t pages_in_run) {
  uint64_t wanted = std::min<uint64_t>(p.workers, std::max<uint64_t>(pages_in_run, 2));
  uint64_t have = p.extra_model_sets.size();
  if (have >= wanted) return {};
  int intra = lane_intra_threads_parallel();
  size_t n = wanted - have;
  std::vector<std::optional<std::expected<std::unique_ptr<PageModels>, PdfError>>> results(n);
  std::vector<std::shared_ptr<TableFormerSlot>> slots;
  for (size_t i = 0; i < n; ++i) slots.push_back(lane_table_slot(p));
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < n; ++i) threads.emplace_back([&, i] { results[i] = new_page_models(p, intra, slots[i]); });
  }
  for (auto& r : results) {
    if (!*r) return std::unexpected(r->error());
    p.extra_model_sets.push_back(std::move(**r));
  }
  return {};
}

// --- accumulating pages ---

struct Accumulator {
  std::vector<DocNode>* nodes = nullptr;
  std::vector<DocNode>* second = nullptr;
  std::map<uint64_t, PictureImage>* images = nullptr;
  std::map<uint64_t, PageScores> scores;
  std::map<uint64_t, std::vector<OcrTextRecord>> ocr;
  uint64_t done = 0;
  std::shared_ptr<ProgressHook> hook;
  uint64_t total = 0;
};

void store_page(Accumulator& acc, uint64_t index, PageResult r) {
  uint64_t number = index + 1;
  if (!r.items.nodes.empty())
    if (auto* pi = r.items.nodes.front().get<node::PageInfo>()) pi->page_no = number;
  if (r.page_image) (*acc.images)[number] = std::move(*r.page_image);
  for (auto& n : r.items.nodes) acc.nodes->push_back(std::move(n));
  for (auto& n : r.items.second) acc.second->push_back(std::move(n));
  acc.scores[number] = r.scores;
  if (!r.ocr_records.empty()) acc.ocr[number] = std::move(r.ocr_records);
}

// The document's per-page report: the lowest score of each page and its OCR text.
PageReport page_report_of(Accumulator& acc) {
  PageReport report;
  for (const auto& [n, s] : acc.scores) {
    std::optional<double> v = s.layout;
    if (s.text_layer) v = v ? std::min(*v, *s.text_layer) : s.text_layer;
    if (s.ocr) v = v ? std::min(*v, *s.ocr) : s.ocr;
    if (v) report.scores[n] = *v;
  }
  for (auto& [n, recs] : acc.ocr) {
    std::string t;
    for (const auto& r : recs) t += (t.empty() ? "" : "\n") + r.text;
    report.ocr_texts[n] = std::move(t);
  }
  return report;
}

struct LoopResult {
  bool interrupted = false;
};

template <class Step>
std::expected<LoopResult, PdfError> page_loop(const ProducerInputs& in, size_t capacity, Accumulator& acc, Step step) {
  PageChannel channel(capacity);
  channel.add_receiver();
  std::expected<void, PdfError> produced;
  bool producer_panicked = false;
  std::optional<PdfError> loop_error;
  bool interrupted = false;
  {
    std::jthread producer([&] {
      try {
        produced = produce_pages(in, channel);
      } catch (...) {
        producer_panicked = true;
      }
      channel.close_sender();
    });
    while (auto m = channel.recv()) {
      if (past(in.deadline)) {
        interrupted = true;
        break;
      }
      auto r = step(static_cast<uint32_t>(m->index), m->page);
      if (!r) {
        loop_error = r.error();
        break;
      }
      store_page(acc, m->index, std::move(*r));
      ++acc.done;
      if (acc.hook && *acc.hook) (*acc.hook)(m->index + 1, acc.done, acc.total);
    }
    channel.drop_receiver();
  }
  if (loop_error) return std::unexpected(*loop_error);
  // The producer's failure names the producer, not the render thread.
  if (producer_panicked) return std::unexpected(PdfError::pdfium("page producer thread panicked"));
  if (produced) return LoopResult{interrupted};
  if (interrupted || produced.error().kind == PdfErrorKind::Timeout) return LoopResult{true};
  return std::unexpected(produced.error());
}

// --- parallel workers ---

struct WorkerShared {
  PageChannel* channel = nullptr;
  std::mutex results_mu;
  std::vector<std::pair<uint64_t, PageResult>> results;
  std::mutex error_mu;
  std::optional<PdfError> first_error;
  std::atomic<uint64_t> done{0};
  std::atomic<bool> timed_out{false};
  std::shared_ptr<ProgressHook> hook;
  uint64_t total = 0;
  size_t batch = 1;
  Deadline deadline;
  std::mutex receive_mu;
};

void deliver_page_result(WorkerShared& s, uint64_t index, std::expected<PageResult, PdfError> outcome) {
  if (!outcome) {
    if (outcome.error().kind == PdfErrorKind::Timeout) {
      s.timed_out = true;
      return;
    }
    std::lock_guard l(s.error_mu);
    if (!s.first_error) s.first_error = outcome.error();
    return;
  }
  {
    std::lock_guard l(s.results_mu);
    s.results.emplace_back(index, std::move(*outcome));
  }
  uint64_t d = ++s.done;
  if (s.hook && *s.hook) (*s.hook)(index + 1, d, s.total);
}

struct Deferred {
  PipelinePage page;
  uint32_t index = 0;
  PageOcrOutcome outcome;
};

void page_worker_main(const PipelineStages& stages, PageModels& lane, WorkerShared& s) {
  std::deque<Deferred> queue;
  auto finish_blocking = [&](Deferred& d) {
    std::vector<std::optional<TableStructure>> tables(d.outcome.clusters.size());
    if (lane.tableformer_slot) {
      std::lock_guard l(lane.tableformer_slot->mu);
      tables = tableformer_for_page(stages, *lane.tableformer_slot, d.page, d.outcome.clusters);
    }
    deliver_page_result(s, d.index,
                        enrich_and_finish_page(stages, lane, d.index, d.page, std::move(d.outcome), std::move(tables)));
  };
  // Tries the shared table slot without waiting; deferred when another lane holds it.
  auto try_finish = [&](Deferred& d) -> bool {
    std::vector<std::optional<TableStructure>> tables(d.outcome.clusters.size());
    if (lane.tableformer_slot && has_table_cluster(d.outcome.clusters)) {
      std::unique_lock l(lane.tableformer_slot->mu, std::try_to_lock);
      if (!l.owns_lock()) return false;
      tables = time_stage("tableformer", [&] {
        return tableformer_for_page(stages, *lane.tableformer_slot, d.page, d.outcome.clusters);
      });
    }
    deliver_page_result(s, d.index,
                        enrich_and_finish_page(stages, lane, d.index, d.page, std::move(d.outcome), std::move(tables)));
    return true;
  };
  while (true) {
    if (past(s.deadline)) break;
    for (auto it = queue.begin(); it != queue.end();) {
      if (try_finish(*it))
        it = queue.erase(it);
      else
        ++it;
    }
    std::vector<PageMessage> batch;
    {
      std::lock_guard l(s.receive_mu);
      auto first = queue.empty() ? s.channel->recv() : s.channel->try_recv();
      if (first) {
        batch.push_back(std::move(*first));
        while (batch.size() < s.batch)
          if (auto m = s.channel->try_recv())
            batch.push_back(std::move(*m));
          else
            break;
      }
    }
    if (batch.empty()) {
      if (!queue.empty()) {
        finish_blocking(queue.front());
        queue.pop_front();
        continue;
      }
      if (s.channel->closed_and_empty()) return;
      std::this_thread::yield();
      continue;
    }
    if (lane.text_layer_only) {
      for (auto& m : batch) deliver_page_result(s, m.index, page_step(stages, lane, uint32_t(m.index), m.page));
      continue;
    }
    // Orientation of each page in turn; the first error fails the whole batch.
    std::optional<PdfError> oriented;
    for (auto& m : batch)
      if (auto o = orient_page(lane, uint32_t(m.index), m.page); !o) {
        oriented = o.error();
        break;
      }
    if (oriented) {
      for (auto& m : batch) deliver_page_result(s, m.index, std::unexpected(*oriented));
      continue;
    }
    std::vector<PipelinePage*> pages;
    std::vector<uint32_t> indices;
    for (auto& m : batch) {
      pages.push_back(&m.page);
      indices.push_back(uint32_t(m.index));
    }
    auto clusters = layout_batch(lane, pages, indices);
    if (!clusters && clusters.error().kind != PdfErrorKind::Layout) {
      for (auto& m : batch) deliver_page_result(s, m.index, std::unexpected(clusters.error()));
      continue;
    }
    if (!clusters) {
      for (auto& m : batch)
        deliver_page_result(
            s, m.index,
            std::unexpected(PdfError::layout(fmt::format(
                "page {}: {}", m.index + 1, clusters.error().text.substr(clusters.error().text.find(": ") + 2)))));
      continue;
    }
    for (size_t k = 0; k < batch.size(); ++k) {
      auto& m = batch[k];
      auto& cl = (*clusters)[k];
      if (auto w = wait_page_image(lane, m.page, cl); !w) {
        deliver_page_result(s, m.index, std::unexpected(w.error()));
        continue;
      }
      auto outcome = page_ocr(lane, uint32_t(m.index), m.page, std::move(cl));
      if (!outcome) {
        deliver_page_result(s, m.index, std::unexpected(outcome.error()));
        continue;
      }
      Deferred d{std::move(m.page), uint32_t(m.index), std::move(*outcome)};
      if (auto w = wait_page_image(lane, d.page, d.outcome.clusters); !w) {
        deliver_page_result(s, d.index, std::unexpected(w.error()));
        continue;
      }
      if (try_finish(d)) continue;
      if (queue.size() < 2)
        queue.push_back(std::move(d));
      else
        finish_blocking(d);
    }
  }
  // At the deadline: queued pages and everything still coming are given up.
  for (auto& d : queue) deliver_page_result(s, d.index, std::unexpected(PdfError::timeout()));
  std::lock_guard l(s.receive_mu);
  while (auto m = s.channel->recv()) deliver_page_result(s, m->index, std::unexpected(PdfError::timeout()));
}

// The text-only road on several threads, each with a text layer of its own (the object model is
// one thread's), so the text parse, the dominant cost of born-digital pages, scales with the
// workers. Pages are claimed from one counter rather than in fixed stripes: the cost of a page
// varies (an index or a table of contents costs several text pages), and fixed stripes leave all
// but the slowest worker idle at the end. A claim takes a share of what is left (never fewer than
// a few pages), so each worker reads runs of neighbouring pages: their objects sit in the same
// compressed object streams, which a worker's own object model then inflates once rather than
// every worker inflating nearly all of them.
// The first worker reads through the document the caller opened; the others open the same bytes
// the caller's document loaded (repaired ones included) and take its page list, so none of them
// reads the file's damage checks or its page tree again. Freeing an object model costs about
// what opening it does: each worker frees its own after its last page, and the caller goes on
// with the pages as soon as every worker has finished reading; `finishing` keeps the threads
// that are still freeing, for the caller to join once its own work is done.
struct StripeOutcome {
  std::vector<std::pair<uint64_t, PageResult>> pages;
  std::optional<std::pair<uint64_t, PdfError>> error;  // with the page it happened on
  bool timed_out = false;
};

constexpr uint64_t kTextPagesPerClaim = 4;

// The pages a worker's object model serves before it is opened again: twice the worker's even
// share of the run (claims do not split it evenly: the first worker starts before the others have
// opened theirs, and pages differ in cost), so that a worker seldom pays for a second model, within
// the bounds one model's memory keeps to.
size_t worker_pages_per_model(uint64_t pages, uint64_t workers) {
  const uint64_t share = (pages + workers - 1) / workers;
  return static_cast<size_t>(
      std::clamp<uint64_t>(2 * share, limits::kPagesPerObjectModel, limits::kPagesPerWorkerObjectModel));
}

bool text_stripes(PdfPipeline& p, const ProducerInputs& in, std::shared_ptr<PdfDocument> first_doc, Accumulator& acc,
                  uint64_t workers, std::vector<std::jthread>& finishing, std::optional<PdfError>* error) {
  const uint64_t n = in.last - in.first + 1;
  workers = std::min<uint64_t>(workers, n);
  std::vector<StripeOutcome> out(workers);
  std::mutex hook_mu;
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> next{in.first};
  // The first page the tree does not hold: the run ends before it.
  std::atomic<uint64_t> end{in.last + 1};
  PageModels lane;
  lane.text_layer_only = true;
  lane.page_image_scale = p.page_image_scale;
  lane.keep_page_images = p.keep_page_images;
  // What the other workers open their own documents from; taken before the first worker starts.
  const std::shared_ptr<const std::string> loaded_bytes = first_doc->objects.bytes;
  const std::optional<std::string> loaded_password = first_doc->objects.password;
  const PageList first_pages = first_doc->pages;
  const size_t page_count = first_pages.size();
  const WordGap word_gap = first_doc->word_gap;
  const bool keep_typography = first_doc->keep_typography;
  const size_t per_model = worker_pages_per_model(n, workers);
  first_doc->pages_per_object_model = per_model;
  // Shared with the threads, which count it down and may still be freeing after the wait below.
  auto reading = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(workers));
  finishing.reserve(finishing.size() + workers);
  // A worker's document is its own: freed when the worker's call returns, after the count-down.
  auto work = [&, reading](uint64_t k, std::shared_ptr<PdfDocument> doc) {
    StripeOutcome& o = out[k];
    // Counted down on every way out.
    struct Done {
      std::latch& l;
      ~Done() { l.count_down(); }
    } read_all{*reading};
    if (!doc) {
      std::unique_ptr<QPDF> q;
      if (loaded_bytes) q = time_stage("textparse.open", [&] { return parse_pdf(loaded_bytes, loaded_password); });
      if (!q) {
        o.error.emplace(in.first, PdfError::document(kUnreadablePdf));
        end.store(in.first);
        return;
      }
      doc = std::make_shared<PdfDocument>();
      // Every listed page is an object of the file itself, so the copy takes what the first
      // list found instead of walking the page tree again.
      doc->pages = first_pages.with_objects(*q);
      doc->objects.bytes = loaded_bytes;
      doc->objects.password = loaded_password;
      doc->objects.qpdf = std::move(q);
      if (doc->pages.size() != page_count) {
        o.error.emplace(in.first, PdfError::document(kUnreadablePdf));
        end.store(in.first);
        return;
      }
      doc->word_gap = word_gap;
      doc->keep_typography = keep_typography;
      doc->pages_per_object_model = per_model;
    }
    for (;;) {
      uint64_t a = next.load(), take = 0;
      do {
        if (a > in.last) return;
        take = std::max(kTextPagesPerClaim, (in.last + 1 - a) / (2 * workers));
      } while (!next.compare_exchange_weak(a, a + take));
      for (uint64_t i = a; i < a + take; ++i) {
        if (i >= end.load()) return;
        if (past(in.deadline)) {
          o.timed_out = true;
          return;
        }
        if (ObjId id = doc->pages[i]; id.num == 0 && id.gen == 0) {  // past the pages the tree holds
          for (uint64_t e = end.load(); i < e && !end.compare_exchange_weak(e, i);) {}
          return;
        }
        auto page = text_page_record(*doc, i, in.keep_typography);
        if (!page) {
          o.error.emplace(i, page.error());
          return;
        }
        auto r = page_step(p.stages, lane, uint32_t(i), *page);
        if (!r) {
          o.error.emplace(i, r.error());
          return;
        }
        o.pages.emplace_back(i, std::move(*r));
        uint64_t d = ++done;
        if (acc.hook && *acc.hook) {
          std::lock_guard l(hook_mu);
          (*acc.hook)(i + 1, d, acc.total);
        }
      }
    }
  };
  // The threads use this function's state until they count down: it is never left before.
  for (uint64_t k = 0; k < workers; ++k) {
    try {
      finishing.emplace_back(work, k, k == 0 ? std::move(first_doc) : nullptr);
    } catch (...) {
      reading->count_down(static_cast<std::ptrdiff_t>(workers - k));
      reading->wait();
      throw;
    }
  }
  reading->wait();
  // The first error in page order, as one worker going through the pages would have met it.
  std::optional<std::pair<uint64_t, PdfError>> first_error;
  bool timed_out = false;
  for (auto& o : out) {
    if (o.error && (!first_error || o.error->first < first_error->first)) first_error = o.error;
    timed_out |= o.timed_out;
  }
  const uint64_t stop = end.load();
  if (first_error && first_error->first < stop) {
    *error = first_error->second;
    return false;
  }
  std::vector<std::pair<uint64_t, PageResult>> pages;
  for (auto& o : out)
    for (auto& pr : o.pages)
      if (pr.first < stop) pages.push_back(std::move(pr));
  std::sort(pages.begin(), pages.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  // At the deadline the document keeps the pages of the run that finished without a gap, as the
  // one-thread loop would.
  if (timed_out)
    for (size_t k = 0; k < pages.size(); ++k)
      if (pages[k].first != in.first + k) {
        pages.resize(k);
        break;
      }
  // Room for every page's items up front: growing the document's lists page by page moves all
  // that came before, many times over on a long document.
  size_t nodes = 0, second = 0;
  for (const auto& [i, r] : pages) nodes += r.items.nodes.size(), second += r.items.second.size();
  acc.nodes->reserve(acc.nodes->size() + nodes);
  acc.second->reserve(acc.second->size() + second);
  for (auto& [i, r] : pages) store_page(acc, i, std::move(r));
  acc.done = pages.size();
  return timed_out;
}

size_t layout_batch_size() {
  if (auto v = env_usize("VELLITH_PDF_LAYOUT_BATCH"); v && *v) return *v;
  return 1;
}

}  // namespace

assembly::HeadingLevelOptions heading_level_options(const HeadingOptions& h) {
  assembly::HeadingLevelOptions o;
  o.use_outline = h.use_outline;
  o.use_numbering = h.use_numbering;
  o.max_level = h.max_level;
  o.outline_match = h.outline_match;
  o.use_font_size = h.use_font_sizes;
  o.use_font_style = h.use_font_styles;
  o.size_step_ratio = h.font_size_tolerance;
  o.numbering_schemes = h.numbering_keywords.schemes;
  o.numbering_keywords = h.numbering_keywords.families;
  o.number_words = h.numbering_keywords.number_words;
  return o;
}

// --- document passes ---

void strip_trailing_soft_hyphens(std::vector<DocNode>& nodes) {
  for (auto& n : nodes) {
    node::Paragraph* p = n.get<node::Paragraph>();
    if (!p)
      if (auto* pl = n.get<node::Placed>()) p = pl->inner->get<node::Paragraph>();
    if (p && p->text.ends_with("\xC2\xAD")) p->text.resize(p->text.size() - 2);
  }
}

namespace {
node::Paragraph* text_of(DocNode& n) {
  if (auto* p = n.get<node::Paragraph>()) return p;
  if (auto* pl = n.get<node::Placed>()) return pl->inner->get<node::Paragraph>();
  return nullptr;
}
bool starts_lower(std::string_view t) { return !t.empty() && t[0] >= 'a' && t[0] <= 'z'; }
}  // namespace

void build_document_from_pages(std::vector<DocNode>& nodes, bool text_only) {
  node::Paragraph* prev = nullptr;
  bool page_between = false;
  for (auto& n : nodes) {
    if (n.get<node::PageInfo>()) {
      page_between = true;
      continue;
    }
    node::Paragraph* t = text_of(n);
    if (!t) {
      if (!n.get<node::PageHeaderFooter>()) prev = nullptr;
      continue;
    }
    if (prev && (page_between || text_only) && starts_lower(t->text)) {
      std::string& a = prev->text;
      bool soft = a.ends_with("\xC2\xAD");
      bool hard = !soft && a.ends_with("-") && !a.ends_with("\\-");
      if (soft || hard) {
        a.resize(a.size() - (soft ? 2 : 1));
        // The continued word moves up; the rest of the text stays where it is.
        size_t sp = t->text.find(' ');
        a += t->text.substr(0, sp);
        t->text = sp == std::string::npos ? std::string() : t->text.substr(sp + 1);
      }
    }
    prev = t->text.empty() ? prev : t;
    page_between = false;
  }
}

std::expected<uint64_t, PdfError> pdf_page_count(const std::string& bytes, const std::optional<std::string>& password) {
  bool unreadable = false;
  auto doc = open_object_model(bytes, password, &unreadable);
  if (!doc) return std::unexpected(doc.error());
  if (*doc) return (*doc)->pages.size();
  if (auto plugin = render::plugin_open_document(bytes, password))
    return uint64_t(std::max(0, render::plugin_page_count(*plugin)));
  return time_stage("pdfium.page_count", [] {
    return std::expected<uint64_t, PdfError>(std::unexpected(PdfError::document(kUnreadablePdf)));
  });
}

std::expected<bool, PdfError> text_layer_probe(const std::string& bytes, const std::optional<std::string>& password) {
  auto doc = open_pdf_document(bytes, password);
  if (!doc) return std::unexpected(PdfError::document(kUnreadablePdf));
  const uint64_t n = doc->pages.size();
  uint64_t cells = 0, chars = 0;
  auto enough = [&] { return cells >= 1 && (cells > n || chars >= 32); };
  for (uint64_t i = 0; i < n; ++i) {
    if (enough()) return true;
    auto t = build_page_text(*doc, i);
    cells += t.text_cells.size();
    for (const auto& c : t.text_cells)
      for (unsigned char ch : c.text) chars += (ch & 0xC0) != 0x80;
  }
  return enough();
}

std::expected<PdfConversion, PdfError> pdf_convert(PdfPipeline& p, const std::string& bytes,
                                                   const std::optional<std::string>& password,
                                                   const std::string& name) {
  Deadline deadline;
  if (p.time_limit) {
    auto d = std::chrono::seconds(std::min<uint64_t>(p.time_limit->seconds, uint64_t(1) << 40)) +
             std::chrono::nanoseconds(p.time_limit->nanos);
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  }
  // The text documents of this conversion (the probe, the page readers, the heading and
  // script-position passes) open the file apart but set its fonts up once between them.
  const auto font_share = share_text_fonts(bytes);
  // The text-only road opens the text layer alone; the others keep the object model they
  // counted the pages with for the producer.
  std::shared_ptr<PdfDocument> text_doc;
  render::SharedRenderDocument model;
  std::expected<uint64_t, PdfError> count = 0;
  if (p.text_layer_only) {
    auto loaded = time_stage("textparse.open", [&] { return load_pdf_bytes(bytes, password); });
    if (!loaded.doc) {
      if (loaded.error == LoadError::Encrypted)
        return std::unexpected(
            PdfError::encrypted(password ? EncryptionKind::WrongPassword : EncryptionKind::NeedPassword));
      return std::unexpected(PdfError::document(kUnreadablePdf));
    }
    text_doc = std::make_shared<PdfDocument>();
    text_doc->objects = std::move(*loaded.doc);
    text_doc->pages = PageList(*text_doc->objects.qpdf);
    text_doc->word_gap = p.word_gap ? *p.word_gap : word_gap_from_env();
    text_doc->keep_typography = env_flag("VELLITH_PDF_KEEP_TYPOGRAPHY");
    count = text_doc->pages.size();
  } else {
    bool unreadable = false;
    auto m = open_object_model(bytes, password, &unreadable);
    if (!m) return std::unexpected(m.error());
    if (*m) {
      model = *m;
      count = model->pages.size();
    } else {
      count = pdf_page_count(bytes, password);
      if (!count) return std::unexpected(count.error());
    }
  }
  uint64_t first = 0, last = *count ? *count - 1 : 0, in_run = *count;
  if (p.page_range) {
    auto [f, l] = *p.page_range;
    if (f == 0 || f > l)
      return std::unexpected(
          PdfError::pdfium(fmt::format("invalid page range {}-{} (pages are 1-based, first <= last)", f, l)));
    if (f > *count)
      return std::unexpected(
          PdfError::pdfium(fmt::format("page range {}-{} is outside the document ({} page(s))", f, l, *count)));
    first = f - 1;
    last = std::min(l, *count) - 1;
    in_run = std::min(l, *count) - f + 1;
  }
  bool text_only = p.text_layer_only;
  if (!text_only && p.text_layer_auto) {
    auto probe = text_layer_probe(bytes, password);
    if (!probe) return std::unexpected(probe.error());
    if (debug_enabled())
      std::fputs(*probe ? "text_layer_only=auto: the text layer carries the document, converting it alone\n"
                        : "text_layer_only=auto: no usable text layer, running the full pipeline\n",
                 stderr);
    text_only = *probe;
  }

  VellithDocument doc = new_document(name);
  Accumulator acc;
  acc.nodes = &doc.nodes;
  acc.second = &doc.page_items;
  acc.images = &doc.page_images;
  acc.hook = p.progress_hook;
  acc.total = in_run;

  // Page workers still freeing their object models, joined when this conversion returns.
  std::vector<std::jthread> freeing;
  std::optional<render::RenderThreadLink> render_link;  // outlives the page loops below
  ProducerInputs in;
  in.render_link = &render_link;
  in.bytes = &bytes;
  in.password = password;
  in.first = first;
  in.last = *count == 0 ? 0 : last;
  in.word_gap = p.word_gap;
  in.keep_typography = p.keep_typography ? *p.keep_typography : env_flag("VELLITH_PDF_KEEP_TYPOGRAPHY");
  in.embedded_images = p.embedded_images;
  in.deadline = deadline;
  in.text_doc = text_doc;
  in.model = model;
  if (*count == 0) in.first = 1, in.last = 0;  // nothing to send

  bool timed_out = false;
  if (text_only) {
    in.layout = false;
    in.text_layer = true;
    in.bitmap_mode = PageBitmapMode::Eager;
    if (text_doc && p.workers >= 2 && in_run >= p.parallel_min && in.first <= in.last) {
      std::optional<PdfError> error;
      // The workers take the document over: the first of them frees it with its own.
      in.text_doc.reset();
      timed_out = text_stripes(p, in, std::move(text_doc), acc, p.workers, freeing, &error);
      if (error) return std::unexpected(*error);
    } else {
      PageModels text_lane;
      text_lane.text_layer_only = true;
      text_lane.page_image_scale = p.page_image_scale;
      text_lane.keep_page_images = p.keep_page_images;
      auto r = page_loop(in, 2, acc,
                         [&](uint32_t i, PipelinePage& page) { return page_step(p.stages, text_lane, i, page); });
      if (!r) return std::unexpected(r.error());
      timed_out = r->interrupted;
    }
  } else {
    in.layout = true;
    in.text_layer = !(p.force_ocr || p.ocr_mode == OcrMode::FullPage || p.ocr_mode == OcrMode::LayoutRegions);
    in.bitmap_mode = page_bitmap_mode(p);
    if (p.workers < 2 || in_run < p.parallel_min) {
      auto lane = load_page_models(p);
      if (!lane) return std::unexpected(lane.error());
      PageModels* m = *lane;
      auto r = page_loop(in, 2, acc, [&](uint32_t i, PipelinePage& page) { return page_step(p.stages, *m, i, page); });
      if (!r) return std::unexpected(r.error());
      timed_out = r->interrupted;
    } else {
      if (auto s = split_worker_threads(p, in_run); !s) return std::unexpected(s.error());
      const size_t batch = layout_batch_size();
      const size_t lanes = p.extra_model_sets.size();
      PageChannel channel(lanes * std::max<size_t>(batch, 2));
      WorkerShared shared;
      shared.channel = &channel;
      shared.hook = p.progress_hook;
      shared.total = in_run;
      shared.batch = batch;
      shared.deadline = deadline;
      in.parallel = true;
      std::atomic<size_t> alive{lanes};
      bool panicked = false;
      std::mutex panic_mu;
      {
        std::vector<std::jthread> workers;
        for (size_t k = 0; k < lanes; ++k) channel.add_receiver();
        for (size_t k = 0; k < lanes; ++k) {
          workers.emplace_back([&, k] {
            try {
              page_worker_main(p.stages, *p.extra_model_sets[k], shared);
            } catch (...) {
              std::lock_guard l(panic_mu);
              panicked = true;
            }
            // When every worker has ended the producer's next send fails instead of blocking.
            channel.drop_receiver();
            alive.fetch_sub(1);
          });
        }
        std::expected<void, PdfError> produced;
        try {
          produced = produce_pages(in, channel);
        } catch (...) {
          produced = std::unexpected(PdfError::pdfium("page producer failed"));
        }
        if (!produced) {
          if (produced.error().kind == PdfErrorKind::Timeout)
            shared.timed_out = true;
          else {
            std::lock_guard l(shared.error_mu);
            if (!shared.first_error) shared.first_error = produced.error();
          }
        }
        channel.close_sender();
      }
      if (panicked) return std::unexpected(PdfError::pdfium("a page worker panicked"));
      if (shared.first_error) return std::unexpected(*shared.first_error);
      std::stable_sort(shared.results.begin(), shared.results.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [i, r] : shared.results) store_page(acc, i, std::move(r));
      acc.done = shared.results.size();
      timed_out = shared.timed_out;
    }
  }

  time_stage("document_order", [&] {
    assembly::join_continued_texts(doc.nodes, text_only);
    strip_trailing_soft_hyphens(doc.nodes);
    if (p.heading_options.enabled) {
      const auto& h = p.heading_options;
      std::vector<OutlineEntry> outline;
      if (h.use_outline) outline = time_stage("outline", [&] { return read_outline(bytes, password); });
      assembly::HeadingGlyphs glyphs;
      if (h.use_font_sizes)
        glyphs = time_stage("heading_glyphs", [&] {
          return assembly::heading_page_glyphs(bytes, password, assembly::heading_pages(doc.nodes));
        });
      assembly::build_heading_hierarchy(doc.nodes, outline, heading_level_options(h), glyphs);
    }
    return 0;
  });
  assembly::apply_script_positions(p.script_positions, doc.nodes, bytes);
  doc.page_report = page_report_of(acc);
  print_timing_report();

  PdfConversion out;
  out.document = std::move(doc);
  out.pages_done = acc.done;
  out.pages_in_run = in_run;
  if (p.time_limit) {
    out.time_limit_seconds = p.time_limit->seconds;
    if (timed_out) out.time_limit_nanos = p.time_limit->nanos;
  }
  return out;
}

std::expected<VellithDocument, PdfError> convert_page_images(PdfPipeline& p, std::vector<ImagePage> pages,
                                                             const std::string& name) {
  VellithDocument doc = new_document(name);
  Accumulator acc;
  acc.nodes = &doc.nodes;
  acc.second = &doc.page_items;
  acc.images = &doc.page_images;
  acc.hook = p.progress_hook;
  acc.total = pages.size();
  auto lane = load_page_models(p);
  if (!lane) return std::unexpected(lane.error());
  // Results by page number, so a later page of the same number replaces the earlier one.
  std::map<uint64_t, PageResult> results;
  for (auto& [number, page] : pages) {
    if (number == 0) continue;
    auto r = page_step(p.stages, **lane, number - 1, page);
    if (!r) return std::unexpected(r.error());
    results.insert_or_assign(number, std::move(*r));
    if (acc.hook && *acc.hook) (*acc.hook)(number, results.size(), acc.total);
  }
  for (auto& [number, r] : results) store_page(acc, number - 1, std::move(r));
  acc.done = results.size();
  assembly::join_continued_texts(doc.nodes, false);
  strip_trailing_soft_hyphens(doc.nodes);
  if (p.heading_options.enabled) {
    const auto& h = p.heading_options;
    // Page pictures carry no outline and no glyphs: the numbering alone places the headings.
    assembly::build_heading_hierarchy(doc.nodes, {}, heading_level_options(h));
  }
  doc.page_report = page_report_of(acc);
  return doc;
}

namespace {

void rescale_nodes(std::vector<DocNode>& nodes, float fx, float fy) {
  for (auto& n : nodes) {
    if (auto* pi = n.get<node::PageInfo>()) pi->width *= fx, pi->height *= fy;
    if (auto* pl = n.get<node::Placed>()) pl->l *= fx, pl->r *= fx, pl->t *= fy, pl->b *= fy;
  }
}

uint32_t scaled_dpi(uint32_t dpi, float fx) {
  const double v = std::round(double(dpi) / double(fx));
  return v < 1 ? 1u : v > double(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
}

}  // namespace

std::expected<VellithDocument, PdfError> convert_image_input(PdfPipeline& p, std::string_view bytes,
                                                             const std::string& name) {
  auto image = decode_image_input(bytes);
  if (!image) return std::unexpected(image.error());
  const uint32_t w = image->width, h = image->height;
  PipelinePage page;
  page.width = float(w), page.height = float(h);
  page.render_scale = 1.0f;
  page.page_image = std::move(*image);
  std::vector<ImagePage> pages;
  pages.emplace_back(1, std::move(page));
  auto doc = convert_page_images(p, std::move(pages), name);
  if (!doc) return doc;
  double xr = 72, yr = 72;
  if (auto dpi = read_image_dpi(bytes)) {
    const auto [x, y] = *dpi;
    if (x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y) && !(x == 1 && y == 1)) xr = x, yr = y;
  }
  // A quarter turn by the orientation tag turns the resolutions with the picture.
  if (auto header = vellith::image_header_size(bytes); header && (header->first != w || header->second != h))
    std::swap(xr, yr);
  if (xr != 72 || yr != 72) {
    const float fx = float(72.0 / xr), fy = float(72.0 / yr);
    rescale_nodes(doc->nodes, fx, fy);
    rescale_nodes(doc->page_items, fx, fy);
    for (auto& [n, img] : doc->page_images) img.dpi = scaled_dpi(img.dpi, fx);
  }
  return doc;
}

}  // namespace vellith::pdf::pipeline
