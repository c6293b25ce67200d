/*
 * Turns text into token ids and back with byte-level BPE, using tables read from a tokenizer's
 * JSON. Parsing fills the vocabulary in both directions, ranks the merges, sorts the added tokens
 * longest first and compiles the split rules; the other methods only read these tables. Encoding
 * cuts out the added tokens, runs each stretch between them through the split rules, merges each
 * resulting piece from single bytes upwards, and looks the final symbols up in the vocabulary.
 * Decoding goes the other way and gathers raw bytes across tokens before it checks them as UTF-8.
 */
#include "vellith-pdf/ocr/bpe_tokenizer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/json.h"
#include "base/utf8.h"

namespace vellith::pdf::ocr {

namespace {

// The GPT-2 split: contractions, letters, digits, other runs, each with one leading space.
constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Byte-level BPE writes every byte as one printable character: the printable Latin-1 bytes stand
// for themselves, the others for 256 + their rank among them.
const std::array<char32_t, 256>& byte_chars() {
  // The bytes that do not stand for themselves get 256 to 323 in byte order: byte 0 becomes 256,
  // the space (32) becomes 288, and 127 becomes 289. Vocabulary and merges are written in this
  // alphabet, so a changed range here would make lookups miss.
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      t[size_t(b)] = printable ? char32_t(b) : next++;
    }
    return t;
  }();
  return table;
}

// The inverse of byte_chars. It loses nothing, since printable bytes keep values below 256 and the
// others start at 256, so no two bytes share a character.
const std::unordered_map<char32_t, uint8_t>& char_bytes() {
  static const std::unordered_map<char32_t, uint8_t> m = [] {
    std::unordered_map<char32_t, uint8_t> r;
    for (int b = 0; b < 256; ++b) r[byte_chars()[size_t(b)]] = uint8_t(b);
    return r;
  }();
  return m;
}

// The error is set only when the file cannot be opened. An empty file gives an empty string and no
// error, which is why load tests the error and not the text.
std::string read_file(const std::filesystem::path& p, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = fmt::format("cannot read {}", p.string());
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The rules run in the order they were added, each one on every piece the rule before it left.
struct BpeTokenizer::Split {
  struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    bool keep_matches = true;  // "Isolated" keeps the matches; "Removed" drops them
  };
  std::vector<Rule> rules;
  bool add_prefix_space = false;

  std::vector<std::string> apply(std::string_view text) const {
    std::vector<std::string> pieces;
    std::string first(text);
    // encode calls apply once for each stretch between added tokens, so the prefix space goes
    // before each such stretch that does not begin with one, not just at the start of the text.
    if (add_prefix_space && !first.empty() && first[0] != ' ') first.insert(first.begin(), ' ');
    pieces.push_back(std::move(first));
    for (const auto& rule : rules) {
      std::vector<std::string> out;
      for (const auto& piece : pieces) {
        // The matcher refers to this string without copying it, so it must outlive the matcher.
        // Match positions count UTF-16 units of it, not bytes of the piece.
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(piece));
        UErrorCode st = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(rule.pattern->matcher(u, st));
        if (U_FAILURE(st)) {
          // A rule that cannot start on a piece leaves it whole, so no text is lost.
          out.push_back(piece);
          continue;
        }
        int32_t at = 0;
        auto emit = [&](int32_t from, int32_t to) {
          if (to <= from) return;
          std::string s;
          u.tempSubStringBetween(from, to).toUTF8String(s);
          out.push_back(std::move(s));
        };
        while (m->find(st) && U_SUCCESS(st)) {
          const int32_t s = m->start(st), e = m->end(st);
          // An empty match would cut nothing; ICU moves on by itself at the next find.
          if (e == s) continue;
          // Text between matches is kept in both modes. With the pattern \d+, "ab12c" gives "ab",
          // "12", "c" when matches are kept and "ab", "c" when they are dropped.
          emit(at, s);
          if (rule.keep_matches) emit(s, e);
          at = e;
        }
        emit(at, u.length());
      }
      pieces = std::move(out);
    }
    return pieces;
  }
};

std::expected<BpeTokenizer, std::string> BpeTokenizer::load(const std::filesystem::path& file) {
  std::string error;
  std::string text = read_file(file, error);
  if (!error.empty()) return std::unexpected(error);
  return parse(text);
}

