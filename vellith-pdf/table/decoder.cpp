/*
 * Runs the decoder model for one step, turning the latest tags and the attention caches into the
 * next tags and their hidden vectors. decode_table_structure_step hands the call to a stacked,
 * device or host variant; decode_one_table_step reuses it for kinds 2 and 3 and runs kinds 1 and 0
 * itself. What a step must remember lives in the caller's DecoderCaches, filled by the first step
 * and read by the next. Steps of one decode must therefore run in order on the same object, and a
 * new decode needs a fresh one.
 */
#include "vellith-pdf/table/decoder.h"

#include <cstdio>

#include <fmt/format.h>

#include "vellith-pdf/table/otsl.h"
#include "vellith-pdf/table/scores.h"

namespace vellith::pdf::table {

namespace {

void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// The token axis is last for the first six tensors and third for the other six, yet both layouts
// hold rows x 512 x t values. With 2 rows and 3 tokens, tensor 0 is [2, 8, 64, 3] and tensor 6 is
// [2, 8, 3, 64], 3,072 values each.
std::vector<int64_t> cache_shape(size_t i, size_t rows, size_t t) {
  const auto r = static_cast<int64_t>(rows), tt = static_cast<int64_t>(t);
  return i < kDecoderLayers ? std::vector<int64_t>{r, 8, 64, tt} : std::vector<int64_t>{r, 8, tt, 64};
}

// A token count of 0 keeps the rank of each shape but leaves it without values, which tells the
// first step that there is no past.
std::expected<std::vector<onnx::Value>, std::string> zero_length_caches(const onnx::Session& decoder, size_t rows) {
  std::vector<onnx::Value> out;
  for (size_t i = 0; i < kCacheTensors; ++i) {
    auto v = onnx::session_float_tensor(decoder, cache_shape(i, rows, 0));
    if (!v) return std::unexpected("tableformer: empty kv cache: " + v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Makes an [n, 1] tensor, where n is the number of tables in a cached step but the length of the
// tag sequence for kind 0.
std::expected<onnx::Value, std::string> tag_tensor(std::span<const uint64_t> tags, const char* what) {
  std::vector<int64_t> values(tags.begin(), tags.end());
  const int64_t shape[] = {static_cast<int64_t>(tags.size()), 1};
  auto v = onnx::owned_int64_tensor(values, shape);
  if (!v) return std::unexpected(fmt::format("tableformer: {}: {}", what, v.error()));
  return v;
}

// The output tensor goes away with the step's result list while the hidden values travel on to the
// caller, so they are copied.
std::expected<std::vector<float>, std::string> copy_hidden(const onnx::Value& hidden) {
  if (hidden.element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("tableformer: hidden: not a float tensor"));
  auto f = hidden.floats();
  return std::vector<float>(f.begin(), f.end());
}

std::expected<std::vector<uint64_t>, std::string> greedy_of(const onnx::Value& logits, size_t rows) {
  if (logits.element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("tableformer: logits: not a float tensor"));
  return greedy_tags(logits.floats(), rows);
}

// Kind 3 with the two host buffers.
std::expected<StepOutput, std::string> host_step(TableFormerModels& m, std::span<const uint64_t> last_tags,
                                                 const CrossTensors& cross, DecoderCaches& caches) {
  const size_t rows = last_tags.size();
  // The first step allocates both buffers for the full length, so no later step has to grow them.
  // One row costs 12 x 524,288 floats a buffer, which is 24 MiB, or 48 MiB for the pair.
  if (!caches.host) {
    auto empty = zero_length_caches(m.decoder, rows);
    if (!empty) return std::unexpected(empty.error());
    HostLayerCaches h;
    h.rows = rows;
    h.region = rows * kCacheRegionPerRow;
    h.a.assign(kCacheTensors * h.region, 0.0f);
    h.b.assign(kCacheTensors * h.region, 0.0f);
    h.empty = std::move(*empty);
    caches.host = std::move(h);
  }
  HostLayerCaches& h = *caches.host;
  // Region size and cache shapes come from the row count of the first step, so a different count
  // would slice the buffers wrongly. The token limit is tested before the run because this step
  // writes one token more than is stored.
  if (h.rows != rows || h.tokens >= kMaxDecodeSteps)
    return std::unexpected(fmt::format("tableformer: kv cache for {} rows at {} tokens, asked for {} rows one more",
                                       h.rows, h.tokens, rows));
  auto tag = tag_tensor(last_tags, "tag");
  if (!tag) return std::unexpected(tag.error());
  // One buffer is read while the other is written. Growing in place would not work for the first
  // six tensors: their token axis is last, so offsets depend on t. Element [0, 0, 1, 0] sits at
  // offset 3 when t is 3 and at offset 4 when t is 4.
  std::vector<float>& current = h.toggle ? h.b : h.a;
  std::vector<float>& other = h.toggle ? h.a : h.b;
  const size_t t = h.tokens;
  std::vector<onnx::Value> views;
  views.reserve(kCacheTensors);
  for (size_t i = 0; i < kCacheTensors; ++i) {
    if (t == 0) {
      views.push_back(h.empty[i]);
      continue;
    }
    // Regions start at fixed distances but are filled only from the front. For 2 rows and 3
    // tokens, tensor i starts at i x 1,048,576 and spans 3,072 values.
    auto v = onnx::borrowed_tensor(current.data() + i * h.region, rows * 512 * t, cache_shape(i, rows, t), &m.decoder);
    if (!v) return std::unexpected(fmt::format("tableformer: {}: {}", cache_input_name(i), v.error()));
    views.push_back(std::move(*v));
  }
  std::vector<onnx::NamedInput> inputs;
  inputs.push_back({"tag", &*tag});
  for (size_t i = 0; i < kCacheTensors; ++i) inputs.push_back({cache_input_name(i), &views[i]});
  for (const auto& [name, value] : cross) inputs.push_back({name, &value});

  std::vector<std::string> names = {"logits", "hidden"};
  std::vector<onnx::Value> grown;
  grown.reserve(kCacheTensors);
  for (size_t i = 0; i < kCacheTensors; ++i) {
    names.push_back("out_" + cache_input_name(i));
    auto v = onnx::borrowed_tensor(other.data() + i * h.region, h.region, cache_shape(i, rows, t + 1), &m.decoder);
    if (!v) return std::unexpected("tableformer: kv cache output: " + v.error());
    grown.push_back(std::move(*v));
  }
  // This list runs parallel to `names`: logits and hidden have no buffer here and stay null, then
  // come the 12 cache views. Their addresses are taken only once `grown` is complete.
  std::vector<onnx::Value*> prealloc = {nullptr, nullptr};
  for (auto& g : grown) prealloc.push_back(&g);
  auto options = onnx::shrinking_run_options();
  if (!options) return std::unexpected(options.error());
  auto out = onnx::run_into(m.decoder, inputs, names, prealloc, &*options);
  if (!out) return std::unexpected("tableformer: decode: " + out.error());
  auto tags = greedy_of((*out)[0], rows);
  if (!tags) return std::unexpected(tags.error());
  auto hidden = copy_hidden((*out)[1]);
  if (!hidden) return std::unexpected(hidden.error());
  // Advancing last means that an error above leaves the count and the toggle as they were, still
  // naming the buffer that was only read.
  ++h.tokens;
  h.toggle = !h.toggle;
  return StepOutput{std::move(*tags), std::move(*hidden)};
}

// Kind 3 with the caches kept bound between steps.
std::expected<StepOutput, std::string> device_step(TableFormerModels& m, std::span<const uint64_t> last_tags,
                                                   const CrossTensors& cross, DecoderCaches& caches) {
  const size_t rows = last_tags.size();
  if (!caches.device) {
    auto binding = onnx::IoBinding::create(m.decoder);
    if (!binding) return std::unexpected("tableformer: io binding: " + binding.error());
    // The cross tensors stay the same for a whole decode, so they are bound once, unlike the tag
    // and the caches. caches.device is set only after all of this setup has worked, so a failed
    // setup leaves it empty.
    for (const auto& [name, value] : cross)
      if (auto r = binding->bind_input(name, value); !r)
        return std::unexpected(fmt::format("tableformer: {}: {}", name, r.error()));
    if (auto r = binding->synchronize_inputs(); !r) return std::unexpected("tableformer: cross inputs: " + r.error());
    auto empty = zero_length_caches(m.decoder, rows);
    if (!empty) return std::unexpected(empty.error());
    caches.device = DeviceLayerCaches{std::move(*binding), {}, std::move(*empty), rows, 0};
  }
  DeviceLayerCaches& d = *caches.device;
  if (d.rows != rows || d.tokens >= kMaxDecodeSteps)
    return std::unexpected(fmt::format("tableformer: kv cache for {} rows at {} tokens, asked for {} rows one more",
                                       d.rows, d.tokens, rows));
  auto tag = tag_tensor(last_tags, "tag");
  if (!tag) return std::unexpected(tag.error());
  if (auto r = d.binding.bind_input("tag", *tag); !r) return std::unexpected("tableformer: tag: " + r.error());
  // The order of binding decides where results are found after the run: the 12 caches at 0 to 11,
  // logits at 12 and hidden at 13.
  d.binding.clear_outputs();
  for (size_t i = 0; i < kCacheTensors; ++i) {
    const onnx::Value& in = d.tokens == 0 ? d.empty[i] : d.previous[i];
    if (auto r = d.binding.bind_input(cache_input_name(i), in); !r)
      return std::unexpected(fmt::format("tableformer: {}: {}", cache_input_name(i), r.error()));
    const std::string out = "out_" + cache_input_name(i);
    if (auto r = d.binding.bind_output_to_host(out); !r)
      return std::unexpected(fmt::format("tableformer: {}: {}", out, r.error()));
  }
  for (const char* name : {"logits", "hidden"})
    if (auto r = d.binding.bind_output_to_host(name); !r)
      return std::unexpected(fmt::format("tableformer: {}: {}", name, r.error()));
  std::optional<onnx::RunOptions> first;
  if (d.tokens == 0) first = onnx::shared_run_options();
  if (auto r = d.binding.run(first ? &*first : nullptr); !r)
    return std::unexpected("tableformer: decode: " + r.error());
  auto outputs = d.binding.outputs();
  if (!outputs) return std::unexpected("tableformer: decode: " + outputs.error());
  if (outputs->size() != kCacheTensors + 2) return std::unexpected(std::string("tableformer: logits missing"));
  auto tags = greedy_of((*outputs)[kCacheTensors], rows);
  if (!tags) return std::unexpected(tags.error());
  auto hidden = copy_hidden((*outputs)[kCacheTensors + 1]);
  if (!hidden) return std::unexpected(hidden.error());
  // All 12 caches are checked before any of them replaces `previous`, so a missing one leaves the
  // set and the token count of the last good step in place.
  for (size_t i = 0; i < kCacheTensors; ++i)
    if (!(*outputs)[i]) return std::unexpected(fmt::format("tableformer: out_{} missing", cache_input_name(i)));
  d.previous.assign(outputs->begin(), outputs->begin() + kCacheTensors);
  ++d.tokens;
  return StepOutput{std::move(*tags), std::move(*hidden)};
}

// Kind 2: stacked caches, per-layer cross tensors.
std::expected<StepOutput, std::string> stacked_step(TableFormerModels& m, std::span<const uint64_t> last_tags,
                                                    const CrossTensors& cross, DecoderCaches& caches,
                                                    const EmptyCaches& empty) {
  auto tag = tag_tensor(last_tags, "tag");
  if (!tag) return std::unexpected(tag.error());
  // The stored pair is used only when both halves exist; before that, `empty` must hold the key
  // and value made by make_empty_caches for this row count.
  const bool stored = caches.stacked_k && caches.stacked_v;
  std::vector<onnx::NamedInput> inputs = {{"tag", &*tag},
                                          {"cache_k", stored ? &*caches.stacked_k : &*empty.key},
                                          {"cache_v", stored ? &*caches.stacked_v : &*empty.value}};
  for (const auto& [name, value] : cross) inputs.push_back({name, &value});
  const std::string names[] = {"logits", "hidden", "out_cache_k", "out_cache_v"};
  auto out = onnx::run_session(m.decoder, inputs, names);
  if (!out) return std::unexpected("tableformer: decode: " + out.error());
  auto tags = greedy_of((*out)[0], last_tags.size());
  if (!tags) return std::unexpected(tags.error());
  auto hidden = copy_hidden((*out)[1]);
  if (!hidden) return std::unexpected(hidden.error());
  if (!(*out)[2]) return std::unexpected(std::string("tableformer: out_cache_k missing"));
  caches.stacked_k = std::move((*out)[2]);
  if (!(*out)[3]) return std::unexpected(std::string("tableformer: out_cache_v missing"));
  caches.stacked_v = std::move((*out)[3]);
  return StepOutput{std::move(*tags), std::move(*hidden)};
}

}  // namespace

// Index 0 gives cache_kt_0, 5 gives cache_kt_5, 6 gives cache_v_0 and 11 gives cache_v_5. The
// order has to agree with cache_shape, and the matching model output is the same name after out_.
std::string cache_input_name(size_t i) {
  return i < kDecoderLayers ? fmt::format("cache_kt_{}", i) : fmt::format("cache_v_{}", i - kDecoderLayers);
}

// Splits the scores evenly: 26 scores for 2 rows give slices of 13, and the position of the best
// score within its slice is the tag. The first test rules out a division by zero and leaves at
// least one score a row.
std::expected<std::vector<uint64_t>, std::string> greedy_tags(std::span<const float> logits, size_t rows) {
  if (rows == 0 || logits.size() < rows)
    return std::unexpected(fmt::format("tableformer: logits: {} scores for {} rows", logits.size(), rows));
  const size_t v = logits.size() / rows;
  std::vector<uint64_t> tags(rows);
  for (size_t r = 0; r < rows; ++r) tags[r] = argmax_last(logits.subspan(r * v, v));
  return tags;
}

// The zero is the second dimension for kind 0 and the fourth for the others. Kind 0 ignores `rows`
// because it is decoded one table at a time. The kind 3 steps do not read the result, as they
// build per-layer empties of their own.
std::expected<EmptyCaches, std::string> make_empty_caches(const onnx::Session& decoder, int decoder_kind, size_t rows) {
  EmptyCaches e;
  if (decoder_kind == 0) {
    const int64_t shape[] = {6, 0, 1, 512};
    auto v = onnx::session_float_tensor(decoder, shape);
    if (!v) return std::unexpected("tableformer: empty cache: " + v.error());
    e.single = std::move(*v);
    return e;
  }
  const int64_t shape[] = {6, static_cast<int64_t>(rows), 8, 0, 64};
  auto k = onnx::session_float_tensor(decoder, shape);
  if (!k) return std::unexpected("tableformer: empty kv cache: " + k.error());
  auto v = onnx::session_float_tensor(decoder, shape);
  if (!v) return std::unexpected("tableformer: empty kv cache: " + v.error());
  e.key = std::move(*k);
  e.value = std::move(*v);
  return e;
}

std::expected<StepOutput, std::string> decode_table_structure_step(TableFormerModels& models,
                                                                   std::span<const uint64_t> last_tags,
                                                                   const CrossTensors& cross, DecoderCaches& caches,
                                                                   const EmptyCaches& empty) {
  if (last_tags.empty()) return std::unexpected(std::string("tableformer: tag: no rows"));
  if (models.decoder_kind == 2) return stacked_step(models, last_tags, cross, caches, empty);
  if (models.device_caches) {
    auto r = device_step(models, last_tags, cross, caches);
    // An error is final once a step has succeeded on the device, because the tokens so far exist
    // only in those caches and the host buffers would start from none. Before that nothing is
    // lost, and host_step runs the same tags again.
    if (r || (caches.device && caches.device->tokens > 0)) return r;
    write_line(fmt::format(
        "vellith-pdf: tableformer: device-resident decode unavailable ({}); decoding with host caches", r.error()));
    // The flag belongs to the models, so later decodes with them go straight to the host buffers.
    models.device_caches = false;
    caches.device.reset();
  }
  return host_step(models, last_tags, cross, caches);
}

std::expected<std::pair<uint64_t, std::vector<float>>, std::string> decode_one_table_step(
    TableFormerModels& models, std::span<const uint64_t> sequence, const TableEncoding& encoding, DecoderCaches& caches,
    const EmptyCaches& empty) {
  if (sequence.empty()) return std::unexpected(std::string("tableformer: tag: empty sequence"));
  // For these kinds a single table is a batch of one row. The caches already cover the earlier
  // tags, so only the newest is passed, and the one tag returned is the answer.
  if (models.decoder_kind == 3 || models.decoder_kind == 2) {
    auto r = decode_table_structure_step(models, sequence.last(1), encoding.cross_layers, caches, empty);
    if (!r) return std::unexpected(r.error());
    return std::pair{r->tags.front(), std::move(r->hidden)};
  }
  if (!encoding.cross_k || !encoding.cross_v)
    return std::unexpected(std::string("tableformer: stacked cross K/V missing"));
  const bool kind1 = models.decoder_kind == 1;
  // Kind 1 has its past in the caches and needs just the last tag; kind 0 is given the whole
  // sequence on each step beside its cache. After five tags the shapes are [1, 1] and [5, 1].
  auto tag = kind1 ? tag_tensor(sequence.last(1), "tag") : tag_tensor(sequence, "tags");
  if (!tag) return std::unexpected(tag.error());
  std::vector<onnx::NamedInput> inputs;
  std::vector<std::string> names = {"logits", "hidden"};
  if (kind1) {
    const bool stored = caches.stacked_k && caches.stacked_v;
    inputs = {{"tag", &*tag},
              {"cross_k", &*encoding.cross_k},
              {"cross_v", &*encoding.cross_v},
              {"cache_k", stored ? &*caches.stacked_k : &*empty.key},
              {"cache_v", stored ? &*caches.stacked_v : &*empty.value}};
    names.insert(names.end(), {"out_cache_k", "out_cache_v"});
  } else {
    // The fallback is `empty.single`, which make_empty_caches fills only when called for kind 0.
    inputs = {{"tags", &*tag},
              {"cross_k", &*encoding.cross_k},
              {"cross_v", &*encoding.cross_v},
              {"cache", caches.stacked_k ? &*caches.stacked_k : &*empty.single}};
    names.emplace_back("out_cache");
  }
  auto out = onnx::run_session(models.decoder, inputs, names);
  if (!out) return std::unexpected("tableformer: decode: " + out.error());
  if ((*out)[0].element_type() != onnx::ElementType::Float)
    return std::unexpected(std::string("tableformer: logits: not a float tensor"));
  const uint64_t next = argmax_last((*out)[0].floats());
  auto hidden = copy_hidden((*out)[1]);
  if (!hidden) return std::unexpected(hidden.error());
  if (kind1) {
    if (!(*out)[2]) return std::unexpected(std::string("tableformer: out_cache_k missing"));
    caches.stacked_k = std::move((*out)[2]);
    if (!(*out)[3]) return std::unexpected(std::string("tableformer: out_cache_v missing"));
    caches.stacked_v = std::move((*out)[3]);
  } else {
    if (!(*out)[2]) return std::unexpected(std::string("tableformer: decoder output out_cache missing"));
    caches.stacked_k = std::move((*out)[2]);
  }
  return std::pair{next, std::move(*hidden)};
}

}  // namespace vellith::pdf::table
