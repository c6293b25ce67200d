/*
 * Turns a batch of texts into vectors with an ONNX model, and brings such a vector to the fixed
 * embedding size. The first call creates the session slot, whose recorded input signature then
 * decides whether a batch goes in as hashed features or as token ids. Both ways end in
 * run_and_pool, which runs the model for its first output and reduces that to one normalized
 * vector per row. Failures come back as error text. Runs share the one session and take turns on
 * the slot's lock.
 */
#include "search/model_road.h"

#include <onnxruntime/onnxruntime_c_api.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <span>

#include "search/model_files.h"
#include "search/tokenizer.h"
#include "vellith-onnx/session.h"

namespace zelto::search {
namespace onnx = vellith::onnx;
namespace {

enum class Signature { Unsupported, Features, Tokens2, Tokens3 };

struct Input {
  bool tensor = false;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
};

// Keeps one entry per input in declared order. An input whose type cannot be read still gets an
// entry, marked as no tensor, so later inputs keep their positions; a failed count gives an empty
// list, which classify rejects.
std::vector<Input> declared_inputs(OrtSession* s) {
  const OrtApi& api = onnx::ort_api();
  std::vector<Input> out;
  size_t n = 0;
  if (OrtStatus* st = api.SessionGetInputCount(s, &n)) {
    api.ReleaseStatus(st);
    return out;
  }
  for (size_t i = 0; i < n; ++i) {
    Input in;
    OrtTypeInfo* info = nullptr;
    if (OrtStatus* st = api.SessionGetInputTypeInfo(s, i, &info)) {
      api.ReleaseStatus(st);
      out.push_back(in);
      continue;
    }
    ONNXType kind = ONNX_TYPE_UNKNOWN;
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // Each step runs only while no status is set, so there is at most one status to release. The
    // tensor pointer is a view into info and must not be used after ReleaseTypeInfo.
    OrtStatus* st = api.GetOnnxTypeFromTypeInfo(info, &kind);
    if (!st && kind == ONNX_TYPE_TENSOR) st = api.CastTypeInfoToTensorInfo(info, &tensor);
    if (!st && tensor) st = api.GetTensorElementType(tensor, &in.type);
    if (st) api.ReleaseStatus(st);
    in.tensor = !st && tensor;
    api.ReleaseTypeInfo(info);
    out.push_back(in);
  }
  return out;
}

// Only the first two inputs are checked by type. A float first input settles the matter alone; two
// int64 tensors give Tokens2, and with further inputs Tokens3.
Signature classify(const std::vector<Input>& in) {
  if (in.empty() || !in[0].tensor) return Signature::Unsupported;
  if (in[0].type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return Signature::Features;
  if (in[0].type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 || in.size() < 2) return Signature::Unsupported;
  if (!in[1].tensor || in[1].type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) return Signature::Unsupported;
  return in.size() == 2 ? Signature::Tokens2 : Signature::Tokens3;
}

// A non-empty error means the session must not be used. After creation the error and the signature
// are only read; the lock is for the runs.
struct SessionSlot {
  onnx::Session session;
  Signature signature = Signature::Unsupported;
  std::string error;  // set when the creation failed; never retried in this process
  std::mutex lock;
};

std::unique_ptr<SessionSlot> create_slot(const LocalModelPaths& configured) {
  auto slot = std::make_unique<SessionSlot>();
  // The model is looked for first: without one there is no reason to load the runtime.
  auto model = find_ort_model(configured);
  if (!model) {
    slot->error = "ORT embedding model is unavailable";
    return slot;
  }
  if (!onnx::runtime_environment()) {
    slot->error = "ORT runtime dylib is unavailable";
    return slot;
  }
  auto builder = onnx::new_session_builder();
  if (!builder) {
    slot->error = builder.error();
    return slot;
  }
  auto session = onnx::commit_session_direct(std::move(*builder), *model);
  if (!session) {
    slot->error = session.error();
    return slot;
  }
  slot->session = std::move(*session);
  slot->signature = classify(declared_inputs(slot->session.get()));
  return slot;
}

// The static is initialized once, even when threads arrive together, and from the first caller's
// paths. Later calls get the same slot whatever paths they pass, so changed settings need a new
// process.
SessionSlot& session_slot(const LocalModelPaths& configured) {
  static const std::unique_ptr<SessionSlot> slot = create_slot(configured);
  return *slot;
}

std::vector<float> normalized(const float* v, std::size_t n) {
  std::vector<float> out(v, v + n);
  l2_normalize(out.data(), out.size());
  return out;
}

// The rank picks the treatment: [rows, steps, width] is averaged over the unmasked steps, [rows,
// cols] is taken row by row, and a single dimension is one vector. The results are copies, so they
// outlive the output tensor.
std::expected<std::vector<std::vector<float>>, std::string> pool(const onnx::Value& out,
                                                                 const std::vector<int64_t>* mask,
                                                                 std::size_t mask_cols) {
  if (out.element_type() != onnx::ElementType::Float) return std::unexpected("ORT output is not a float tensor");
  auto shape = out.shape();
  auto data = out.floats();
  auto dim = [&](std::size_t i) { return static_cast<std::size_t>(std::max<int64_t>(0, shape[i])); };
  std::vector<std::vector<float>> vectors;
  if (shape.size() == 3) {
    if (!mask) return std::unexpected("attention mask is required for token output pooling");
    const std::size_t rows = dim(0), steps = dim(1), width = dim(2);
    // This check must come before the pointer arithmetic below, which trusts the shape.
    if (rows * steps * width > data.size()) return std::unexpected("ORT output is shorter than its shape");
    const std::size_t mask_rows = mask_cols ? mask->size() / mask_cols : 0;
    for (std::size_t b = 0; b < rows; ++b) {
      std::vector<float> sum(width, 0.0f);
      float count = 0;
      // Positions beyond the mask count as masked out.
      for (std::size_t t = 0; t < steps && b < mask_rows && t < mask_cols; ++t) {
        if ((*mask)[b * mask_cols + t] <= 0) continue;
        // Output and mask have different strides: rows of the output are steps long, rows of the
        // mask mask_cols. With 4 steps and width 384, row 1 and step 2 start at (1 * 4 + 2) * 384
        // = 2304.
        const float* h = data.data() + (b * steps + t) * width;
        for (std::size_t k = 0; k < width; ++k) sum[k] += h[k];
        count += 1;
      }
      // A row with no counted position would divide by zero; it skips the division.
      if (count > kEps)
        for (float& x : sum) x /= count;
      l2_normalize(sum.data(), sum.size());
      vectors.push_back(std::move(sum));
    }
    return vectors;
  }
  if (shape.size() == 2) {
    const std::size_t rows = dim(0), cols = dim(1);
    if (rows * cols > data.size()) return std::unexpected("ORT output is shorter than its shape");
    for (std::size_t r = 0; r < rows; ++r) vectors.push_back(normalized(data.data() + r * cols, cols));
    return vectors;
  }
  if (shape.size() == 1) {
    vectors.push_back(normalized(data.data(), data.size()));
    return vectors;
  }
  return std::unexpected("unsupported ORT output rank");
}

using Pooled = std::expected<std::vector<std::vector<float>>, std::string>;

Pooled run_and_pool(SessionSlot& slot, std::span<const onnx::NamedInput> inputs, const std::vector<int64_t>* mask,
                    std::size_t mask_cols) {
  if (slot.session.output_names().empty()) return std::unexpected("ORT session returned no outputs");
  const std::string outputs[] = {slot.session.output_names()[0]};
  auto ran = onnx::run_session(slot.session, inputs, outputs);
  if (!ran) return std::unexpected(ran.error());
  if (ran->empty()) return std::unexpected("ORT session returned no outputs");
  return pool((*ran)[0], mask, mask_cols);
}

Pooled run_features(SessionSlot& slot, const std::vector<std::string>& texts, const OrtTokenizerAsset* asset) {
  const std::size_t n = texts.size();
  std::vector<float> matrix;
  matrix.reserve(n * kFeatureDim);
  for (const auto& t : texts) {
    auto f = semantic_features_with(asset, t);
    matrix.insert(matrix.end(), f.begin(), f.end());
  }
  const int64_t shape[] = {static_cast<int64_t>(n), static_cast<int64_t>(kFeatureDim)};
  // The tensor is given the matrix's own buffer, so the matrix must stay alive and unchanged until
  // the run is over. The same holds for the id, mask and type vectors in run_tokens.
  auto tensor = onnx::borrowed_tensor(matrix.data(), matrix.size(), shape, &slot.session);
  if (!tensor) return std::unexpected(tensor.error());
  const onnx::NamedInput inputs[] = {{slot.session.input_names()[0], &*tensor}};
  return run_and_pool(slot, inputs, nullptr, 0);
}

Pooled run_tokens(SessionSlot& slot, const std::vector<std::string>& texts, const OrtTokenizerAsset* asset) {
  // An asset of the kTokenMeanPoolModelType kind may come without a vocabulary; the others need
  // one.
  if (!asset || (asset->model_type != kTokenMeanPoolModelType && asset->vocab.empty()))
    return std::unexpected("ORT tokenizer asset with vocab is unavailable");
  const std::size_t n = texts.size();
  std::vector<int64_t> ids;
  std::size_t length = 0;
  for (const auto& t : texts) {
    auto row = wordpiece_tokenize(t, *asset);
    // The last row's length stands for all of them. The shape [n, length] fits the flat id list
    // only if the tokenizer gives every text equally many ids.
    length = row.size();
    ids.insert(ids.end(), row.begin(), row.end());
  }
  // Without a pad token, or with one the vocabulary lacks, 0 is taken as the pad id.
  const int64_t pad = asset->special_tokens.pad ? lookup_vocab_id(*asset, *asset->special_tokens.pad).value_or(0) : 0;
  std::vector<int64_t> mask(ids.size()), types(ids.size(), 0);
  // With pad id 0, the ids 5, 9, 0, 0 give the mask 1, 1, 0, 0. The id alone decides, wherever it
  // stands.
  for (std::size_t i = 0; i < ids.size(); ++i) mask[i] = ids[i] != pad ? 1 : 0;
  const int64_t shape[] = {static_cast<int64_t>(n), static_cast<int64_t>(length)};
  auto id_tensor = onnx::borrowed_tensor_i64(ids.data(), ids.size(), shape, &slot.session);
  if (!id_tensor) return std::unexpected(id_tensor.error());
  auto mask_tensor = onnx::borrowed_tensor_i64(mask.data(), mask.size(), shape, &slot.session);
  if (!mask_tensor) return std::unexpected(mask_tensor.error());
  const auto& names = slot.session.input_names();
  if (slot.signature == Signature::Tokens2) {
    // Inputs are matched by position, under whatever names the model declares: ids first, then
    // mask. The same mask serves the pooling afterwards.
    const onnx::NamedInput inputs[] = {{names[0], &*id_tensor}, {names[1], &*mask_tensor}};
    return run_and_pool(slot, inputs, &mask, length);
  }
  auto type_tensor = onnx::borrowed_tensor_i64(types.data(), types.size(), shape, &slot.session);
  if (!type_tensor) return std::unexpected(type_tensor.error());
  const onnx::NamedInput inputs[] = {{names[0], &*id_tensor}, {names[1], &*mask_tensor}, {names[2], &*type_tensor}};
  return run_and_pool(slot, inputs, &mask, length);
}

}  // namespace

// The slot's error is tested without the lock because nothing writes it after creation. The lock
// is then held until the batch has been run and pooled.
std::expected<std::vector<std::vector<float>>, std::string> run_embedding_model(const std::vector<std::string>& texts,
                                                                                const LocalModelPaths& configured) {
  SessionSlot& slot = session_slot(configured);
  const OrtTokenizerAsset* asset = tokenizer_asset(configured);
  if (!slot.error.empty()) return std::unexpected(slot.error);
  std::lock_guard hold(slot.lock);
  switch (slot.signature) {
    case Signature::Unsupported: return std::unexpected("unsupported ORT input signature");
    case Signature::Features: return run_features(slot, texts, asset);
    case Signature::Tokens2:
    case Signature::Tokens3: return run_tokens(slot, texts, asset);
  }
  return std::unexpected("unsupported ORT input signature");
}

// A vector of the right size is copied. In other sizes each element is spread over three hashed
// positions with falling weights, which works for any model width.
Embedding project_embedding_384(std::string_view text, const std::vector<float>& v, const OrtTokenizerAsset* asset) {
  if (is_zero_vector(v.data(), v.size())) return hashed_embedding(text, asset);
  Embedding out{};
  const std::size_t m = v.size();
  if (m == kEmbeddingDim) {
    std::copy(v.begin(), v.end(), out.begin());
  } else {
    constexpr std::string_view kSlots[3] = {"primary", "secondary", "tertiary"};
    constexpr float kWeights[3] = {1.0f, 0.35f, 0.18f};
    for (std::size_t j = 0; j < m; ++j) {
      if (std::fabs(v[j]) <= kEps) continue;
      for (int s = 0; s < 3; ++s) {
        // The key holds the width and the element's index, so each width has its own fixed
        // mapping. Changing this text makes vectors from before and after incomparable.
        std::string key = "model-output:" + std::string(kSlots[s]) + ":" + std::to_string(m) + ":" + std::to_string(j);
        std::uint64_t h = feature_hash(key);
        // The first position always keeps the sign; bit 7 of the hash may flip the other two. For
        // h = 1000 and v[j] = 2, the second position adds -1 * 0.35 * 2 = -0.7 at index 1000 % 384
        // = 232.
        float sign = (s > 0 && (h & 128)) ? -1.0f : 1.0f;
        out[h % kEmbeddingDim] += sign * kWeights[s] * v[j];
      }
    }
  }
  l2_normalize(out.data(), out.size());
  // Opposite signs landing on one index can cancel out, so the sum is tested again.
  if (is_zero_vector(out.data(), out.size())) return hashed_embedding(text, asset);
  return out;
}

}  // namespace zelto::search
