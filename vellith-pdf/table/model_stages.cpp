/*
 * Fills three slots of the pipeline's stage table: the layout loader, the check that the layout
 * model file is present, and the table loader.
 */
#include "vellith-pdf/table/model_stages.h"

#include <mutex>

#include "vellith-pdf/layout/model.h"
#include "vellith-pdf/pipeline/stages.h"
#include "vellith-pdf/table/page_tables.h"

namespace vellith::pdf {

void register_layout_and_table_stages() {
  static std::once_flag once;
  // Repeated calls register nothing more, and a concurrent caller waits here until the first
  // registration has finished.
  std::call_once(once, [] {
    pipeline::register_pipeline_stages([](pipeline::PipelineStages& s) {
      s.load_layout_model = [](int intra) -> std::expected<std::unique_ptr<pipeline::LayoutModel>, std::string> {
        // The loader's own pointer type is rewrapped as the pipeline's base type; an error text
        // passes through unchanged.
        auto m = layout::load_layout_model(intra);
        if (!m) return std::unexpected(m.error());
        return std::unique_ptr<pipeline::LayoutModel>(std::move(*m));
      };
      s.layout_model_present = layout::layout_model_file_present;
      s.build_tableformer_decoder = table::load_table_stage;
    });
  });
}

}  // namespace vellith::pdf
