/*
 * Loads, checks and stores the paper engine's settings, keeping the service key encrypted on disk.
 * Configuring takes the process mutex and then a lock file, merges the update with the stored
 * values, normalizes the result, seals the key and replaces settings.json; loading takes the
 * mutex, unseals the key and normalizes. Sealing uses a random key in a file of its own beside the
 * settings, created when something is first sealed. Settings in memory hold the plain key, while
 * the JSON produced by paper_engine_settings_to_json carries only a mask.
 */
#include "paper_engine/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/random.h"
#include "paper_engine/detail/json_places.h"
#include "paper_engine/paper.h"
#include "paper_engine/text.h"

namespace fs = std::filesystem;

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

std::mutex g_settings_lock;
constexpr std::string_view kSealedPrefix = "sealed:v1:";

fs::path settings_path() { return paper_engine_root() / "settings.json"; }
fs::path key_file_path() { return paper_engine_root() / ".settings-key"; }

std::expected<std::string, std::string> read_key_file(const fs::path& p) {
  // The mode is tightened before reading, so a key file left with wider permissions is narrowed on
  // its next use.
  base::tighten_file_mode(p);
  return base::read_file(p, 4096);
}

// The per-user sealing key, created on first use with mode 0600. Creation writes a complete file
// under a unique name and links it into place: link() fails when the name exists, so of two
// processes creating at once one wins and the other reads the winner's key, never replaces it.
std::expected<std::string, std::string> sealing_key(bool create) {
  fs::path p = key_file_path();
  auto existing = read_key_file(p);
  // A file of any other length cannot serve as a key and is handled like a missing one: an error
  // when only reading, replacement when create is set.
  if (existing && existing->size() == crypto_secretbox_KEYBYTES) return existing;
  if (!create) return std::unexpected("找不到密钥文件");
  if (auto made = base::create_private_dirs(p.parent_path()); !made) return std::unexpected(made.error());
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  fs::path tmp = p;
  tmp += ".new-" + base::random_hex(8);
  if (auto w = base::write_file_atomic(tmp, key, 0600); !w) return std::unexpected(w.error());
  std::string failure;
  if (::link(tmp.c_str(), p.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return key;
  }
  int code = errno;
  if (code == EEXIST) {
    auto winner = read_key_file(p);
    if (winner && winner->size() == crypto_secretbox_KEYBYTES) {
      ::unlink(tmp.c_str());
      return winner;
    }
    // A damaged key file (no sealed value can be opened with it): replace it. Creation runs only
    // under the settings lock, so no other process is making one now.
    std::error_code ec;
    fs::rename(tmp, p, ec);
    if (!ec) return key;
    failure = fmt::format("{}: {}", p.string(), ec.message());
  } else {
    failure = fmt::format("{}: {}", p.string(), std::strerror(code));
  }
  ::unlink(tmp.c_str());
  return std::unexpected(failure);
}

// Takes the key separately because s holds it in plain form; stored_key is the sealed text, or
// empty when no key is set.
void write_indented(std::string& out, const Settings& s, const std::string& stored_key) {
  out += "{\n  \"engine\": ";
  json::append_quoted(out, s.engine);
  out += ",\n  \"vellithServeUrl\": ";
  json::append_quoted(out, s.vellith_serve_url);
  out += ",\n  \"vellithServeKey\": ";
  json::append_quoted(out, stored_key);
  out += ",\n  \"babeldocCommand\": ";
  json::append_quoted(out, s.babeldoc_command);
  out += "\n}";
}

// The caller must hold g_settings_lock. A missing or unparsable file gives the defaults instead of
// an error, so loading always yields usable settings. A stored key without the sealed prefix is
// taken as plain text, and the next successful configure that keeps it writes it back sealed.
Settings load_locked() {
  base::tighten_file_mode(settings_path());
  auto text = base::read_file(settings_path());
  if (!text) return default_paper_engine_settings();
  auto s = paper_engine_settings_from_json_text(*text);
  if (!s) return default_paper_engine_settings();
  if (s->vellith_serve_key.starts_with(kSealedPrefix)) {
    // A key that cannot be unsealed (another user's file) counts as no key.
    auto plain = unseal_secret(s->vellith_serve_key);
    s->vellith_serve_key = plain ? *plain : std::string();
  }
  return normalize_paper_engine_settings(std::move(*s));
}

}  // namespace

