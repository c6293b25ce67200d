// A byte-level BPE tokenizer read from a tokenizer.json file (the vocabulary, the merges, the added
// tokens and the split pattern of its pre-tokenizer), for the code and formula model's prompt and
// output. Added tokens ("<image>", "<end_of_utterance>", ...) are cut out of a text before the BPE
// runs and are kept as they are when ids are decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellith::pdf::ocr {

class BpeTokenizer {
 public:
  // Errors name what the file lacks ("model type ... is not BPE", "no vocab", ...) or the JSON
  // reader's message.
  static std::expected<BpeTokenizer, std::string> parse(std::string_view json);
  static std::expected<BpeTokenizer, std::string> load(const std::filesystem::path& file);

  // The ids of a text, no special tokens added; an error names a piece the vocabulary lacks.
  std::expected<std::vector<uint32_t>, std::string> encode(std::string_view text) const;
  // The text of the ids, added tokens included as they are; bytes that do not form UTF-8 become
  // U+FFFD. An error names an id neither the vocabulary nor the added tokens hold.
  std::expected<std::string, std::string> decode(std::span<const uint32_t> ids) const;

  // The id of a token of the vocabulary or of the added tokens.
  std::optional<uint32_t> token_id(std::string_view token) const;

 private:
  struct Split;  // the compiled split pattern
  std::vector<std::string> bpe(std::string_view piece) const;

  std::unordered_map<std::string, uint32_t> vocab_;
  std::unordered_map<uint32_t, std::string> by_id_;
  std::unordered_map<std::string, uint32_t> merge_rank_;  // "left right" -> rank
  std::vector<std::pair<std::string, uint32_t>> added_;   // longest first
  std::unordered_map<uint32_t, std::string> added_by_id_;
  std::shared_ptr<const Split> split_;
};

}  // namespace vellith::pdf::ocr
