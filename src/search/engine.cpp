/*
 * Turns texts into vectors and vectors into JSON text and back. A batch is tried on the model
 * first, and if that does not give one vector per text, the hashed embedding makes all of them.
 * The JSON writer and reader are a pair: the reader has a quick pass for the form the writer
 * produces and uses the full JSON parser for the rest.
 */
#include "search/engine.h"

#include <charconv>
#include <cmath>

#include "base/json.h"
#include "search/model_road.h"
#include "search/tokenizer.h"

namespace zelto::search {

std::vector<Embedding> embed_text_batch(const std::vector<std::string>& texts, const LocalModelPaths& configured) {
  std::vector<Embedding> out;
  if (texts.empty()) return out;  // the session is not made for nothing
  out.reserve(texts.size());
  // Any failure on the model road, or a count of vectors other than the texts', sends the whole
  // batch to the fallback; the error text is not kept.
  const OrtTokenizerAsset* asset = tokenizer_asset(configured);
  auto pooled = run_embedding_model(texts, configured);
  // Model vectors are matched to texts by position, so a differing count would pair them wrongly.
  // The choice is made for the batch as a whole, so one result does not mix both kinds.
  if (pooled && pooled->size() == texts.size()) {
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(project_embedding_384(texts[i], (*pooled)[i], asset));
    return out;
  }
  for (const auto& t : texts) out.push_back(hashed_embedding(t, asset));
  return out;
}

// Appends to the given string and leaves its earlier content alone, so a vector can be written
// into a larger text.
void append_vector_json(std::string& out, const float* v, std::size_t n) {
  out.push_back('[');
  char buf[32];
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(v[i])) {
      out.append("null");
      continue;
    }
    // The shortest form of a float is well under 32 characters, so the buffer suffices and the
    // error code is not looked at.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v[i]);
    out.append(buf, end);
  }
  out.push_back(']');
}

std::string vector_json(const float* v, std::size_t n) {
  std::string out;
  // An estimate of 12 bytes a number, 4610 for 384 floats; a longer text just grows the string.
  out.reserve(n * 12 + 2);
  append_vector_json(out, v, n);
  return out;
}

namespace {

// The common form written above, read without building a tree.
bool read_fast(std::string_view s, std::vector<float>& out) {
  std::size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  skip();
  if (i >= s.size() || s[i] != '[') return false;
  ++i;
  skip();
  // An empty array is handled here because the loop below expects a number first.
  if (i < s.size() && s[i] == ']') {
    ++i;
    skip();
    return i == s.size();
  }
  while (i < s.size()) {
    skip();
    // JSON numbers only: from_chars alone would take "inf", "nan" or a leading "+".
    if (i >= s.size() || !(s[i] == '-' || (s[i] >= '0' && s[i] <= '9'))) return false;
    float x = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), x);
    // A number outside the range of a float also ends the quick pass and leaves the decision to
    // the parser.
    if (ec != std::errc()) return false;
    out.push_back(x);
    i = static_cast<std::size_t>(p - s.data());
    skip();
    // After a comma the loop must meet a number again, so "[1,]" and "[1," are both turned down.
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == ']') {
      ++i;
      skip();
      return i == s.size();
    }
    return false;
  }
  return false;
}

}  // namespace

std::expected<std::vector<float>, std::string> read_vector_json(std::string_view text) {
  std::vector<float> out;
  out.reserve(kEmbeddingDim);
  if (read_fast(text, out)) return out;
  // The quick pass may have stored numbers before it gave up: "[1,2,x]" leaves 1 and 2 behind.
  out.clear();
  auto tree = base::json::parse(text);
  if (!tree)
    return std::unexpected(tree.error().message + " at line " + std::to_string(tree.error().line) + " column " +
                           std::to_string(tree.error().column));
  const auto* array = tree->if_array();
  if (!array) return std::unexpected("invalid type: " + base::json::describe(*tree) + ", expected a sequence");
  for (const auto& item : *array) {
    auto x = item.to_f64();
    if (!x) return std::unexpected("invalid type: " + base::json::describe(item) + ", expected f32");
    out.push_back(static_cast<float>(*x));
  }
  return out;
}

}  // namespace zelto::search