Settings default_paper_engine_settings() { return Settings{}; }

Settings normalize_paper_engine_settings(Settings s) {
  s.engine = trim(s.engine);
  s.vellith_serve_url = trim(s.vellith_serve_url);
  s.vellith_serve_key = trim(s.vellith_serve_key);
  s.babeldoc_command = trim(s.babeldoc_command);
  // The remote engine is kept only together with a URL: "vellith-serve" with a URL of blanks,
  // empty after trimming, falls back to "builtin", as does an unknown name.
  if (!(s.engine == "vellith-serve" && !s.vellith_serve_url.empty()) && s.engine != "builtin") s.engine = "builtin";
  if (s.babeldoc_command.empty()) s.babeldoc_command = "babeldoc";
  return s;
}

// Parses an update and records which of the four settings it contained, so that configure can tell
// a setting left out from one set to an empty string. Fields not given hold their defaults in
// values.
std::expected<SettingsUpdate, std::string> paper_engine_settings_update_from_json_text(std::string_view text) {
  auto doc = parse_placed(text);
  if (!doc) return std::unexpected(doc.error());
  const PlacedJson& placed = **doc;
  const json::Value* tree = &placed.value;
  auto at = [&](const json::Value& x) { return placed.at(x); };
  SettingsUpdate update;
  update.given = {false, false, false, false};
  Settings& s = update.values;
  s = default_paper_engine_settings();
  // fields, names and update.given share one index order: engine, URL, key, command.
  // desktop_paper_engine_configure relies on the same numbers, so a change of order must be made
  // there as well.
  std::string* fields[4] = {&s.engine, &s.vellith_serve_url, &s.vellith_serve_key, &s.babeldoc_command};
  static constexpr std::string_view names[4] = {"engine", "vellithServeUrl", "vellithServeKey", "babeldocCommand"};
  auto read = [&](const json::Value& v, size_t i) -> std::expected<void, std::string> {
    if (!v.is_string()) return std::unexpected(type_fault_at(placed, v, "a string"));
    *fields[i] = v.as_string();
    update.given[i] = true;
    return {};
  };
  if (tree->is_object()) {
    bool seen[4] = {};
    auto field = [&](size_t i, const json::Value& v) -> std::optional<std::string> {
      if (auto r = read(v, i); !r) return r.error();
      return std::nullopt;
    };
    if (auto e = visit_fields(placed, tree->as_object(), names, seen, field)) return std::unexpected(*e);
  } else if (tree->is_array()) {
    // The array form assigns values by position and may be shorter than four: ["builtin"] gives
    // only the engine. A fifth element is an error.
    if (tree->as_array().size() > 4) return std::unexpected("trailing characters" + at(tree->as_array()[4]));
    for (size_t i = 0; i < tree->as_array().size(); ++i)
      if (auto r = read(tree->as_array()[i], i); !r) return std::unexpected(r.error());
  } else {
    return std::unexpected(type_fault_at(placed, *tree, "struct Settings"));
  }
  return update;
}

// Drops the record of which fields were given, so fields absent from the text come back as
// defaults.
std::expected<Settings, std::string> paper_engine_settings_from_json_text(std::string_view text) {
  auto update = paper_engine_settings_update_from_json_text(text);
  if (!update) return std::unexpected(update.error());
  return std::move(update->values);
}

Settings desktop_paper_engine_settings() {
  std::lock_guard lock(g_settings_lock);
  return load_locked();
}

