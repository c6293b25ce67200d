#pragma once
// Paper engine settings (`settings.json` in the paper-engine folder). The remote service key
// is kept sealed on disk and never handed back in clear to the web interface.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace zelto::paper_engine {

struct Settings {
  std::string engine = "builtin";
  std::string vellith_serve_url;
  std::string vellith_serve_key;
  std::string babeldoc_command = "babeldoc";
};

// What the commands show in place of a stored key; sending it back keeps the stored key.
inline constexpr std::string_view kMaskedKey = "********";

// Settings as a caller sent them: the fields it gave, and which of the four it gave (in the order
// engine, vellithServeUrl, vellithServeKey, babeldocCommand). A field not given keeps its stored
// value, so a partial object or a short array never clears the service URL or the key.
struct SettingsUpdate {
  Settings values;
  std::array<bool, 4> given{true, true, true, true};
};

Settings default_paper_engine_settings();
Settings normalize_paper_engine_settings(Settings s);
std::expected<Settings, std::string> paper_engine_settings_from_json_text(std::string_view text);
std::expected<SettingsUpdate, std::string> paper_engine_settings_update_from_json_text(std::string_view text);

// The loader (plain key inside; for the engine's own use).
Settings desktop_paper_engine_settings();
// Stores normalised settings; a key equal to the mask keeps the stored key, and so does every
// field the update does not give. Processes that configure at the same time are serialised by a
// lock file beside settings.json, so the file always holds one whole, decryptable write.
std::expected<Settings, std::string> desktop_paper_engine_configure(const SettingsUpdate& update);
std::expected<Settings, std::string> desktop_paper_engine_configure(const Settings& settings);

// Command result form: the key replaced by the mask when one is set, plus a set flag.
void paper_engine_settings_to_json(const Settings& s, std::string& out);

// Sealing of the stored key (libsodium secretbox, per-user key file of mode 0600). The key file is
// made once: the first process links its complete file into place and every other reads that one.
std::expected<std::string, std::string> seal_secret(std::string_view plain);
std::expected<std::string, std::string> unseal_secret(std::string_view sealed);

}  // namespace zelto::paper_engine
