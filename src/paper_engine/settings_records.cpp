/*
 * Maps parsed JSON objects onto small settings records and writes the local model status back out
 * as JSON. A reader gives walk its name table and a callback; walk finds a member's index in the
 * table and the callback stores the value by that index, so table order and callback cases must
 * change together. The provider and bucket readers then demand every listed name through required,
 * while the webhook and Notion readers leave absent fields at their defaults. The first error ends
 * a read, and no partial record is returned.
 */
#include "paper_engine/settings_records.h"

#include <array>

namespace zelto::paper_engine {

namespace json = base::json;

namespace {

using Err = std::optional<std::string>;

Err text(const json::Value& v, std::string& out) {
  if (!v.is_string()) return json::invalid_type_of(v, "a string");
  out = v.as_string();
  return std::nullopt;
}

Err boolean(const json::Value& v, bool& out) {
  if (!v.is_bool()) return json::invalid_type_of(v, "a boolean");
  out = v.as_bool();
  return std::nullopt;
}

// Takes a non-negative number whether the parser stored it as signed or unsigned. A negative
// integer such as -1 is reported as an invalid value, whereas a string such as "5" is reported as
// the wrong type.
Err u64(const json::Value& v, uint64_t& out) {
  if (v.is_u64()) {
    out = v.as_u64();
    return std::nullopt;
  }
  if (v.is_i64()) {
    if (v.as_i64() >= 0) {
      out = uint64_t(v.as_i64());
      return std::nullopt;
    }
    return json::invalid_value(json::describe(v), "u64");
  }
  return json::invalid_type_of(v, "u64");
}

// Members in ascending byte order of their keys; `field` gives the index of a listed key or -1.
template <size_t N, typename Read>
Err walk(const json::Object& members, const std::array<std::string_view, N>& names, std::array<bool, N>& seen,
         Read&& read) {
  // Going through the keys in sorted order makes the reported error independent of how the
  // document orders its members: if both "model" and "apiKey" hold numbers, "apiKey" is the one
  // named.
  for (const json::Member* m : members.sorted_members()) {
    size_t i = 0;
    while (i < N && names[i] != m->key) ++i;
    if (i == N) continue;
    // A repeated listed key fails before its second value is read. Unknown keys were skipped
    // above, so repeating one of those is no error.
    if (seen[i]) return json::duplicate_field(m->key);
    seen[i] = true;
    if (auto e = read(i, m->value)) return e;
  }
  return std::nullopt;
}

template <size_t N>
Err required(const std::array<std::string_view, N>& names, const std::array<bool, N>& seen) {
  // Missing names are reported in table order, not in the sorted order walk uses: an empty
  // provider object names "enabled" first, though "apiKey" sorts before it.
  for (size_t i = 0; i < N; ++i)
    if (!seen[i]) return json::missing_field(names[i]);
  return std::nullopt;
}

}  // namespace

std::expected<DesktopAiProviderConfig, std::string> ai_provider_config_from_json(const json::Object& members) {
  static constexpr std::array<std::string_view, 4> names{"enabled", "baseUrl", "apiKey", "model"};
  DesktopAiProviderConfig c;
  std::array<bool, 4> seen{};
  auto e = walk(members, names, seen, [&](size_t i, const json::Value& v) -> Err {
    switch (i) {
      case 0: return boolean(v, c.enabled);
      case 1: return text(v, c.base_url);
      case 2: return text(v, c.api_key);
      default: return text(v, c.model);
    }
  });
  // Runs only after a clean walk, so a wrong type or a duplicate is reported ahead of a missing
  // field.
  if (!e) e = required(names, seen);
  if (e) return std::unexpected(*e);
  return c;
}

// These indices follow the same order as the table in storage_bucket_from_json. The two tables are
// separate copies, so a change to one has to be made in the other.
int storage_bucket_json_field(std::string_view key) {
  static constexpr std::array<std::string_view, 4> names{"id", "label", "accentClassName", "bytes"};
  for (int i = 0; i < 4; ++i)
    if (names[size_t(i)] == key) return i;
  return 4;
}

std::expected<DesktopStorageBucket, std::string> storage_bucket_from_json(const json::Object& members) {
  static constexpr std::array<std::string_view, 4> names{"id", "label", "accentClassName", "bytes"};
  DesktopStorageBucket b;
  std::array<bool, 4> seen{};
  auto e = walk(members, names, seen, [&](size_t i, const json::Value& v) -> Err {
    switch (i) {
      case 0: return text(v, b.id);
      case 1: return text(v, b.label);
      case 2: return text(v, b.accent_class_name);
      default: return u64(v, b.bytes);
    }
  });
  if (!e) e = required(names, seen);
  if (e) return std::unexpected(*e);
  return b;
}

std::expected<DesktopWebhookExportSettings, std::string> webhook_export_settings_from_json(
    const json::Object& members) {
  static constexpr std::array<std::string_view, 2> names{"enabled", "webhookUrl"};
  DesktopWebhookExportSettings s;
  std::array<bool, 2> seen{};
  auto e = walk(members, names, seen, [&](size_t i, const json::Value& v) -> Err {
    return i == 0 ? boolean(v, s.enabled) : text(v, s.webhook_url);
  });
  // There is no required check here, so an empty object yields a disabled export with an empty
  // URL.
  if (e) return std::unexpected(*e);
  return s;
}

std::expected<DesktopNotionExportSettings, std::string> notion_export_settings_from_json(const json::Object& members) {
  static constexpr std::array<std::string_view, 3> names{"enabled", "token", "parentPageId"};
  DesktopNotionExportSettings s;
  std::array<bool, 3> seen{};
  auto e = walk(members, names, seen, [&](size_t i, const json::Value& v) -> Err {
    if (i == 0) return boolean(v, s.enabled);
    return text(v, i == 1 ? s.token : s.parent_page_id);
  });
  if (e) return std::unexpected(*e);
  return s;
}

// Writes every key in a fixed order, with null for an empty optional, so a reader of the output
// can count on all keys being present.
void local_model_config_to_json(const DesktopLocalModelConfig& c, std::string& out) {
  bool first = true;
  auto key = [&](std::string_view k) {
    // The first key opens the object and later ones add the comma. The closing brace at the end
    // therefore relies on at least one key having been written.
    out += first ? "{" : ",";
    first = false;
    json::append_quoted(out, k);
    out += ':';
  };
  auto b = [&](std::string_view k, bool v) {
    key(k);
    out += v ? "true" : "false";
  };
  auto t = [&](std::string_view k, const std::string& v) {
    key(k);
    json::append_quoted(out, v);
  };
  auto o = [&](std::string_view k, const std::optional<std::string>& v) {
    key(k);
    if (v)
      json::append_quoted(out, *v);
    else
      out += "null";
  };
  b("enabled", c.enabled);
  t("endpoint", c.endpoint);
  t("model", c.model);
  t("embeddingModel", c.embedding_model);
  o("sqliteVecPath", c.sqlite_vec_path);
  b("sqliteVecReady", c.sqlite_vec_ready);
  t("sqliteVecLabel", c.sqlite_vec_label);
  o("ortModelPath", c.ort_model_path);
  b("ortModelReady", c.ort_model_ready);
  t("ortModelLabel", c.ort_model_label);
  o("ortTokenizerPath", c.ort_tokenizer_path);
  b("ortTokenizerReady", c.ort_tokenizer_ready);
  t("ortTokenizerLabel", c.ort_tokenizer_label);
  b("detected", c.detected);
  o("provider", c.provider);
  t("providerLabel", c.provider_label);
  b("supportsEmbeddings", c.supports_embeddings);
  t("embeddingProviderLabel", c.embedding_provider_label);
  o("lastCheckedAt", c.last_checked_at);
  b("isChecking", c.is_checking);
  out += '}';
}

}  // namespace zelto::paper_engine
