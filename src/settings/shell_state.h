// The desktop shell state: the file desktop-shell.json in the data folder with the sync status,
// the model providers, the storage locations and the preferences.
//
// Contract: no copy is kept between operations. Every reader of a setting calls
// load_shell_state; every change runs as one update_shell_state (lock, load, change, save), so
// two changes never interleave, in this process or another. The file is replaced atomically
// (mode 0600): an interrupted save leaves the old or the new file. Credential fields are sealed
// in the file, plain in memory, and leave the core only as the mask (shell_state_to_json with
// Secrets::masked); a save that carries the mask keeps the stored value.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace zelto::settings {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

struct DesktopAiProviderConfig {
  bool enabled = false;
  std::string base_url;
  std::string api_key;
  std::string model;
};

inline constexpr std::string_view kNoSqliteVecLabel = "当前未检测到 sqlite-vec 扩展";
inline constexpr std::string_view kNoOrtModelLabel = "当前未检测到本地 ORT 模型";
inline constexpr std::string_view kNoOrtTokenizerLabel = "当前未检测到本地 ORT tokenizer";
inline constexpr std::string_view kNoProviderLabel = "未探测到本地模型服务";
inline constexpr std::string_view kNoEmbeddingLabel = "当前未检测到本地 embedding";

struct DesktopLocalModelConfig {
  bool enabled = false;
  std::string endpoint;
  std::string model;
  std::string embedding_model = "nomic-embed-text";
  std::optional<std::string> sqlite_vec_path;
  bool sqlite_vec_ready = false;
  std::string sqlite_vec_label{kNoSqliteVecLabel};
  std::optional<std::string> ort_model_path;
  bool ort_model_ready = false;
  std::string ort_model_label{kNoOrtModelLabel};
  std::optional<std::string> ort_tokenizer_path;
  bool ort_tokenizer_ready = false;
  std::string ort_tokenizer_label{kNoOrtTokenizerLabel};
  bool detected = false;
  std::optional<std::string> provider;
  std::string provider_label;
  bool supports_embeddings = false;
  std::string embedding_provider_label{kNoEmbeddingLabel};
  std::optional<std::string> last_checked_at;
  bool is_checking = false;
};

struct DesktopAiProviders {
  DesktopAiProviderConfig openai;
  DesktopAiProviderConfig anthropic;
  DesktopLocalModelConfig local;
};

struct DesktopStorageBucket {
  std::string id;
  std::string label;
  std::string accent_class_name;
  std::uint64_t bytes = 0;
};

// The fixed budget the storage figures are measured against (512 GiB), not the disk's free space.
inline constexpr std::uint64_t kStorageBudgetBytes = 549'755'813'888ULL;

struct DesktopStorageState {
  std::string db_path;
  std::string cache_path;
  std::string export_path;
  std::vector<DesktopStorageBucket> buckets;
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::optional<std::string> last_scanned_at;
  std::optional<std::string> last_exported_at;
};

struct DesktopJoplinExportSettings {
  bool enabled = false;
  std::string base_url = "http://127.0.0.1:41184";
  std::string token;
  std::string parent_id;
  std::string tag_prefix = "Zeltoria";
};
struct DesktopWebhookExportSettings {  // flomo and Feishu
  bool enabled = false;
  std::string webhook_url;
};
struct DesktopNotionExportSettings {
  bool enabled = false;
  std::string token;
  std::string parent_page_id;
};

// Where the images of a note packet are uploaded in the "upload" mode. The packet names only the
// folder, headers and public domain: an address in a packet is never used, so a packet cannot send
// the user's images elsewhere. The address is kept as a credential (the gateway takes unsigned
// PUTs, and gateway addresses often carry their key, as webhook addresses do).
struct DesktopImageHostExportSettings {
  std::string endpoint_url;
};

struct DesktopNoteExportSettings {
  std::vector<std::string> default_targets{"markdown-files"};
  std::string frontmatter_mode = "rich";
  std::string folder_naming_mode = "date-title";
  std::string obsidian_inbox_folder = "01 Inbox";
  DesktopJoplinExportSettings joplin;
  DesktopWebhookExportSettings flomo;
  DesktopWebhookExportSettings feishu;
  DesktopNotionExportSettings notion;
  DesktopImageHostExportSettings image_host;
};

