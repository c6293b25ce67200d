/*
 * Maps paper keys to folders below a single root and reads and writes the files kept there. Any
 * text used as a key is first reduced to a narrow character set, so the folder, the lock and the
 * metadata of a paper all derive from the same cleaned name. Metadata is turned into JSON by hand
 * and written through an atomic replace. Reading it back is strict about types and required
 * fields, and reports faults as text. Loading a cached paper builds on these steps and treats an
 * incomplete folder as no cache.
 */
#include "paper_engine/paper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/data_dir.h"
#include "base/files.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/text.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

std::optional<fs::path> app_data_dir() {
  auto dir = base::data_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

const fs::path& paper_engine_root() {
  // The static is initialised on first use, with threads that arrive together waiting for it.
  // Without a data folder the root falls back to the temporary directory, and to /tmp when that
  // lookup fails as well.
  static const fs::path root = [] {
    if (auto d = app_data_dir()) return *d / "paper-engine";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / "Zeltoria" / "paper-engine";
  }();
  return root;
}

std::expected<void, std::string> prepare_paper_engine_root() {
  const fs::path& root = paper_engine_root();
  // Goes from the outermost folder inwards and handles each level by itself, so that every one of
  // the three gets private permissions. The first failure ends the loop.
  for (const fs::path& dir : {root.parent_path(), root, root / "papers"})
    if (auto made = base::create_private_dirs(dir); !made) return made;
  return {};
}

// The result holds only ASCII letters, digits, '-' and '_', so it can neither contain a path
// separator nor start with a dot. "10.1000/ab c" becomes "10_1000_abc". Cleaning a cleaned key
// changes nothing, so callers may pass either form. Different texts can meet in one key: "a.b" and
// "a/b" both give "a_b".
std::expected<std::string, std::string> sanitize_paper_key(std::string_view text) {
  std::string out;
  size_t n = 0;
  for (char32_t c : decode_utf8(text)) {
    // Skipped before the limit is tested, so white space does not use up any of the 120
    // characters.
    if (is_white_space(c)) continue;
    if (n >= 120) break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? char(c) : '_';
    ++n;
  }
  if (out.empty()) return std::unexpected("论文标识不能为空");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

// The same source gives the same key on every run. The key has 21 characters, 5 of prefix and 16
// hex digits (64 bits of the hash), and passes sanitize_paper_key unchanged.
std::string derive_paper_key(std::string_view source) { return "lpdf_" + sha256_hex(source).substr(0, 16); }

std::expected<fs::path, std::string> paper_dir(std::string_view key) {
  auto k = sanitize_paper_key(key);
  if (!k) return std::unexpected(k.error());
  return paper_engine_root() / "papers" / *k;
}

// The leading dot keeps this folder apart from every paper folder, because sanitize_paper_key
// turns dots into '_'.
fs::path staging_dir(std::string_view job_id) {
  return paper_engine_root() / "papers" / (".staging-" + std::string(job_id));
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Tests the input stream, not ss: copying an empty file sets the fail bit on ss although nothing
  // went wrong, and the result is then an empty string.
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return ss.str();
}

std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  // Refuses an empty path, a bare root and a path ending in a slash, none of which names a file. A
  // plain relative name such as "a.json" passes; its parent is empty, so no folder is made.
  if (path.empty() || (path.has_root_path() && path == path.root_path()) || !path.has_filename())
    return std::unexpected(fmt::format("{} 没有上级目录", path.string()));
  if (!parent.empty()) {
    if (auto made = base::create_private_dirs(parent); !made) return std::unexpected(made.error());
  }
  // A temporary file of its own name (two writers never share one), flushed, renamed over the
  // target and the folder flushed: the target holds the old or the new bytes at every moment.
  return base::write_file_atomic(path, bytes, 0600);
}

// The field names must stay equal to those in paper_meta_from_json. Absent optionals are written
// as null, so a default PaperMeta gives
// {"title":null,"pages":0,"language":"","engine":"","warnings":[],"source":null,"bilingualLang":null}.
std::string paper_meta_to_json(const PaperMeta& m) {
  std::string out;
  out.reserve(128);
  auto opt = [&](const std::optional<std::string>& v) {
    if (v)
      json::append_quoted(out, *v);
    else
      out += "null";
  };
  out += "{\"title\":";
  opt(m.title);
  out += ",\"pages\":" + std::to_string(m.pages);
  out += ",\"language\":";
  json::append_quoted(out, m.language);
  out += ",\"engine\":";
  json::append_quoted(out, m.engine);
  out += ",\"warnings\":[";
  for (size_t i = 0; i < m.warnings.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, m.warnings[i]);
  }
  out += "],\"source\":";
  opt(m.source);
  out += ",\"bilingualLang\":";
  opt(m.bilingual_lang);
  out += '}';
  return out;
}