std::expected<BpeTokenizer, std::string> BpeTokenizer::parse(std::string_view json) {
  auto doc = base::json::parse(json);
  if (!doc) return std::unexpected(doc.error().text());
  BpeTokenizer t;
  const base::json::Value* model = doc->find("model");
  if (!model || !model->is_object()) return std::unexpected("no model");
  // A model without a type is taken as BPE; only a different type is refused.
  if (const auto* type = model->find("type"); type && type->is_string() && type->as_string() != "BPE")
    return std::unexpected(fmt::format("model type {} is not BPE", type->as_string()));
  const auto* vocab = model->find("vocab");
  if (!vocab || !vocab->is_object()) return std::unexpected("no vocab");
  for (const auto& m : vocab->as_object()) {
    auto id = m.value.to_u64();
    if (!id || *id > std::numeric_limits<uint32_t>::max())
      return std::unexpected(fmt::format("vocab entry {} has no id", m.key));
    t.vocab_[m.key] = uint32_t(*id);
    // If two tokens share an id, both encode to it, but the later one is what it decodes to.
    t.by_id_[uint32_t(*id)] = m.key;
  }
  if (const auto* merges = model->find("merges"); merges && merges->is_array()) {
    uint32_t rank = 0;
    for (const auto& m : merges->as_array()) {
      std::string key;
      // Both forms must end up as the key that bpe builds: left, one space, right. The space is
      // unambiguous because byte_chars writes a space byte as another character.
      if (m.is_string()) {
        key = m.as_string();
      } else if (const auto* pair = m.if_array();
                 pair && pair->size() == 2 && (*pair)[0].is_string() && (*pair)[1].is_string()) {
        key = (*pair)[0].as_string() + " " + (*pair)[1].as_string();
      } else {
        return std::unexpected("a merge is neither \"a b\" nor [a, b]");
      }
      // The rank is the place in the list, and a lower rank merges first. A repeated pair keeps
      // its first rank but still uses up a number.
      t.merge_rank_.try_emplace(std::move(key), rank++);
    }
  }
  if (const auto* added = doc->find("added_tokens"); added && added->is_array()) {
    for (const auto& a : added->as_array()) {
      const auto* content = a.find("content");
      const auto* id = a.find("id");
      if (!content || !content->is_string() || !id || !id->to_u64() || content->as_string().empty())
        return std::unexpected("an added token lacks its content or id");
      const auto n = uint32_t(*id->to_u64());
      t.added_.emplace_back(content->as_string(), n);
      t.added_by_id_[n] = content->as_string();
    }
    // encode takes the first added token that fits, so longest first keeps a short token from
    // hiding a longer one that starts with it. Lengths are in bytes, and equal lengths keep the
    // file's order.
    std::stable_sort(t.added_.begin(), t.added_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
  auto split = std::make_shared<Split>();
  auto add_rule = [&](std::string_view pattern, bool keep) -> std::optional<std::string> {
    UErrorCode st = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(pattern)), 0, pe, st));
    if (U_FAILURE(st)) return fmt::format("split pattern does not compile: {}", u_errorName(st));
    split->rules.push_back({std::move(p), keep});
    return std::nullopt;
  };
  // A Sequence is opened one level deep; one nested inside it is refused below as an unsupported
  // kind. With no pre-tokenizer there are no rules, and each stretch reaches bpe in one piece. The
  // pointers lead into doc, which outlives them.
  std::vector<const base::json::Value*> steps;
  if (const auto* pre = doc->find("pre_tokenizer"); pre && pre->is_object()) {
    const auto* type = pre->find("type");
    if (type && type->is_string() && type->as_string() == "Sequence") {
      if (const auto* list = pre->find("pretokenizers"); list && list->is_array())
        for (const auto& s : list->as_array()) steps.push_back(&s);
    } else {
      steps.push_back(pre);
    }
  }
  for (const auto* s : steps) {
    const auto* type = s->find("type");
    const std::string kind = type && type->is_string() ? type->as_string() : "";
    // The byte mapping itself is done in bpe whatever the steps say; this step only adds the
    // prefix space and, unless use_regex is false, the GPT-2 split.
    if (kind == "ByteLevel") {
      if (const auto* p = s->find("add_prefix_space"); p && p->to_bool()) split->add_prefix_space = *p->to_bool();
      const auto* regex = s->find("use_regex");
      if (!regex || regex->to_bool().value_or(true))
        if (auto e = add_rule(kByteLevelPattern, true)) return std::unexpected(*e);
    } else if (kind == "Split") {
      const auto* pattern = s->find("pattern");
      const auto* behavior = s->find("behavior");
      const std::string how = behavior && behavior->is_string() ? behavior->as_string() : "Isolated";
      if (how != "Isolated" && how != "Removed")
        return std::unexpected(fmt::format("split behaviour {} is not supported", how));
      if (const auto* inv = s->find("invert"); inv && inv->to_bool().value_or(false))
        return std::unexpected("an inverted split is not supported");
      std::string regex;
      if (const auto* r = pattern ? pattern->find("Regex") : nullptr; r && r->is_string()) {
        regex = r->as_string();
      } else if (const auto* lit = pattern ? pattern->find("String") : nullptr; lit && lit->is_string()) {
        // Quoting with \Q and \E makes ICU take the literal as plain text, so a "." matches only a
        // dot.
        regex = "\\Q" + lit->as_string() + "\\E";
      } else {
        return std::unexpected("a split has no pattern");
      }
      if (auto e = add_rule(regex, how == "Isolated")) return std::unexpected(*e);
    } else {
      return std::unexpected(fmt::format("pre-tokenizer {} is not supported", kind.empty() ? "(none)" : kind));
    }
  }
  t.split_ = std::move(split);
  return t;
}

