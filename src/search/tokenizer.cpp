/*
 * Reads a tokenizer asset from JSON and uses it to turn a text into a fixed-length row of token
 * ids and into scored concept labels. parse_tokenizer_asset tries the asset form and then a
 * tokenizer.json; tokenizer_asset keeps the result of its first load for the whole process.
 * wordpiece_tokenize takes the text term by term through lookup_vocab_id, falls back to smaller
 * pieces, and then adds the ids of the labels that detect_concepts_with finds. Apart from the kept
 * asset the functions share no state.
 */
#include "search/tokenizer.h"

#include <algorithm>
#include <limits>

#include "base/files.h"
#include "base/json.h"
#include "search/model_files.h"
#include "search/text.h"

namespace zelto::search {
namespace json = base::json;
namespace {

// Used for an asset concept that gives no weight, so it scores the same as a hit in the built-in
// table.
constexpr float kDefaultConceptScore = 2.4f;

// A value of the asset form that does not have its kind makes the whole object no asset.
struct Invalid {};

// An absent key and an explicit null both mean "not given". Any other kind throws, and
// read_asset_form catches it, so one wrong field rejects the whole object and is not quietly
// dropped.
std::optional<std::string> optional_string(const json::Value* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw Invalid{};
  return v->as_string();
}

// The array semanticConcepts is what marks this form: without it the result is empty and
// parse_tokenizer_asset goes on to the tokenizer.json layout. A field of the wrong kind gives the
// same empty result, so no reason is passed on from here.
std::optional<OrtTokenizerAsset> read_asset_form(std::string_view text) {
  json::ParseOptions options;
  // With a repeated key it would be unclear which value counts, so such a text is no asset form.
  options.duplicates = json::DuplicateKeys::Reject;
  auto tree = json::parse(text, options);
  if (!tree || !tree->is_object()) return std::nullopt;
  const json::Value& root = *tree;
  try {
    OrtTokenizerAsset a;
    const json::Value* concepts = root.find("semanticConcepts");
    if (!concepts || !concepts->is_array()) return std::nullopt;
    for (const auto& c : concepts->as_array()) {
      if (!c.is_object()) return std::nullopt;
      const json::Value* label = c.find("label");
      const json::Value* keywords = c.find("keywords");
      if (!label || !label->is_string() || !keywords || !keywords->is_array()) return std::nullopt;
      OrtTokenizerConcept out{label->as_string(), {}, std::nullopt};
      for (const auto& k : keywords->as_array()) {
        if (!k.is_string()) return std::nullopt;
        out.keywords.push_back(k.as_string());
      }
      // A missing or null weight stays unset and is resolved to 2.4 only at detection; a weight
      // that is no number rejects the asset.
      if (const json::Value* w = c.find("weight"); w && !w->is_null()) {
        auto x = w->to_f64();
        if (!x) return std::nullopt;
        out.weight = static_cast<float>(*x);
      }
      a.semantic_concepts.push_back(std::move(out));
    }
    a.model_type = optional_string(root.find("modelType"));
    a.wordpiece_prefix = optional_string(root.find("wordpiecePrefix"));
    if (const json::Value* m = root.find("maxLength"); m && !m->is_null()) {
      auto n = m->to_u64();
      if (!m->is_integer() || !n) return std::nullopt;
      a.max_length = static_cast<std::size_t>(*n);
    }
    if (const json::Value* s = root.find("specialTokens"); s && !s->is_null()) {
      if (!s->is_object()) return std::nullopt;
      a.special_tokens.pad = optional_string(s->find("pad"));
      a.special_tokens.unk = optional_string(s->find("unk"));
      a.special_tokens.cls = optional_string(s->find("cls"));
      a.special_tokens.sep = optional_string(s->find("sep"));
    }
    // Stricter than the tokenizer.json path: a single id that is not an integer rejects the asset
    // here, while there the entry is skipped.
    if (const json::Value* v = root.find("vocab"); v && !v->is_null()) {
      if (!v->is_object()) return std::nullopt;
      for (const auto& m : v->as_object()) {
        auto id = m.value.to_i64();
        if (!m.value.is_integer() || !id) return std::nullopt;
        a.vocab[m.key] = *id;
      }
    }
    if (const json::Value* b = root.find("lexicalBoosts"); b && !b->is_null()) {
      if (!b->is_object()) return std::nullopt;
      for (const auto& m : b->as_object()) {
        auto x = m.value.to_f64();
        if (!x) return std::nullopt;
        a.lexical_boosts[m.key] = static_cast<float>(*x);
      }
    }
    // An empty list counts as not given. {"semanticConcepts": []} is therefore a valid asset that
    // carries the seven default concepts and the default boosts.
    if (a.semantic_concepts.empty()) a.semantic_concepts = default_semantic_concepts();
    if (a.lexical_boosts.empty()) a.lexical_boosts = default_lexical_boosts();
    return a;
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

// Folds only A to Z and compares other bytes exactly, so the byte lengths must agree and no locale
// plays a part.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns the token as the file spells it, not as the form does, because it is looked up in the
// vocabulary later. The order of the file's list decides, not the order of the forms: with "<s>"
// listed before "[CLS]", "<s>" is taken.
std::optional<std::string> added_token(const json::Value* added, std::initializer_list<std::string_view> forms) {
  if (!added || !added->is_array()) return std::nullopt;
  for (const auto& t : added->as_array()) {
    const json::Value* content = t.is_object() ? t.find("content") : nullptr;
    if (!content || !content->is_string()) continue;
    for (auto f : forms)
      if (ascii_iequals(content->as_string(), f)) return content->as_string();
  }
  return std::nullopt;
}

// Every failure, from no path to a parse error, becomes an absent asset; the parser's message is
// dropped here.
std::optional<OrtTokenizerAsset> load_tokenizer_asset(const LocalModelPaths& configured) {
  auto path = find_ort_tokenizer(configured);
  if (!path) return std::nullopt;
  auto text = base::read_file(*path);
  if (!text) return std::nullopt;
  auto asset = parse_tokenizer_asset(*text);
  if (!asset) return std::nullopt;
  return std::move(*asset);
}

}  // namespace

// Used when the asset brings no concepts of its own. The weights are not uniform: clip-ingest has
// 2.2 and memory-engine 2.3, where detect_builtin_concepts gives every label 2.4.
std::vector<OrtTokenizerConcept> default_semantic_concepts() {
  return {
      {"concept:transformer-attention", {"transformer", "attention", "self-attention", "注意力", "注意力机制"}, 2.4f},
      {"concept:local-first-hub",
       {"本地优先", "local-first", "local first", "知识中枢", "knowledge hub", "私人知识引擎"},
       2.4f},
      {"concept:annotation-layer", {"批注", "annotation", "annotations", "highlight", "高亮"}, 2.4f},
      {"concept:paper-source", {"论文", "paper", "papers", "arxiv", "doi"}, 2.4f},
      {"concept:book-source", {"图书", "book", "books", "isbn", "douban", "amazon"}, 2.4f},
      {"concept:clip-ingest", {"剪藏", "clip", "clips", "capture"}, 2.2f},
      {"concept:memory-engine", {"flashcard", "flashcards", "闪卡", "记忆引擎"}, 2.3f},
  };
}

std::map<std::string, float> default_lexical_boosts() {
  return {
      {"transformer", 1.8f}, {"attention", 1.7f}, {"embedding", 1.6f},  {"knowledge", 1.35f}, {"hub", 1.35f},
      {"paper", 1.35f},      {"book", 1.35f},     {"annotation", 1.4f}, {"viewpoint", 1.4f},  {"flashcard", 1.45f},
      {"playlist", 1.35f},   {"chronicle", 1.3f}, {"audio", 1.25f},     {"tts", 1.25f},       {"知识中枢", 1.7f},
      {"本地优先", 1.7f},    {"批注", 1.5f},      {"观点", 1.5f},       {"论文", 1.45f},      {"图书", 1.45f},
      {"闪卡", 1.45f},       {"书单", 1.4f},      {"人物编年", 1.3f},   {"echovale", 1.25f},
  };
}

// The text is parsed a second time because the first attempt keeps no error. The message returned
// for malformed JSON thus comes from this parse, with its line and column.
std::expected<OrtTokenizerAsset, std::string> parse_tokenizer_asset(std::string_view text) {
  if (auto asset = read_asset_form(text)) return std::move(*asset);
  auto tree = json::parse(text);
  if (!tree)
    return std::unexpected(tree.error().message + " at line " + std::to_string(tree.error().line) + " column " +
                           std::to_string(tree.error().column));
  const json::Value* model = tree->is_object() ? tree->find("model") : nullptr;
  if (!model || !model->is_object()) return std::unexpected("unsupported tokenizer asset");
  const json::Value* vocab = model->find("vocab");
  if (!vocab || !vocab->is_object()) return std::unexpected("tokenizer vocab is missing");
  OrtTokenizerAsset a;
  for (const auto& m : vocab->as_object()) {
    auto id = m.value.to_i64();
    if (m.value.is_integer() && id) a.vocab[m.key] = *id;
  }
  if (const json::Value* unk = model->find("unk_token"); unk && unk->is_string())
    a.special_tokens.unk = unk->as_string();
  const json::Value* added = tree->find("added_tokens");
  // The unknown token is named by the model object, but these three are recognised by their usual
  // spellings among the added tokens. One that is not found stays unset, and wordpiece_tokenize
  // then does without it or uses its default id.
  a.special_tokens.pad = added_token(added, {"[pad]", "<pad>"});
  a.special_tokens.cls = added_token(added, {"[cls]", "<s>"});
  a.special_tokens.sep = added_token(added, {"[sep]", "</s>"});
  if (const json::Value* type = model->find("type"); type && type->is_string()) a.model_type = type->as_string();
  if (const json::Value* trunc = tree->find("truncation"); trunc && trunc->is_object()) {
    const json::Value* max = trunc->find("max_length");
    if (max && max->is_integer())
      if (auto n = max->to_u64()) a.max_length = static_cast<std::size_t>(*n);
  }
  if (const json::Value* prefix = model->find("continuing_subword_prefix"); prefix && prefix->is_string())
    a.wordpiece_prefix = prefix->as_string();
  a.semantic_concepts = default_semantic_concepts();
  a.lexical_boosts = default_lexical_boosts();
  return a;
}

// The first call decides: later calls ignore their argument, and a failed load is kept as null
// until the process ends. C++ runs the initialiser once even when several threads arrive together,
// and the pointer stays valid for the life of the process.
const OrtTokenizerAsset* tokenizer_asset(const LocalModelPaths& configured) {
  static const std::optional<OrtTokenizerAsset> slot = load_tokenizer_asset(configured);
  return slot ? &*slot : nullptr;
}

// The exact spelling goes first, so a cased vocabulary keeps its own entry for "Paper"; only
// without one is "paper" tried.
std::optional<std::int64_t> lookup_vocab_id(const OrtTokenizerAsset& asset, std::string_view token) {
  if (asset.vocab.empty()) return std::nullopt;
  if (auto it = asset.vocab.find(std::string(token)); it != asset.vocab.end()) return it->second;
  if (auto it = asset.vocab.find(lowercase(token)); it != asset.vocab.end()) return it->second;
  return std::nullopt;
}

std::vector<std::pair<std::string, float>> detect_concepts_with(const OrtTokenizerAsset* asset, std::string_view text) {
  const std::string lower = lowercase(text);
  // Labels in the order of their first matching concept (the built-in table's order without an
  // asset match), so a text's features are summed the same way every time.
  std::vector<std::pair<std::string, float>> scores;
  if (asset) {
    for (const auto& c : asset->semantic_concepts) {
      // Keywords match anywhere in the text, not just at word borders: "book" also hits in
      // "notebook". They are lowercased here because an asset may spell them with capitals, while
      // the text is already lowercase.
      bool hit = std::any_of(c.keywords.begin(), c.keywords.end(),
                             [&](const std::string& k) { return lower.find(lowercase(k)) != std::string::npos; });
      if (!hit) continue;
      float score = c.weight.value_or(kDefaultConceptScore);
      // Concepts may share a label. The label keeps its first place and takes the highest score,
      // so 2.2 followed by 2.4 gives one entry with 2.4.
      auto it = std::find_if(scores.begin(), scores.end(), [&](const auto& p) { return p.first == c.label; });
      if (it == scores.end())
        scores.emplace_back(c.label, score);
      else
        it->second = std::max(it->second, score);
    }
  }
  if (scores.empty()) scores = detect_builtin_concepts(lower);
  return scores;
}

std::vector<std::pair<std::string, float>> detect_concepts(std::string_view text) {
  return detect_concepts_with(nullptr, text);
}

// Each term takes the first way that works: the whole term, WordPiece pieces if the model type
// asks for them, the known trigrams, and last the unknown id. No term is dropped without leaving
// at least one id before the final cut.
std::vector<std::int64_t> wordpiece_tokenize(std::string_view text, const OrtTokenizerAsset& asset) {
  const std::size_t length = asset.max_length ? std::max<std::size_t>(*asset.max_length, 4) : 24;
  // A special token counts only if the vocabulary has it. Without an id, cls and sep are left out,
  // while unknown falls back to 1 and padding to 0.
  auto special = [&](const std::optional<std::string>& token) -> std::optional<std::int64_t> {
    return token ? lookup_vocab_id(asset, *token) : std::nullopt;
  };
  const auto cls = special(asset.special_tokens.cls);
  const auto sep = special(asset.special_tokens.sep);
  const std::int64_t unk = special(asset.special_tokens.unk).value_or(1);
  const std::int64_t pad = special(asset.special_tokens.pad).value_or(0);
  const bool wordpiece = asset.model_type && *asset.model_type == "WordPiece";
  const std::string prefix = asset.wordpiece_prefix.value_or("##");

  std::vector<std::int64_t> ids;
  if (cls) ids.push_back(*cls);
  for (const auto& term : split_query_terms(text)) {
    if (auto id = lookup_vocab_id(asset, term)) {
      ids.push_back(*id);
      continue;
    }
    if (wordpiece) {
      const std::u32string c = to_u32(lowercase(term));
      if (c.size() > kWordPieceMaxWordChars) {
        ids.push_back(unk);
        continue;
      }
      // Pieces are collected apart from ids, so a word that fails halfway leaves none of them
      // behind.
      std::vector<std::int64_t> pieces;
      bool failed = false;
      // Greedy longest match: end shrinks from the word's end until a piece is known, and the next
      // piece starts there. With "embed" and "##ding" in the vocabulary, "embedding" is cut at 5,
      // then "##ding" covers 5 to 9.
      for (std::size_t start = 0; start < c.size() && !failed;) {
        std::size_t end = c.size();
        for (; end > start; --end) {
          std::string key = start == 0 ? to_utf8(c.substr(0, end)) : prefix + to_utf8(c.substr(start, end - start));
          if (auto id = lookup_vocab_id(asset, key)) {
            pieces.push_back(*id);
            break;
          }
        }
        // Not even one character matched at this place, so the word cannot be split and goes on to
        // the trigrams.
        if (end == start) failed = true;
        start = end;
      }
      if (!failed) {
        ids.insert(ids.end(), pieces.begin(), pieces.end());
        continue;
      }
    }
    const std::u32string g = ngram_chars(term);
    bool found = false;
    // Windows overlap: "paper" tries "pap", "ape" and "per", and unknown ones are passed over.
    // Adding 3 to i, not subtracting it from the size, keeps the unsigned arithmetic from wrapping
    // when fewer than three characters are left.
    for (std::size_t i = 0; i + 3 <= g.size(); ++i) {
      if (auto id = lookup_vocab_id(asset, to_utf8(g.substr(i, 3)))) {
        ids.push_back(*id);
        found = true;
      }
    }
    if (!found) ids.push_back(unk);
  }
  // A label adds an id only if the vocabulary lists the label itself as a token.
  for (const auto& [label, score] : detect_concepts_with(&asset, text))
    if (auto id = lookup_vocab_id(asset, label)) ids.push_back(*id);
  if (sep) ids.push_back(*sep);
  // Cuts from the end or fills up with padding. Two known terms with cls and sep, no concept and
  // no maxLength give 4 ids and 20 paddings.
  ids.resize(length, pad);
  return ids;
}

}  // namespace zelto::search