std::expected<PaperMeta, std::string> paper_meta_from_json(std::string_view text) {
  auto doc = parse_placed(text);
  if (!doc) return std::unexpected(doc.error());
  // The error helpers find a value's position through its reference into this document, so doc
  // must live until the function returns and values must not be copied before they are passed on.
  const PlacedJson& placed = **doc;
  const json::Value* tree = &placed.value;
  auto at = [&](const json::Value& x) { return placed.at(x); };
  const json::Value& v = *tree;
  auto type_fault = [&](const json::Value& x, std::string_view expected) { return type_fault_at(placed, x, expected); };
  if (!v.is_object()) return std::unexpected(type_fault(v, "struct PaperMeta"));
  // The position in this list is also the case number in the switch below and the index into seen,
  // so a new field must be added in all three places.
  static constexpr std::string_view names[] = {"title",    "pages",  "language",     "engine",
                                               "warnings", "source", "bilingualLang"};
  PaperMeta m;
  bool seen[7] = {};
  // Returns nothing on success and the error text otherwise.
  auto field = [&](size_t i, const json::Value& x) -> std::optional<std::string> {
    auto opt_text = [&](std::optional<std::string>& out) -> std::optional<std::string> {
      // A null counts as a valid absent value for title, source and bilingualLang; the other
      // fields reject it as a wrong type.
      if (x.is_null()) return std::nullopt;
      if (!x.is_string()) return type_fault(x, "a string");
      out = x.as_string();
      return std::nullopt;
    };
    switch (i) {
      case 0: return opt_text(m.title);
      case 1: {
        if (!x.is_integer()) return type_fault(x, "u32");
        auto u = x.to_u64();
        // 4294967295 is the largest page count accepted; 4294967296 is refused instead of being
        // cut to 0 by the cast.
        if (!u || *u > 0xFFFFFFFFull) return json::invalid_value(json::describe(x), "u32") + at(x);
        m.pages = uint32_t(*u);
        return std::nullopt;
      }
      case 2:
      case 3:
        if (!x.is_string()) return type_fault(x, "a string");
        (i == 2 ? m.language : m.engine) = x.as_string();
        return std::nullopt;
      case 4:
        if (!x.is_array()) return type_fault(x, "a sequence");
        for (const auto& w : x.as_array()) {
          if (!w.is_string()) return type_fault(w, "a string");
          m.warnings.push_back(w.as_string());
        }
        return std::nullopt;
      case 5: return opt_text(m.source);
      default: return opt_text(m.bilingual_lang);
    }
  };
  if (auto e = visit_fields(placed, v.as_object(), names, seen, field)) return std::unexpected(*e);
  // Only pages, language, engine and warnings are required. The three optional texts may be left
  // out altogether.
  for (size_t i : {1, 2, 3, 4})
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`{}", names[i], at(v)));
  return m;
}

std::expected<void, std::string> write_meta_file(const fs::path& path, const PaperMeta& meta) {
  return write_file_atomically(path, paper_meta_to_json(meta));
}

// The path comes from paper_dir, so a raw key and its cleaned form take the same lock.
std::expected<base::StateFileLock, std::string> lock_paper(std::string_view key) {
  auto dir = paper_dir(key);
  if (!dir) return std::unexpected(dir.error());
  return base::StateFileLock::acquire(*dir);
}

std::expected<void, std::string> write_paper_meta(std::string_view key, const PaperMeta& meta) {
  auto dir = paper_dir(key);
  if (!dir) return std::unexpected(dir.error());
  return write_meta_file(*dir / "meta.json", meta);
}

std::expected<std::optional<CachedPaper>, std::string> load_cached_paper(std::string_view key) {
  auto dir = paper_dir(key);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // A missing file of either kind means "not cached" and is no error, whereas a meta.json that
  // exists but cannot be parsed is reported. source.html is only looked for, not read.
  if (!fs::is_regular_file(*dir / "meta.json", ec) || !fs::is_regular_file(*dir / "source.html", ec))
    return std::optional<CachedPaper>{};
  auto text = read_file(*dir / "meta.json");
  if (!text) return std::unexpected(text.error());
  auto meta = paper_meta_from_json(*text);
  if (!meta) return std::unexpected("产物说明读不出来：" + meta.error());
  // Carries the key as the caller gave it, not the cleaned form.
  return std::optional<CachedPaper>{CachedPaper{std::string(key), std::move(*meta)}};
}

}  // namespace zelto::paper_engine