// Added tokens are looked through first, so they win over a vocabulary entry of the same text.
std::optional<uint32_t> BpeTokenizer::token_id(std::string_view token) const {
  for (const auto& [text, id] : added_)
    if (text == token) return id;
  if (auto it = vocab_.find(std::string(token)); it != vocab_.end()) return it->second;
  return std::nullopt;
}

// Starts from one symbol per byte, so "é" (C3 A9) begins as two symbols. With ranks "a b" = 0 and
// "a a" = 1, "aab" becomes "a", "ab" and stops there, because "a ab" has no rank.
std::vector<std::string> BpeTokenizer::bpe(std::string_view piece) const {
  std::vector<std::string> sym;
  for (unsigned char b : piece) {
    std::string s;
    base::utf8::append(s, byte_chars()[b]);
    sym.push_back(std::move(s));
  }
  // The pair of lowest rank merges everywhere it stands, until no pair has a rank.
  while (sym.size() > 1) {
    // The largest value stands for "no ranked pair found" and ends the loop.
    uint32_t best = std::numeric_limits<uint32_t>::max();
    size_t at = 0;
    for (size_t i = 0; i + 1 < sym.size(); ++i)
      if (auto it = merge_rank_.find(sym[i] + " " + sym[i + 1]); it != merge_rank_.end() && it->second < best)
        best = it->second, at = i;
    if (best == std::numeric_limits<uint32_t>::max()) break;
    // These must be copies: the loop below moves strings out of sym, which would empty the very
    // pair it compares with.
    const std::string left = sym[at], right = sym[at + 1];
    std::vector<std::string> out;
    for (size_t i = 0; i < sym.size(); ++i) {
      // Pairs are taken from the left without overlap: "a a a" becomes "aa", "a".
      if (i + 1 < sym.size() && sym[i] == left && sym[i + 1] == right) {
        out.push_back(left + right);
        ++i;
      } else {
        out.push_back(std::move(sym[i]));
      }
    }
    sym = std::move(out);
  }
  return sym;
}

std::expected<std::vector<uint32_t>, std::string> BpeTokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> ids;
  auto plain = [&](std::string_view part) -> std::optional<std::string> {
    if (part.empty()) return std::nullopt;
    for (const auto& piece : split_->apply(part))
      for (const auto& s : bpe(piece)) {
        auto it = vocab_.find(s);
        if (it == vocab_.end()) return fmt::format("token {} is not in the vocabulary", s);
        ids.push_back(it->second);
      }
    return std::nullopt;
  };
  size_t from = 0;
  for (size_t i = 0; i < text.size();) {
    // Every byte position is tried against the added tokens. A UTF-8 token cannot match in the
    // middle of a character of valid text, so stepping by bytes does not split one.
    const std::pair<std::string, uint32_t>* hit = nullptr;
    for (const auto& a : added_)
      if (text.substr(i).starts_with(a.first)) {
        hit = &a;
        break;
      }
    if (!hit) {
      ++i;
      continue;
    }
    if (auto e = plain(text.substr(from, i - from))) return std::unexpected(*e);
    ids.push_back(hit->second);
    // parse refuses empty added tokens, so this always moves forward.
    i += hit->first.size();
    from = i;
  }
  if (auto e = plain(text.substr(from))) return std::unexpected(*e);
  return ids;
}

// One character may be spread over several tokens, so bytes are collected until an added token or
// the end. Checking each token alone would turn both halves of a split "é" into U+FFFD.
std::expected<std::string, std::string> BpeTokenizer::decode(std::span<const uint32_t> ids) const {
  std::string out, bytes;
  auto flush = [&] {
    out += base::utf8::replace_invalid(bytes);
    bytes.clear();
  };
  for (uint32_t id : ids) {
    // Added tokens are plain text, not written in the byte alphabet, so they are looked up first
    // and skip the mapping.
    if (auto a = added_by_id_.find(id); a != added_by_id_.end()) {
      flush();
      out += a->second;
      continue;
    }
    auto v = by_id_.find(id);
    if (v == by_id_.end()) return std::unexpected(fmt::format("id {} is not in the vocabulary", id));
    const std::string& tok = v->second;
    for (size_t at = 0; at < tok.size();) {
      auto d = base::utf8::decode(tok, at);
      // A length of zero counts as one byte, so the loop ends on malformed input too.
      const size_t len = d.length ? d.length : 1;
      // A character outside the byte alphabet is copied with its own UTF-8 bytes.
      if (auto b = d.valid ? char_bytes().find(char32_t(d.code_point)) : char_bytes().end(); b != char_bytes().end())
        bytes.push_back(char(b->second));
      else
        bytes.append(tok, at, len);
      at += len;
    }
  }
  flush();
  return out;
}

}  // namespace vellith::pdf::ocr