struct DesktopPreferences {
  std::string language = "zh-CN";
  std::string theme_mode = "system";
  std::string update_channel = "prompt";
  bool notifications = true;
  bool focus_mode = false;
  bool command_palette_enabled = true;
  bool background_sync_enabled = true;
  std::string model_routing_mode = "local-first";
  // Feature id -> routing mode, in the order read; a repeated key keeps its last value.
  std::vector<std::pair<std::string, std::string>> feature_model_overrides;
  DesktopNoteExportSettings note_export;
};

struct DesktopShellState {
  std::uint32_t schema_version = 2;
  bool air_gapped = false;
  std::string sync_status = "idle";
  std::optional<std::string> last_synced_at;
  std::optional<std::string> last_sync_error;
  DesktopAiProviders ai_providers;
  DesktopStorageState storage;
  DesktopPreferences preferences;
};

// What the page is shown in place of a stored credential; sending it back keeps the stored one.
inline constexpr std::string_view kMaskedSecret = "********";

// How the credential fields are written: sealed (the file), masked (everything that leaves the
// core), or plain (in-process callers and tests).
enum class Secrets { sealed, masked, plain };

// The file: desktop-shell.json directly in the data folder.
Result<std::filesystem::path> shell_state_path();

DesktopPreferences default_preferences();
DesktopNoteExportSettings default_note_export_settings();
DesktopAiProviders default_ai_providers();
std::vector<DesktopStorageBucket> default_storage_buckets();
// Fails only when the data folder cannot be named.
Result<DesktopShellState> default_shell_state();
DesktopShellState normalize_shell_state(DesktopShellState state);

// Readers. From text: the file's rules (document order, a repeated key is "duplicate field",
// every message ends in " at line L column C"). From a parsed value (command arguments): members
// in ascending key order, no position.
Result<DesktopShellState> shell_state_from_json_text(std::string_view text);
Result<DesktopShellState> shell_state_from_json_value(const base::json::Value& value);
Result<DesktopAiProviders> ai_providers_from_json_value(const base::json::Value& value);
Result<DesktopAiProviderConfig> ai_provider_config_from_json(const base::json::Value& value);
Result<DesktopLocalModelConfig> local_model_config_from_json_value(const base::json::Value& value);
Result<DesktopLocalModelConfig> local_model_config_from_json_text(std::string_view text);
Result<DesktopStorageState> storage_state_from_json_value(const base::json::Value& value);
Result<DesktopPreferences> preferences_from_json_value(const base::json::Value& value);
Result<DesktopPreferences> preferences_from_json_text(std::string_view text);
Result<DesktopNoteExportSettings> note_export_settings_from_json_value(const base::json::Value& value);
Result<DesktopNoteExportSettings> note_export_settings_from_json_text(std::string_view text);

// Writers: every key, in declared order, null for an absent optional value. Sealing can fail
// (the key file cannot be made); the other two forms cannot.
Result<std::string> shell_state_to_json(const DesktopShellState& state, base::json::Layout layout, Secrets secrets);
void storage_state_to_json(const DesktopStorageState& storage, std::string& out);
void local_model_config_to_json(const DesktopLocalModelConfig& local, std::string& out);
// The preferences with their note-export settings as a JSON value (credentials masked), for
// callers that embed them in a document of their own.
base::json::Value preferences_to_json_value(const DesktopPreferences& preferences, Secrets secrets);

// Reads, defaults (no file), normalises and measures; never writes.
Result<DesktopShellState> load_shell_state();
// The file as load_shell_state reads it (defaults when absent, normalised, "~" expanded in the
// storage paths) without the lock, the storage set-up or the measuring: for the per-request
// readers of one or two settings (the bridge's database and export folders, the local model
// paths), which must not create folders or walk the cache on every call. The buckets and
// lastScannedAt are what the file holds.
Result<DesktopShellState> peek_shell_state();
// Normalises, measures and writes the whole file. Masked credentials, the export time and a
// newer probe record are taken from the file on disk (see merge_core_fields).
Status desktop_save_shell_state(const DesktopShellState& state);
// One load-change-save under the file's lock; `change` may fail, and then nothing is written.
// Returns the state as loaded and changed (before the save's own normalisation and scan).
Result<DesktopShellState> update_shell_state(const std::function<Status(DesktopShellState&)>& change);

// What a save from the page may not overwrite: credentials it sent as the mask, the export time
// the core recorded, and the probe's record when the stored probe is newer than the one the
// page holds.
void merge_core_fields(DesktopShellState& incoming, const DesktopShellState& on_disk);

}  // namespace zelto::settings
