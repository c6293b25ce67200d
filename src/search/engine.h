// The embedding engine: one 384-float vector per text, never failing. This build has the
// hashed road only (no model is run yet); every caller already goes through here, so the model
// road slots in behind the same call.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "search/hashed.h"

namespace zelto::search {

// One vector per text, in order; an empty list gives an empty list. Each vector is
// L2-normalised, or all zero for a text without features.
std::vector<Embedding> embed_text_batch(const std::vector<std::string>& texts);

// The vector as a JSON array: each float the shortest text that reads back as the same
// 32-bit float, commas without spaces, non-finite values as null.
std::string vector_json(const float* v, std::size_t n);
void append_vector_json(std::string& out, const float* v, std::size_t n);
// Reads a JSON array of numbers as 32-bit floats; the JSON reader's message on anything else.
std::expected<std::vector<float>, std::string> read_vector_json(std::string_view text);

}  // namespace zelto::search
