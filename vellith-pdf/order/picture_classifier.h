// The picture classifier: a small image model that ranks 26 figure classes (photograph, bar chart,
// logo, chemistry structure, ...) for a picture. PDF pictures keep the list; other documents use
// the top class to decide whether a picture is OCR'd. The model is optional: without it pictures
// carry no classification.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith-onnx/session.h"
#include "vellith-pdf/pipeline/stages.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::order {

// (label, confidence), the order of `ClusterEnrichment::classes`.
using PictureClass = std::pair<std::string, float>;

// The label of output position `i`; "other" past the table's 26 entries.
std::string_view picture_class_label(size_t i);
// The model file: VELLITH_PICTURE_CLASSIFIER_ONNX, else the 8-bit file of the models folder when it
// is there and full precision is not asked for, else the full-precision file.
std::string picture_classifier_path();
// The session, or none after one warning line (missing file, refused options, unloadable model).
std::unique_ptr<onnx::Session> load_picture_classifier(size_t intra_threads);
// Every class with its softmax probability, most likely first (equal ones in table order).
std::expected<std::vector<PictureClass>, std::string> classify_pictures(const onnx::Session& session,
                                                                        const render::PageImage& picture);
// Softmax over the logits, largest value first; NaN logits are left out of the maximum.
std::vector<PictureClass> rank_picture_classes(std::span<const float> logits);

// One classifier per pipeline, loaded on first use and shared by its users under the lock. A failed
// load is not retried.
struct PictureClassifierSlot {
  std::mutex mu;
  bool tried = false;
  std::unique_ptr<onnx::Session> session;  // null when absent
};
// Intra-op threads for the enrichment models: VELLITH_PDF_THREADS, else the machine's parallelism.
size_t enrichment_threads();
// The classes of one picture of a document that is not a PDF; none when the model is absent or the
// classification failed (printed).
std::optional<std::vector<PictureClass>> classify_document_pictures(PictureClassifierSlot& slot,
                                                                    const render::PageImage& picture);

// The page step's classification: each "picture" cluster, in order, cut from the page image at 2 px
// per point and classified into its enrichment entry (index = cluster index). The slot is held for
// the whole page; a failure is printed for that picture ("vellith-pdf: page {n}: ...") and the
// others go on.
void classify_page_pictures(PictureClassifierSlot& slot, std::span<const pipeline::LayoutCluster> clusters,
                            const pipeline::PipelinePage& page, std::span<pipeline::ClusterEnrichment> enrichment,
                            uint32_t page_index);

}  // namespace vellith::pdf::order