// Returns the settings as stored, with the key in plain form. The file is written last, so an
// error in an earlier step leaves the stored settings as they were.
std::expected<Settings, std::string> desktop_paper_engine_configure(const SettingsUpdate& update) {
  std::lock_guard lock(g_settings_lock);
  // The process lock orders this process's threads; the lock file orders processes (the window
  // and zelto_invoke), from the read of the stored values to the rename of the new file.
  // The data folder and the engine's folder are the user's alone (an older build made them 0755).
  if (auto made = prepare_paper_engine_root(); !made) return std::unexpected(made.error());
  auto file_lock = base::StateFileLock::acquire(settings_path());
  if (!file_lock) return std::unexpected(file_lock.error());
  // The interface is shown only the mask, so getting the mask back means "unchanged" and must not
  // be saved as the key itself. An empty key that was given is different: it clears the stored
  // one.
  const bool keep_key = !update.given[2] || trim(update.values.vellith_serve_key) == kMaskedKey;
  const bool any_missing = !update.given[0] || !update.given[1] || !update.given[3];
  Settings merged = update.values;
  if (keep_key || any_missing) {
    // Calls load_locked because desktop_paper_engine_settings would lock the same non-recursive
    // mutex again. Reading under the file lock also keeps another process's configure from
    // slipping in between this read and the write.
    Settings stored = load_locked();
    std::string* mine[4] = {&merged.engine, &merged.vellith_serve_url, &merged.vellith_serve_key,
                            &merged.babeldoc_command};
    std::string* theirs[4] = {&stored.engine, &stored.vellith_serve_url, &stored.vellith_serve_key,
                              &stored.babeldoc_command};
    for (size_t i = 0; i < 4; ++i)
      if (!update.given[i]) *mine[i] = *theirs[i];
    if (keep_key) merged.vellith_serve_key = stored.vellith_serve_key;
  }
  Settings s = normalize_paper_engine_settings(std::move(merged));
  std::string stored_key;
  // An empty key is stored as an empty string, without creating a key file just to seal nothing.
  if (!s.vellith_serve_key.empty()) {
    auto sealed = seal_secret(s.vellith_serve_key);
    if (!sealed) return std::unexpected(sealed.error());
    stored_key = *sealed;
  }
  std::string out;
  out.reserve(128);
  write_indented(out, s, stored_key);
  if (auto w = write_file_atomically(settings_path(), out); !w) return std::unexpected(w.error());
  return s;
}

std::expected<Settings, std::string> desktop_paper_engine_configure(const Settings& settings) {
  return desktop_paper_engine_configure(SettingsUpdate{settings});
}

// Writes the form meant for display. The key itself is replaced by the mask, and
// vellithServeKeySet tells whether one is stored.
void paper_engine_settings_to_json(const Settings& s, std::string& out) {
  out += "{\"engine\":";
  json::append_quoted(out, s.engine);
  out += ",\"vellithServeUrl\":";
  json::append_quoted(out, s.vellith_serve_url);
  out += ",\"vellithServeKey\":";
  json::append_quoted(out, s.vellith_serve_key.empty() ? std::string_view() : kMaskedKey);
  out += ",\"babeldocCommand\":";
  json::append_quoted(out, s.babeldoc_command);
  out += ",\"vellithServeKeySet\":";
  out += s.vellith_serve_key.empty() ? "false" : "true";
  out += '}';
}

std::expected<std::string, std::string> seal_secret(std::string_view plain) {
  if (sodium_init() < 0) return std::unexpected("libsodium 初始化失败");
  auto key = sealing_key(true);
  if (!key) return std::unexpected(key.error());
  // The box is laid out as nonce, authentication tag, then ciphertext. With the 24-byte nonce and
  // 16-byte tag of secretbox, a 10-byte secret gives 50 bytes before base64.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  // A nonce must not repeat under the same key, so each sealing draws a fresh one; sealing the
  // same secret twice therefore gives different text.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
  return std::string(kSealedPrefix) + base::base64_encode(box);
}

std::expected<std::string, std::string> unseal_secret(std::string_view sealed) {
  if (sodium_init() < 0) return std::unexpected("libsodium 初始化失败");
  if (!sealed.starts_with(kSealedPrefix)) return std::unexpected("不是加密保存的密钥");
  auto box = base::base64_decode(sealed.substr(kSealedPrefix.size()));
  // The length check also protects the subtraction below: a box shorter than nonce and tag would
  // make the size of plain wrap around. A box of exactly that length holds an empty secret.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::unexpected("密钥数据已损坏");
  // Opening never creates a key file, as a new random key could not open an existing box.
  auto key = sealing_key(false);
  if (!key) return std::unexpected(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
  std::string plain(box->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // Checks the tag before decrypting, so altered data or a different key ends in an error rather
  // than in garbage text.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 box->size() - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(key->data())) != 0)
    return std::unexpected("密钥无法解开");
  return plain;
}

}  // namespace zelto::paper_engine
