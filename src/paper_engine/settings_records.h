#pragma once
// JSON forms of the small records inside the desktop settings: a remote AI provider's
// connection, a storage bucket, the note-export targets and the local model status.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"

namespace zelto::paper_engine {

struct DesktopAiProviderConfig {
  bool enabled = false;
  std::string base_url, api_key, model;
};

struct DesktopStorageBucket {
  std::string id, label, accent_class_name;
  uint64_t bytes = 0;
};

struct DesktopWebhookExportSettings {  // flomo and Feishu share this shape
  bool enabled = false;
  std::string webhook_url;
};

struct DesktopNotionExportSettings {
  bool enabled = false;
  std::string token, parent_page_id;
};

struct DesktopLocalModelConfig {
  bool enabled = false;
  std::string endpoint, model, embedding_model;
  std::optional<std::string> sqlite_vec_path;
  bool sqlite_vec_ready = false;
  std::string sqlite_vec_label;
  std::optional<std::string> ort_model_path;
  bool ort_model_ready = false;
  std::string ort_model_label;
  std::optional<std::string> ort_tokenizer_path;
  bool ort_tokenizer_ready = false;
  std::string ort_tokenizer_label;
  bool detected = false;
  std::optional<std::string> provider;
  std::string provider_label;
  bool supports_embeddings = false;
  std::string embedding_provider_label;
  std::optional<std::string> last_checked_at;
  bool is_checking = false;
};

// Each reader takes the members of an object the caller has already parsed.
std::expected<DesktopAiProviderConfig, std::string> ai_provider_config_from_json(const base::json::Object& members);
std::expected<DesktopStorageBucket, std::string> storage_bucket_from_json(const base::json::Object& members);
std::expected<DesktopWebhookExportSettings, std::string> webhook_export_settings_from_json(
    const base::json::Object& members);
std::expected<DesktopNotionExportSettings, std::string> notion_export_settings_from_json(
    const base::json::Object& members);
int storage_bucket_json_field(std::string_view key);  // 0..3, 4 for any other key
void local_model_config_to_json(const DesktopLocalModelConfig& config, std::string& out);

}  // namespace zelto::paper_engine
