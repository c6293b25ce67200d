#include "paper_engine/convert.h"

#include <atomic>

#include "vellith-core/document.h"
#include "vellith-pdf/ocr/page_ocr.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/embedded_figure.h"
#include "vellith-pdf/table/model_stages.h"
#include "vellith/backend/markdown/markdown.h"
#include "vellith/backend/offcrypto/decrypt.h"
#include "vellith/converter.h"
#include "vellith/redact/pass.h"

namespace zelto::paper_engine {

const vellith::Converter& paper_converter() {
  // The stages this program links; a library that provides one plugs it in here.
  static const vellith::Converter converter{[] {
    vellith::ConverterStages stages;
    vellith::pdf::register_layout_and_table_stages();
    vellith::pdf::ocr::register_ocr_stage();
    vellith::pdf::pipeline::add_pdf_stages(stages);
    stages.render_embedded_pdf = vellith::pdf::pipeline::render_embedded_pdf;
    vellith::offcrypto::add_decryption_stage(stages);
    vellith::add_redaction_stage(stages);
    vellith::add_markdown_stages(stages);
    return stages;
  }()};
  return converter;
}

std::expected<std::string, std::string> convert_with_vellith(std::string_view pdf, const std::string& ocr_language,
                                                             const std::function<void(uint64_t, uint64_t)>& progress) {
  // The last page total the converter reported, shared with its worker threads.
  auto total_cell = std::make_shared<std::atomic<uint64_t>>(1);
  vellith::ConvertOptions options = vellith::default_convert_options();
  options.time_limit = vellith::TimeLimit{900, 0};
  options.broken_text_layer_ocr = true;
  options.script_positions = true;
  options.heading_hierarchy = true;
  options.keep_typography = 1;
  options.ocr_lang = ocr_language;
  // Without a layout model (none linked, or its model file not installed) born-digital papers go
  // through their text layer alone; the converter is made first, which registers the stages.
  const vellith::Converter& converter = paper_converter();
  if (!vellith::pdf::pipeline::layout_model_available()) options.text_layer_only = 2;
  options = vellith::add_progress_callback(
      std::move(options), vellith::make_progress_callback([total_cell, progress](const vellith::ProgressUpdate& u) {
        const auto* page = std::get_if<vellith::progress::PageCompleted>(&u.event);
        if (!page) return;
        uint64_t total = page->total == 0 ? 1 : page->total;
        total_cell->store(total);
        progress(page->done, total);
      }));
  auto outcome =
      vellith::convert_file(converter, vellith::file_bytes("paper.pdf", pdf, vellith::InputFormat::pdf), options);
  if (!outcome) return std::unexpected(vellith::display(outcome.error()));
  if (outcome->status == vellith::ConversionStatus::failure)
    return std::unexpected("无法解析这份 PDF：" +
                           (outcome->warnings.empty() ? std::string("未知原因") : outcome->warnings.front().message));
  uint64_t n = total_cell->load();
  progress(n, n);
  return vellith::document_to_json(outcome->document);
}

}  // namespace zelto::paper_engine
