// The embedding engine: one 384-float vector per text, never failing. The model road (ONNX
// Runtime, model_road.h) when a model is found and its signature is one this build feeds;
// otherwise, and on any failure, the hashed embedding. Nothing tells which road a vector took.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "search/hashed.h"
#include "search/model_paths.h"

namespace zelto::search {

// One vector per text, in order; an empty list gives an empty list. Each vector is
// L2-normalised, or all zero for a text without features. The model session and the tokenizer
// asset are made on first use from that call's configured paths and kept for the process.
std::vector<Embedding> embed_text_batch(const std::vector<std::string>& texts, const LocalModelPaths& configured);

// The vector as a JSON array: each float the shortest text that reads back as the same
// 32-bit float, commas without spaces, non-finite values as null.
std::string vector_json(const float* v, std::size_t n);
void append_vector_json(std::string& out, const float* v, std::size_t n);
// Reads a JSON array of numbers as 32-bit floats; the JSON reader's message on anything else.
std::expected<std::vector<float>, std::string> read_vector_json(std::string_view text);

}  // namespace zelto::search
