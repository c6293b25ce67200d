/*
 * Opens one ONNX model file as a session in three steps, builder, configuration, commit, and
 * answers with none as soon as one of them fails, so the caller has to test the result before
 * using it.
 */
#include "vellith-pdf/ocr/code_formula.h"

#include <fmt/format.h>

#include "vellith-pdf/ocr/util.h"

namespace vellith::pdf::ocr {

std::optional<onnx::Session> load_code_formula_session(unsigned intra_threads, std::filesystem::path model) {
  auto b = onnx::new_session_builder();
  if (!b) {
    warn_line(fmt::format("vellith-pdf: CodeFormula: {}", b.error()));
    return std::nullopt;
  }
  if (auto r = b->set_intra_threads(int(intra_threads)); !r) return std::nullopt;
  // The builder is moved into each next step, so the steps cannot be reordered or repeated on the
  // same object.
  auto c = onnx::configure_session_builder(std::move(*b));
  if (!c) {
    warn_line(fmt::format("vellith-pdf: CodeFormula: {}", c.error()));
    return std::nullopt;
  }
  // The parts are opened as they are: the optimised-graph cache is for the page models.
  auto s = onnx::commit_session_direct(std::move(*c), model);
  if (!s) {
    warn_line(fmt::format("vellith-pdf: CodeFormula load {}: {}", model.string(), s.error()));
    return std::nullopt;
  }
  return std::move(*s);
}

}  // namespace vellith::pdf::ocr
