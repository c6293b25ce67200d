/*
 * Builds the set of pipeline stages by filling in the built-in ones and then letting each
 * registered callback change it, in order of registration, so a later callback has the last word.
 */
#include "vellith-pdf/pipeline/assemble.h"

#include <mutex>

#include "vellith-pdf/assembly/assemble.h"
#include "vellith-pdf/assembly/uncovered.h"

namespace vellith::pdf::pipeline {

std::vector<LayoutCluster> builtin_text_clusters(std::span<const TextCell> cells) {
  std::vector<LayoutCluster> out;
  assembly::add_uncovered_cell_clusters(out, cells);
  return out;
}

namespace {
std::mutex& registry_mu() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void(PipelineStages&)>>& registry() {
  static std::vector<std::function<void(PipelineStages&)>> r;
  return r;
}
}  // namespace

PipelineStages default_pipeline_stages() {
  PipelineStages s;
  s.assemble_page = assembly::assemble_page;
  s.resolve_overlapping_clusters = builtin_text_clusters;
  std::lock_guard l(registry_mu());
  // The callbacks run under the lock, so one that registers stages or asks for the defaults would
  // lock the mutex twice.
  for (const auto& add : registry()) add(s);
  return s;
}

void register_pipeline_stages(const std::function<void(PipelineStages&)>& add) {
  std::lock_guard l(registry_mu());
  registry().push_back(add);
}

}  // namespace vellith::pdf::pipeline
