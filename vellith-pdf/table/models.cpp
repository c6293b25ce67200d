/*
 * Turns environment settings and files on disk into a ready model set, or into nothing, in which
 * case tables are rebuilt geometrically. Paths are chosen first, all three are checked for
 * existence, each becomes a session, and only then do the loaded decoder's declared inputs settle
 * protocol, batching and cache placement. Two process-wide flags hold the missing-file and
 * load-failure messages to one line each, however often loading is tried.
 */
#include "vellith-pdf/table/models.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "vellith-onnx/extras.h"
#include "vellith-onnx/models_dir.h"
#include "vellith-onnx/providers.h"
#include "vellith-pdf/render/stage_timing.h"
#include "vellith/env.h"

namespace vellith::pdf::table {

namespace {

// Tests existence only, so a file that exists but cannot be opened passes here and fails later,
// when its session is built.
bool metadata_readable(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st);
}

// Text and newline go out in a single write, which keeps lines from several threads from being
// split at the newline.
void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::atomic<bool> g_not_found_reported{false};
std::atomic<bool> g_load_failure_reported{false};

bool prefer_fp32() { return vellith::env_flag("VELLITH_FP32") || onnx::execution_provider_prefers_fp32(); }

// An environment value wins without any check of the file. Otherwise the first existing candidate
// is taken, so order means preference. With none present the last resort is still returned, which
// gives the caller a path to name in its message.
std::string choose(const char* env_name, std::initializer_list<const char*> candidates, const char* last_resort) {
  if (auto p = vellith::env_string(env_name)) return *p;
  for (const char* name : candidates) {
    std::string p = vellith::models_dir_path(std::string(".models/tableformer/") + name);
    if (metadata_readable(p)) return p;
  }
  return vellith::models_dir_path(std::string(".models/tableformer/") + last_resort);
}

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TableFormerPaths load_tableformer_models() {
  TableFormerPaths p;
  const bool fp32 = prefer_fp32();
  // Without the fp32 preference the half-precision encoder is tried first, and encoder.onnx serves
  // when it is absent.
  p.encoder = fp32 ? choose("VELLITH_TABLEFORMER_ENCODER", {"encoder.onnx"}, "encoder.onnx")
                   : choose("VELLITH_TABLEFORMER_ENCODER", {"encoder_fp16.onnx", "encoder.onnx"}, "encoder.onnx");
  // Both lists put the decoders with caches first; the int8 file is a candidate only when fp32 is
  // not preferred.
  p.decoder =
      fp32 ? choose("VELLITH_TABLEFORMER_DECODER", {"decoder_kv_layers.onnx", "decoder_kv.onnx", "decoder.onnx"},
                    "decoder.onnx")
           : choose("VELLITH_TABLEFORMER_DECODER",
                    {"decoder_kv_layers.onnx", "decoder_kv.onnx", "decoder_int8.onnx", "decoder.onnx"}, "decoder.onnx");
  p.bbox = choose("VELLITH_TABLEFORMER_BBOX", {}, "bbox.onnx");
  return p;
}

// The order of the tests matters: kind 3 also depends on the encoder's cross_kt_* tensors, so a
// decoder declaring both names must be caught by cache_kt_0 before the kind 2 test.
int decoder_kind_of(const onnx::Session& decoder) {
  const auto& in = decoder.input_names();
  if (has_name(in, "cache_kt_0")) return 3;
  if (has_name(in, "cross_kt_0")) return 2;
  if (has_name(in, "cache_k")) return 1;
  return 0;
}

std::expected<onnx::Session, std::string> build_tableformer_session(const std::string& path, bool memory_pattern,
                                                                    int intra_threads) {
  auto builder = onnx::new_session_builder();
  if (!builder) return std::unexpected(builder.error());
  // ONNX Runtime reads 0 as "choose a thread count yourself", so zero and negative requests become
  // 1.
  if (auto r = builder->set_intra_threads(std::max(intra_threads, 1)); !r) return std::unexpected(r.error());
  if (auto r = onnx::set_memory_pattern(*builder, memory_pattern); !r) return std::unexpected(r.error());
  auto configured = onnx::configure_session_builder(std::move(*builder));
  if (!configured) return std::unexpected(configured.error());
  auto s = onnx::commit_session_cached(std::move(*configured), path, memory_pattern ? "mem_pattern" : "no_mem_pattern");
  // The loader in build_tableformer_decoder looks for this prefix to avoid adding it twice; change
  // both together.
  if (!s) return std::unexpected(fmt::format("tableformer load {}: {}", path, s.error()));
  return s;
}

std::optional<TableFormerModels> build_tableformer_decoder(int intra_threads) {
  const TableFormerPaths paths = load_tableformer_models();
  const bool timing = stage_timing_enabled();
  if (timing) write_line("vellith-pdf: tableformer decoder: " + paths.decoder);
  for (const std::string* p : {&paths.encoder, &paths.decoder, &paths.bbox}) {
    if (metadata_readable(*p)) continue;
    // The exchange returns the old value, so of several threads arriving together just one sees
    // false and prints.
    if (!g_not_found_reported.exchange(true))
      write_line(fmt::format(
          "vellith.lib: TableFormer models not found (checked {}, {}, {}); tables will use geometric reconstruction "
          "instead of ML table-structure recognition. Set VELLITH_TABLEFORMER_ENCODER / VELLITH_TABLEFORMER_DECODER / "
          "VELLITH_TABLEFORMER_BBOX to enable it (see README.md).",
          paths.encoder, paths.decoder, paths.bbox));
    return std::nullopt;
  }
  TableFormerModels m;
  // A file that is there but does not load would otherwise drop table structure without a word.
  auto load = [&](const std::string& path, bool pattern, int threads, onnx::Session& into) {
    auto s = build_tableformer_session(path, pattern, threads);
    if (s) {
      into = std::move(*s);
      return true;
    }
    if (!g_load_failure_reported.exchange(true)) {
      std::string why = s.error();
      // Errors from the builder steps before the commit carry no path, so it is added here; commit
      // errors already have it.
      if (!why.starts_with("tableformer load ")) why = fmt::format("tableformer load {}: {}", path, why);
      write_line("vellith-pdf: " + why +
                 "; tables will use geometric reconstruction instead of ML table-structure recognition");
    }
    return false;
  };
  // Evaluation stops at the first failure, so later files are not loaded in vain. The decoder gets
  // one thread whatever the caller asked for.
  if (!load(paths.encoder, true, intra_threads, m.encoder) || !load(paths.decoder, false, 1, m.decoder) ||
      !load(paths.bbox, false, intra_threads, m.bbox_head))
    return std::nullopt;
  m.decoder_kind = decoder_kind_of(m.decoder);
  // Each file can load by itself and the set still not fit together: these kinds take per-layer
  // cross tensors from the encoder, so a mismatch is caught here rather than at the first decode.
  if ((m.decoder_kind == 3 || m.decoder_kind == 2) && !has_name(m.encoder.output_names(), "cross_kt_0")) {
    write_line(
        "vellith-pdf: tableformer decoder needs per-layer cross tensors (cross_kt_*) the encoder doesn't emit — "
        "re-download or re-export the model set (scripts/install/export_tableformer.py); falling back to geometric "
        "tables");
    return std::nullopt;
  }
  if (m.decoder_kind == 3 || m.decoder_kind == 2) {
    // A negative size marks a dynamic axis. A tag input of shape [-1, 1] can take several tables
    // per step, while [1, 1] leaves batched false, as do unreadable or empty dimensions.
    auto dims = onnx::input_dims(m.decoder, "tag");
    m.batched = dims && !dims->empty() && (*dims)[0] < 0;
    if (m.batched && timing) write_line("vellith-pdf: tableformer decoder batches a page's tables per step");
  }
  if (m.decoder_kind == 3) {
    // Presence is tested apart from the value, so a variable that is set decides either way and
    // CUDA detection counts only when it is unset.
    if (vellith::env_string("VELLITH_TF_IOBINDING"))
      m.device_caches = vellith::env_flag("VELLITH_TF_IOBINDING");
    else
      m.device_caches = onnx::cuda_in_use();
    if (m.device_caches && timing) write_line("vellith-pdf: tableformer decoder keeps its caches on the device");
  }
  return m;
}

}  // namespace vellith::pdf::table
