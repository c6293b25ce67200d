// The embedding model on ONNX Runtime (through vellith-onnx: the runtime loaded once, by its
// path rules). One process-wide session, made on the first batch and kept, behind one lock.
// A model whose first input is a float tensor gets the [n, 256] hashed features; one whose first
// two inputs are 64-bit integer tensors gets token ids and attention mask (and all-zero token
// type ids as a third input), its [n, L, H] output mean-pooled over the unmasked positions.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "search/hashed.h"
#include "search/model_paths.h"

namespace zelto::search {

// One pooled vector per output row, or the error text that sends the batch to the fallback.
// The session is made by the first call, from its configured paths, and kept.
std::expected<std::vector<std::vector<float>>, std::string> run_embedding_model(const std::vector<std::string>& texts,
                                                                                const LocalModelPaths& configured);

// The model's vector brought to 384 dimensions; the hashed embedding (with the asset given)
// when it has no non-zero element before or after.
Embedding project_embedding_384(std::string_view text, const std::vector<float>& v,
                                const OrtTokenizerAsset* asset = nullptr);

}  // namespace zelto::search
