/*
 * Turns the desktop shell state into JSON and back, and keeps it in one file in the data
 * directory. Reading walks tables of fields with one record reader, for text and for values
 * already parsed; writing hands each credential to a callback, so the same code gives plain,
 * masked or sealed output. A load takes the file or the defaults, then normalises and measures. A
 * save first merges in what the page may not know, then normalises, measures and writes. Both
 * paths that write hold the state file lock from their read to their write.
 */
#include "settings/shell_state.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <system_error>

#include "base/data_dir.h"
#include "base/files.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "paper_engine/settings.h"
#include "settings/storage.h"

namespace fs = std::filesystem;

namespace zelto::settings {

namespace json = base::json;
using json::Value;

namespace {

// Tells a sealed credential from a plain one, for reading and for writing. With another prefix
// here, credentials already stored would be taken for plain text and sealed a second time.
constexpr std::string_view kSealedPrefix = "sealed:v1:";
constexpr std::string_view kFileName = "desktop-shell.json";

// ---------------------------------------------------------------------------------------------
// Reading: one reader over a parsed value, for the file (with positions, document order, repeated
// keys refused, credentials unsealed) and for command arguments (ascending key order).

struct ReadError {
  // The message carries no position. from_text turns the offset into a place in the text, while
  // from_value drops it.
  std::string message;
  std::size_t offset = 0;
};
template <class T>
using Read = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

// Travels by value in each Node, so nested records follow the same rules as the root. The state
// file is read with both flags set, other text with the first alone, command values with neither,
// and salvage with unseal alone.
struct Mode {
  bool from_text = false;  // document order, duplicate keys refused, positions kept
  bool unseal = false;     // credential fields may hold the sealed form
};

// A value together with its position and the reading rules. It holds a reference and a pointer, so
// the parsed value and the positions must outlive it. Without positions the offset is 0.
struct Node {
  const Value& v;
  const json::ValuePositions* pos;
  Mode mode;
  std::size_t offset() const { return pos ? pos->offset : 0; }
  Node child(std::size_t i, const Value& c) const {
    // The positions form a tree beside the values, so i must be the place in document order, for
    // object members too. An index the tree does not have gives a null position, not a read past
    // its end.
    const json::ValuePositions* p = pos && i < pos->children.size() ? &pos->children[i] : nullptr;
    return Node{c, p, mode};
  }
};

std::unexpected<ReadError> fail(const Node& n, std::string message) {
  return std::unexpected(ReadError{std::move(message), n.offset()});
}

Read<std::string> read_string(const Node& n) {
  if (!n.v.is_string()) return fail(n, json::invalid_type_of(n.v, "a string"));
  return n.v.as_string();
}

// Null gives an empty optional. An absent key does not get here: the record reader then leaves the
// field at the value it started with.
Read<std::optional<std::string>> read_opt_string(const Node& n) {
  if (n.v.is_null()) return std::optional<std::string>();
  auto s = read_string(n);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

Read<bool> read_bool(const Node& n) {
  if (!n.v.is_bool()) return fail(n, json::invalid_type_of(n.v, "a boolean"));
  return n.v.as_bool();
}

// An integer may be held as signed or as unsigned, so both kinds are tried. With max 4294967295
// ("u32"), 2 passes, while 4294967296 and -1 are refused as invalid values; 2.5 is neither kind
// and is refused as a wrong type.
Read<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view words) {
  if (n.v.is_i64()) {
    std::int64_t i = n.v.as_i64();
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615 and let it
    // pass when max is the full 64-bit range.
    if (i < 0 || static_cast<std::uint64_t>(i) > max) return fail(n, json::invalid_value(json::describe_int(i), words));
    return static_cast<std::uint64_t>(i);
  }
  if (n.v.is_u64()) {
    if (n.v.as_u64() > max) return fail(n, json::invalid_value(json::describe_uint(n.v.as_u64()), words));
    return n.v.as_u64();
  }
  return fail(n, json::invalid_type_of(n.v, words));
}

// The first item that is not a string fails the whole list, with the position of that item.
Read<std::vector<std::string>> read_string_list(const Node& n) {
  const json::Array* items = n.v.if_array();
  if (!items) return fail(n, json::invalid_type_of(n.v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto s = read_string(n.child(i, (*items)[i]));
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// A credential: the sealed form in the file is opened; one that cannot be opened (a file of
// another account, a lost key) is kept sealed, so the next save writes it back unchanged.
Read<std::string> read_secret(const Node& n) {
  auto s = read_string(n);
  if (!s) return s;
  // Without unseal, text that looks sealed is kept as given. A caller can thus still meet the
  // sealed form, after a failed opening or from a command value.
  if (n.mode.unseal && s->starts_with(kSealedPrefix)) {
    if (auto plain = paper_engine::unseal_secret(*s)) return *plain;
  }
  return s;
}

template <class T>
struct FieldDef {
  // One entry of a record's table. The table's order is the order of the array form, so moving an
  // entry changes what an array means. The two flags are separate because a field may be left out
  // of an object and still be needed in an array, as "provider" of the local model is. The reader
  // is a plain function pointer, so its lambda cannot capture.
  std::string_view key;
  bool object_required;  // absent from the object form: "missing field"
  bool array_required;   // absent from the end of the array form: "invalid length"
  ReadStatus (*read)(const Node&, T&);
};

// The record forms: an object (unknown keys skipped) or an array of the values in field order.
template <class T>
ReadStatus read_record(const Node& n, std::string_view type, std::span<const FieldDef<T>> fields, T& out) {
  // The caller sets the starting values in out first: a field that is absent and not required
  // keeps them. On an error, out may already hold the fields read before it.
  if (const json::Object* object = n.v.if_object()) {
    // Indexed like the table: it finds repeated keys while reading and missing ones afterwards.
    std::vector<bool> seen(fields.size(), false);
    auto visit = [&](std::size_t member_index, const json::Member& m) -> ReadStatus {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (m.key != fields[f].key) continue;
        Node value = n.child(member_index, m.value);
        // Tested before the second value is read, so the error names the repeated key even when
        // that value is bad as well. Outside text mode a second value is read over the first.
        if (seen[f] && n.mode.from_text) return fail(value, json::duplicate_field(m.key));
        seen[f] = true;
        return fields[f].read(value, out);
      }
      return {};
    };
    const auto& members = object->members();
    // The order of the walk decides which error is reported when several members are bad.
    if (n.mode.from_text) {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (auto r = visit(i, members[i]); !r) return r;
    } else {
      // The sorted list points into members, so the subtraction gives back the document index that
      // child expects.
      for (const json::Member* m : object->sorted_members())
        if (auto r = visit(static_cast<std::size_t>(m - members.data()), *m); !r) return r;
    }
    // Runs after all members were read, so a bad value is reported before a missing field; of
    // several missing fields, the first in the table is named.
    for (std::size_t f = 0; f < fields.size(); ++f)
      if (!seen[f] && fields[f].object_required) return fail(n, json::missing_field(fields[f].key));
    return {};
  }
  if (const json::Array* items = n.v.if_array()) {
    // Values that have a field are read first, so a bad one is reported before a wrong length.
    // With the 4 provider fields, an array of 5 reads 4 values and then fails with length 5; an
    // array of 3 reads 3 and fails at field 3, "model".
    std::size_t given = std::min(items->size(), fields.size());
    for (std::size_t i = 0; i < given; ++i)
      if (auto r = fields[i].read(n.child(i, (*items)[i]), out); !r) return r;
    if (items->size() > fields.size()) return fail(n, json::invalid_length(items->size(), "fewer elements in array"));
    // Optional fields are passed over, and the length reported is the index of the first required
    // one. A local model given as 3 values skips indexes 3 to 12 and fails at 13, "detected". An
    // empty array for a webhook record is accepted, since neither field is required.
    for (std::size_t f = given; f < fields.size(); ++f) {
      if (fields[f].array_required)
        return fail(
            n, json::invalid_length(f, std::string(type) + " with " + std::to_string(fields.size()) + " elements"));
    }
    return {};
  }
  return fail(n, json::invalid_type_of(n.v, type));
}

// Makes one table entry; the body sees the node as n and the record as o. The preprocessor splits
// at commas outside parentheses, and braces do not shield them, so a body may hold commas inside
// parentheses but none outside.
#define ZS_FIELD(Type, key, obj_req, arr_req, body) \
  FieldDef<Type> { key, obj_req, arr_req, [](const Node& n, Type& o) -> ReadStatus body }
// Ends the reader on both paths: an error is returned and the target stays as it was, or the value
// is moved in. Nothing placed after it in a body would run.
#define ZS_ASSIGN(expr, target)                  \
  {                                              \
    auto r_ = (expr);                            \
    if (!r_) return std::unexpected(r_.error()); \
    target = std::move(*r_);                     \
    return {};                                   \
  }

// Declared ahead because the tables below call these readers, and the readers in turn need the
// finished tables.
ReadStatus read_provider_config(const Node& n, DesktopAiProviderConfig& out);
ReadStatus read_local_model(const Node& n, DesktopLocalModelConfig& out);
ReadStatus read_providers(const Node& n, DesktopAiProviders& out);
ReadStatus read_storage(const Node& n, DesktopStorageState& out);
ReadStatus read_preferences(const Node& n, DesktopPreferences& out);
ReadStatus read_note_export(const Node& n, DesktopNoteExportSettings& out);

// Every field is required in both forms, so a provider with a missing key is an error and is not
// filled from defaults.
const FieldDef<DesktopAiProviderConfig> kProviderFields[] = {
    ZS_FIELD(DesktopAiProviderConfig, "enabled", true, true, {ZS_ASSIGN(read_bool(n), o.enabled)}),
    ZS_FIELD(DesktopAiProviderConfig, "baseUrl", true, true, {ZS_ASSIGN(read_string(n), o.base_url)}),
    ZS_FIELD(DesktopAiProviderConfig, "apiKey", true, true, {ZS_ASSIGN(read_secret(n), o.api_key)}),
    ZS_FIELD(DesktopAiProviderConfig, "model", true, true, {ZS_ASSIGN(read_string(n), o.model)}),
};

using L = DesktopLocalModelConfig;
// The optional fields may be absent from older or shorter objects and then keep the defaults of
// the struct. The last entry is required in an array, so the array form needs all 20 values.
const FieldDef<L> kLocalFields[] = {
    ZS_FIELD(L, "enabled", true, true, {ZS_ASSIGN(read_bool(n), o.enabled)}),
    ZS_FIELD(L, "endpoint", true, true, {ZS_ASSIGN(read_string(n), o.endpoint)}),
    ZS_FIELD(L, "model", true, true, {ZS_ASSIGN(read_string(n), o.model)}),
    ZS_FIELD(L, "embeddingModel", false, false, {ZS_ASSIGN(read_string(n), o.embedding_model)}),
    ZS_FIELD(L, "sqliteVecPath", false, false, {ZS_ASSIGN(read_opt_string(n), o.sqlite_vec_path)}),
    ZS_FIELD(L, "sqliteVecReady", false, false, {ZS_ASSIGN(read_bool(n), o.sqlite_vec_ready)}),
    ZS_FIELD(L, "sqliteVecLabel", false, false, {ZS_ASSIGN(read_string(n), o.sqlite_vec_label)}),
    ZS_FIELD(L, "ortModelPath", false, false, {ZS_ASSIGN(read_opt_string(n), o.ort_model_path)}),
    ZS_FIELD(L, "ortModelReady", false, false, {ZS_ASSIGN(read_bool(n), o.ort_model_ready)}),
    ZS_FIELD(L, "ortModelLabel", false, false, {ZS_ASSIGN(read_string(n), o.ort_model_label)}),
    ZS_FIELD(L, "ortTokenizerPath", false, false, {ZS_ASSIGN(read_opt_string(n), o.ort_tokenizer_path)}),
    ZS_FIELD(L, "ortTokenizerReady", false, false, {ZS_ASSIGN(read_bool(n), o.ort_tokenizer_ready)}),
    ZS_FIELD(L, "ortTokenizerLabel", false, false, {ZS_ASSIGN(read_string(n), o.ort_tokenizer_label)}),
    ZS_FIELD(L, "detected", true, true, {ZS_ASSIGN(read_bool(n), o.detected)}),
    ZS_FIELD(L, "provider", false, true, {ZS_ASSIGN(read_opt_string(n), o.provider)}),
    ZS_FIELD(L, "providerLabel", true, true, {ZS_ASSIGN(read_string(n), o.provider_label)}),
    ZS_FIELD(L, "supportsEmbeddings", false, false, {ZS_ASSIGN(read_bool(n), o.supports_embeddings)}),
    ZS_FIELD(L, "embeddingProviderLabel", false, false, {ZS_ASSIGN(read_string(n), o.embedding_provider_label)}),
    ZS_FIELD(L, "lastCheckedAt", false, true, {ZS_ASSIGN(read_opt_string(n), o.last_checked_at)}),
    ZS_FIELD(L, "isChecking", true, true, {ZS_ASSIGN(read_bool(n), o.is_checking)}),
};

const FieldDef<DesktopAiProviders> kProvidersFields[] = {
    ZS_FIELD(DesktopAiProviders, "openai", true, true, { return read_provider_config(n, o.openai); }),
    ZS_FIELD(DesktopAiProviders, "anthropic", true, true, { return read_provider_config(n, o.anthropic); }),
    ZS_FIELD(DesktopAiProviders, "local", true, true, { return read_local_model(n, o.local); }),
};

ReadStatus read_bucket(const Node& n, DesktopStorageBucket& out);
// The byte count may use the full unsigned 64-bit range; a negative number is refused.
const FieldDef<DesktopStorageBucket> kBucketFields[] = {
    ZS_FIELD(DesktopStorageBucket, "id", true, true, {ZS_ASSIGN(read_string(n), o.id)}),
    ZS_FIELD(DesktopStorageBucket, "label", true, true, {ZS_ASSIGN(read_string(n), o.label)}),
    ZS_FIELD(DesktopStorageBucket, "accentClassName", true, true, {ZS_ASSIGN(read_string(n), o.accent_class_name)}),
    ZS_FIELD(DesktopStorageBucket, "bytes", true, true,
             {ZS_ASSIGN(read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64"), o.bytes)}),
};
ReadStatus read_bucket(const Node& n, DesktopStorageBucket& out) {
  return read_record<DesktopStorageBucket>(n, "struct DesktopStorageBucket", kBucketFields, out);
}

using S = DesktopStorageState;
// Paths, buckets and both sizes are required, while the two times may be absent from an object.
const FieldDef<S> kStorageFields[] = {
    ZS_FIELD(S, "dbPath", true, true, {ZS_ASSIGN(read_string(n), o.db_path)}),
    ZS_FIELD(S, "cachePath", true, true, {ZS_ASSIGN(read_string(n), o.cache_path)}),
    ZS_FIELD(S, "exportPath", true, true, {ZS_ASSIGN(read_string(n), o.export_path)}),
    ZS_FIELD(S, "buckets", true, true,
             {
               const json::Array* items = n.v.if_array();
               if (!items) return fail(n, json::invalid_type_of(n.v, "a sequence"));
               o.buckets.clear();
               for (std::size_t i = 0; i < items->size(); ++i) {
                 // Each bucket is read into a fresh record and appended once it is whole, so no
                 // fields carry over from the one before. The first bad bucket fails the whole
                 // storage record.
                 DesktopStorageBucket b;
                 if (auto r = read_bucket(n.child(i, (*items)[i]), b); !r) return r;
                 o.buckets.push_back(std::move(b));
               }
               return {};
             }),
    ZS_FIELD(S, "usedBytes", true, true,
             {ZS_ASSIGN(read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64"), o.used_bytes)}),
    ZS_FIELD(S, "availableBytes", true, true,
             {ZS_ASSIGN(read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64"), o.available_bytes)}),
    ZS_FIELD(S, "lastScannedAt", false, true, {ZS_ASSIGN(read_opt_string(n), o.last_scanned_at)}),
    ZS_FIELD(S, "lastExportedAt", false, true, {ZS_ASSIGN(read_opt_string(n), o.last_exported_at)}),
};

using J = DesktopJoplinExportSettings;
// With every field optional here, an empty object is valid and leaves the defaults in place.
const FieldDef<J> kJoplinFields[] = {
    ZS_FIELD(J, "enabled", false, false, {ZS_ASSIGN(read_bool(n), o.enabled)}),
    ZS_FIELD(J, "baseUrl", false, false, {ZS_ASSIGN(read_string(n), o.base_url)}),
    ZS_FIELD(J, "token", false, false, {ZS_ASSIGN(read_secret(n), o.token)}),
    ZS_FIELD(J, "parentId", false, false, {ZS_ASSIGN(read_string(n), o.parent_id)}),
    ZS_FIELD(J, "tagPrefix", false, false, {ZS_ASSIGN(read_string(n), o.tag_prefix)}),
};
using W = DesktopWebhookExportSettings;
// Serves both flomo and feishu, which differ in the type name their errors give. The URL is read
// as a credential, so it is masked and sealed like a token.
const FieldDef<W> kWebhookFields[] = {
    ZS_FIELD(W, "enabled", false, false, {ZS_ASSIGN(read_bool(n), o.enabled)}),
    ZS_FIELD(W, "webhookUrl", false, false, {ZS_ASSIGN(read_secret(n), o.webhook_url)}),
};
using N = DesktopNotionExportSettings;
const FieldDef<N> kNotionFields[] = {
    ZS_FIELD(N, "enabled", false, false, {ZS_ASSIGN(read_bool(n), o.enabled)}),
    ZS_FIELD(N, "token", false, false, {ZS_ASSIGN(read_secret(n), o.token)}),
    ZS_FIELD(N, "parentPageId", false, false, {ZS_ASSIGN(read_string(n), o.parent_page_id)}),
};

using H = DesktopImageHostExportSettings;
// The endpoint URL is a credential here too, unlike the base URLs of the providers and of joplin.
const FieldDef<H> kImageHostFields[] = {
    ZS_FIELD(H, "endpointUrl", false, false, {ZS_ASSIGN(read_secret(n), o.endpoint_url)}),
};

using E = DesktopNoteExportSettings;
// The nested records are read straight into their place without a reset, because read_note_export
// has already laid down the defaults. A partial "joplin" object changes the fields it names and
// leaves the rest.
const FieldDef<E> kNoteExportFields[] = {
    ZS_FIELD(E, "defaultTargets", false, false, {ZS_ASSIGN(read_string_list(n), o.default_targets)}),
    ZS_FIELD(E, "frontmatterMode", false, false, {ZS_ASSIGN(read_string(n), o.frontmatter_mode)}),
    ZS_FIELD(E, "folderNamingMode", false, false, {ZS_ASSIGN(read_string(n), o.folder_naming_mode)}),
    ZS_FIELD(E, "obsidianInboxFolder", false, false, {ZS_ASSIGN(read_string(n), o.obsidian_inbox_folder)}),
    ZS_FIELD(E, "joplin", false, false,
             { return read_record<J>(n, "struct DesktopJoplinExportSettings", kJoplinFields, o.joplin); }),
    ZS_FIELD(E, "flomo", false, false,
             { return read_record<W>(n, "struct DesktopFlomoExportSettings", kWebhookFields, o.flomo); }),
    ZS_FIELD(E, "feishu", false, false,
             { return read_record<W>(n, "struct DesktopFeishuExportSettings", kWebhookFields, o.feishu); }),
    ZS_FIELD(E, "notion", false, false,
             { return read_record<N>(n, "struct DesktopNotionExportSettings", kNotionFields, o.notion); }),
    ZS_FIELD(E, "imageHost", false, false,
             { return read_record<H>(n, "struct DesktopImageHostExportSettings", kImageHostFields, o.image_host); }),
};

using P = DesktopPreferences;
// Nothing is required, so a file that lacks some of these preferences still loads. The strings are
// not checked for known values here; normalize_shell_state does that later.
const FieldDef<P> kPreferenceFields[] = {
    ZS_FIELD(P, "language", false, false, {ZS_ASSIGN(read_string(n), o.language)}),
    ZS_FIELD(P, "themeMode", false, false, {ZS_ASSIGN(read_string(n), o.theme_mode)}),
    ZS_FIELD(P, "updateChannel", false, false, {ZS_ASSIGN(read_string(n), o.update_channel)}),
    ZS_FIELD(P, "notifications", false, false, {ZS_ASSIGN(read_bool(n), o.notifications)}),
    ZS_FIELD(P, "focusMode", false, false, {ZS_ASSIGN(read_bool(n), o.focus_mode)}),
    ZS_FIELD(P, "commandPaletteEnabled", false, false, {ZS_ASSIGN(read_bool(n), o.command_palette_enabled)}),
    ZS_FIELD(P, "backgroundSyncEnabled", false, false, {ZS_ASSIGN(read_bool(n), o.background_sync_enabled)}),
    ZS_FIELD(P, "modelRoutingMode", false, false, {ZS_ASSIGN(read_string(n), o.model_routing_mode)}),
    ZS_FIELD(P, "featureModelOverrides", false, false,
             {
               // A map: a repeated key is no error, its last value wins.
               const json::Object* m = n.v.if_object();
               if (!m) return fail(n, json::invalid_type_of(n.v, "a map"));
               o.feature_model_overrides.clear();
               const auto& members = m->members();
               for (std::size_t i = 0; i < members.size(); ++i) {
                 // Unlike in the record reader, each key is accepted, so the values are checked to
                 // be strings and the keys are not checked at all.
                 auto v = read_string(n.child(i, members[i].value));
                 if (!v) return std::unexpected(v.error());
                 // The entries are a list in order of first appearance, so a repeat is looked up
                 // and replaced in place: a=x, b=y, a=z ends as a=z, b=y.
                 auto it = std::find_if(o.feature_model_overrides.begin(), o.feature_model_overrides.end(),
                                        [&](const auto& e) { return e.first == members[i].key; });
                 if (it != o.feature_model_overrides.end())
                   it->second = std::move(*v);
                 else
                   o.feature_model_overrides.emplace_back(members[i].key, std::move(*v));
               }
               return {};
             }),
    ZS_FIELD(P, "noteExport", false, false, { return read_note_export(n, o.note_export); }),
};

using R = DesktopShellState;
// Two members are required, "aiProviders" and "storage"; an object holding just these loads with
// defaults for the rest. A schema version above 4294967295 is refused.
const FieldDef<R> kRootFields[] = {
    ZS_FIELD(R, "schemaVersion", false, false,
             {ZS_ASSIGN(read_unsigned(n, std::numeric_limits<std::uint32_t>::max(), "u32"), o.schema_version)}),
    ZS_FIELD(R, "airGapped", false, false, {ZS_ASSIGN(read_bool(n), o.air_gapped)}),
    ZS_FIELD(R, "syncStatus", false, false, {ZS_ASSIGN(read_string(n), o.sync_status)}),
    ZS_FIELD(R, "lastSyncedAt", false, false, {ZS_ASSIGN(read_opt_string(n), o.last_synced_at)}),
    ZS_FIELD(R, "lastSyncError", false, false, {ZS_ASSIGN(read_opt_string(n), o.last_sync_error)}),
    ZS_FIELD(R, "aiProviders", true, true, { return read_providers(n, o.ai_providers); }),
    ZS_FIELD(R, "storage", true, true, { return read_storage(n, o.storage); }),
    ZS_FIELD(R, "preferences", false, false, { return read_preferences(n, o.preferences); }),
};

#undef ZS_FIELD
#undef ZS_ASSIGN

// The reset makes the result depend on the JSON alone, not on what the caller's record held
// before.
ReadStatus read_provider_config(const Node& n, DesktopAiProviderConfig& out) {
  out = {};
  return read_record<DesktopAiProviderConfig>(n, "struct DesktopAiProviderConfig", kProviderFields, out);
}
ReadStatus read_local_model(const Node& n, DesktopLocalModelConfig& out) {
  out = {};
  return read_record<L>(n, "struct DesktopLocalModelConfig", kLocalFields, out);
}
// Needs no reset: all three members are required, and each of their readers resets its own part.
ReadStatus read_providers(const Node& n, DesktopAiProviders& out) {
  return read_record<DesktopAiProviders>(n, "struct DesktopAiProviders", kProvidersFields, out);
}
ReadStatus read_storage(const Node& n, DesktopStorageState& out) {
  out = {};
  return read_record<S>(n, "struct DesktopStorageState", kStorageFields, out);
}
// Starts from the defaults, so each preference absent from the JSON gets its default value.
ReadStatus read_preferences(const Node& n, DesktopPreferences& out) {
  out = default_preferences();
  return read_record<P>(n, "struct DesktopPreferences", kPreferenceFields, out);
}
// Runs when "noteExport" is present; it replaces the defaults that came with the preferences by
// fresh ones before reading.
ReadStatus read_note_export(const Node& n, DesktopNoteExportSettings& out) {
  out = default_note_export_settings();
  return read_record<E>(n, "struct DesktopNoteExportSettings", kNoteExportFields, out);
}
// The preferences get their defaults here as well, because read_preferences does not run when the
// key is absent.
ReadStatus read_root(const Node& n, DesktopShellState& out) {
  out = {};
  out.preferences = default_preferences();
  return read_record<R>(n, "struct DesktopShellState", kRootFields, out);
}

// Text: one value with white space around it, nesting below 128 levels, repeated keys kept so
// the record reader can refuse them by name.
template <class T>
Result<T> from_text(std::string_view text, ReadStatus (*read)(const Node&, T&), bool unseal) {
  json::ParseOptions options;
  // Repeated keys must survive the parse: if it dropped them, the record reader could not refuse
  // them, and the overrides map could not let the last one win.
  options.duplicates = json::DuplicateKeys::KeepAll;
  json::ValuePositions positions;
  auto value = json::parse(text, options, &positions);
  if (!value) return std::unexpected(value.error().text());
  T out{};
  // The reader knows just a byte offset; the original text is needed again to turn it into a place
  // a person can find.
  if (auto r = read(Node{*value, &positions, Mode{true, unseal}}, out); !r)
    return std::unexpected(json::locate(text, r.error().message, r.error().offset).text());
  return out;
}

// For values already parsed, such as command arguments. There are no positions, so an error is its
// message alone. Credentials are taken as given: a mask stays a mask until merge_core_fields
// replaces it.
template <class T>
Result<T> from_value(const Value& value, ReadStatus (*read)(const Node&, T&)) {
  T out{};
  if (auto r = read(Node{value, nullptr, Mode{}}, out); !r) return std::unexpected(r.error().message);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing

using SecretText = std::function<std::string(const std::string&)>;

// Writes each key its table requires; leaving one out would make the next load fail with a missing
// field. The credential passes through the callback, which decides whether it comes out plain,
// masked or sealed.
void write_provider(json::Writer& w, const DesktopAiProviderConfig& p, const SecretText& secret) {
  w.begin_object();
  w.member("enabled", p.enabled);
  w.member("baseUrl", p.base_url);
  w.member("apiKey", secret(p.api_key));
  w.member("model", p.model);
  w.end_object();
}

// Takes no callback, since no field of the local model is among the credentials.
void write_local(json::Writer& w, const DesktopLocalModelConfig& l) {
  w.begin_object();
  w.member("enabled", l.enabled);
  w.member("endpoint", l.endpoint);
  w.member("model", l.model);
  w.member("embeddingModel", l.embedding_model);
  w.member("sqliteVecPath", l.sqlite_vec_path);
  w.member("sqliteVecReady", l.sqlite_vec_ready);
  w.member("sqliteVecLabel", l.sqlite_vec_label);
  w.member("ortModelPath", l.ort_model_path);
  w.member("ortModelReady", l.ort_model_ready);
  w.member("ortModelLabel", l.ort_model_label);
  w.member("ortTokenizerPath", l.ort_tokenizer_path);
  w.member("ortTokenizerReady", l.ort_tokenizer_ready);
  w.member("ortTokenizerLabel", l.ort_tokenizer_label);
  w.member("detected", l.detected);
  w.member("provider", l.provider);
  w.member("providerLabel", l.provider_label);
  w.member("supportsEmbeddings", l.supports_embeddings);
  w.member("embeddingProviderLabel", l.embedding_provider_label);
  w.member("lastCheckedAt", l.last_checked_at);
  w.member("isChecking", l.is_checking);
  w.end_object();
}

// The sizes and times are written as they stand in the record; measuring them is the caller's
// step.
void write_storage(json::Writer& w, const DesktopStorageState& s) {
  w.begin_object();
  w.member("dbPath", s.db_path);
  w.member("cachePath", s.cache_path);
  w.member("exportPath", s.export_path);
  w.key("buckets");
  w.begin_array();
  for (const auto& b : s.buckets) {
    w.begin_object();
    w.member("id", b.id);
    w.member("label", b.label);
    w.member("accentClassName", b.accent_class_name);
    w.member("bytes", b.bytes);
    w.end_object();
  }
  w.end_array();
  w.member("usedBytes", s.used_bytes);
  w.member("availableBytes", s.available_bytes);
  w.member("lastScannedAt", s.last_scanned_at);
  w.member("lastExportedAt", s.last_exported_at);
  w.end_object();
}

// Four values pass through the callback by way of their own lines or the loop: the two tokens, the
// webhook URLs and the image host's endpoint. A credential written without it would reach the page
// and the file in plain form.
void write_note_export(json::Writer& w, const DesktopNoteExportSettings& e, const SecretText& secret) {
  w.begin_object();
  w.member("defaultTargets", e.default_targets);
  w.member("frontmatterMode", e.frontmatter_mode);
  w.member("folderNamingMode", e.folder_naming_mode);
  w.member("obsidianInboxFolder", e.obsidian_inbox_folder);
  w.key("joplin");
  w.begin_object();
  w.member("enabled", e.joplin.enabled);
  w.member("baseUrl", e.joplin.base_url);
  w.member("token", secret(e.joplin.token));
  w.member("parentId", e.joplin.parent_id);
  w.member("tagPrefix", e.joplin.tag_prefix);
  w.end_object();
  // The two hooks have the same shape and share one body. The pairs hold pointers into e, so
  // nothing is copied.
  for (auto [name, hook] : {std::pair{"flomo", &e.flomo}, std::pair{"feishu", &e.feishu}}) {
    w.key(name);
    w.begin_object();
    w.member("enabled", hook->enabled);
    w.member("webhookUrl", secret(hook->webhook_url));
    w.end_object();
  }
  w.key("notion");
  w.begin_object();
  w.member("enabled", e.notion.enabled);
  w.member("token", secret(e.notion.token));
  w.member("parentPageId", e.notion.parent_page_id);
  w.end_object();
  w.key("imageHost");
  w.begin_object();
  w.member("endpointUrl", secret(e.image_host.endpoint_url));
  w.end_object();
  w.end_object();
}

void write_preferences(json::Writer& w, const DesktopPreferences& p, const SecretText& secret) {
  w.begin_object();
  w.member("language", p.language);
  w.member("themeMode", p.theme_mode);
  w.member("updateChannel", p.update_channel);
  w.member("notifications", p.notifications);
  w.member("focusMode", p.focus_mode);
  w.member("commandPaletteEnabled", p.command_palette_enabled);
  w.member("backgroundSyncEnabled", p.background_sync_enabled);
  w.member("modelRoutingMode", p.model_routing_mode);
  w.key("featureModelOverrides");
  w.begin_object();
  // Written in list order, so the order in which overrides were first given survives a load and a
  // save.
  for (const auto& [k, v] : p.feature_model_overrides) w.member(k, v);
  w.end_object();
  w.key("noteExport");
  write_note_export(w, p.note_export, secret);
  w.end_object();
}

// Keys are written in the order of kRootFields. The callback is passed down to each part that
// holds credentials.
void write_state(json::Writer& w, const DesktopShellState& s, const SecretText& secret) {
  w.begin_object();
  w.member("schemaVersion", s.schema_version);
  w.member("airGapped", s.air_gapped);
  w.member("syncStatus", s.sync_status);
  w.member("lastSyncedAt", s.last_synced_at);
  w.member("lastSyncError", s.last_sync_error);
  w.key("aiProviders");
  w.begin_object();
  w.key("openai");
  write_provider(w, s.ai_providers.openai, secret);
  w.key("anthropic");
  write_provider(w, s.ai_providers.anthropic, secret);
  w.key("local");
  write_local(w, s.ai_providers.local);
  w.end_object();
  w.key("storage");
  write_storage(w, s.storage);
  w.key("preferences");
  write_preferences(w, s.preferences, secret);
  w.end_object();
}

// An empty value stays empty, so the page can tell a credential that is not set from one that is
// hidden.
std::string mask(const std::string& plain) { return plain.empty() ? std::string() : std::string(kMaskedSecret); }

// The credential fields of a state, in one place.
template <class State>
auto secret_fields(State& s) {
  // merge_core_fields pairs two states by index, so the order must be the same for both, which one
  // function guarantees. For a const state the pointers are to const. A new credential needs an
  // entry here, read_secret in its table and the callback in its writer; without the entry its
  // mask would not be replaced and would be saved as the credential.
  return std::array{&s.ai_providers.openai.api_key,
                    &s.ai_providers.anthropic.api_key,
                    &s.preferences.note_export.joplin.token,
                    &s.preferences.note_export.notion.token,
                    &s.preferences.note_export.flomo.webhook_url,
                    &s.preferences.note_export.feishu.webhook_url,
                    &s.preferences.note_export.image_host.endpoint_url};
}

bool blank(std::string_view s) { return !base::has_non_space(s); }

// ---------------------------------------------------------------------------------------------
// The file

enum class FileRead { absent, read, unreadable };
// Keeps a missing file apart from one that cannot be read. The first may start from defaults;
// treating the second the same way would let a save write over the credentials it still holds.
struct DiskState {
  FileRead kind = FileRead::absent;
  std::string error;  // unreadable: the reason
  std::string bytes;  // unreadable: what the file holds
  DesktopShellState state;
};

// The file as stored, without defaults, normalisation or measuring.
DiskState read_disk(const fs::path& path) {
  DiskState out;
  std::error_code ec;
  auto st = fs::status(path, ec);
  // A missing path may be reported through the error code or through the file type, so both are
  // tested. Any other error, such as a folder without permission, goes on to the read, so that its
  // failure counts as unreadable and not as absent.
  if (ec || !fs::exists(st)) {
    // Missing, or a folder on the way is missing: no file yet. Other failures are the read's.
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return out;
  }
  // The second argument is 64 * 1048576 = 67108864 bytes, or 64 MiB.
  auto text = base::read_file(path, std::size_t{64} << 20);
  if (!text) {
    out.kind = FileRead::unreadable;
    out.error = text.error();
    return out;
  }
  // Kept before the checks below, so that both ways to fail still hand the bytes to
  // desktop_save_shell_state.
  out.bytes = *text;
  // Checked ahead of the parse, so a wrong encoding is named as such and not as a JSON error.
  if (!base::utf8::is_valid(*text)) {
    out.kind = FileRead::unreadable;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  auto state = from_text<DesktopShellState>(*text, read_root, true);
  if (!state) {
    out.kind = FileRead::unreadable;
    out.error = state.error();
    return out;
  }
  out.kind = FileRead::read;
  out.state = std::move(*state);
  return out;
}

// What can still be taken from a file that does not read by the rules (a byte-order mark, a
// stray character after the value): its credentials and core fields, so a save never drops them.
std::optional<DesktopShellState> salvage(std::string_view bytes) {
  // The mark takes three bytes in UTF-8 and is not part of the JSON value, so it is cut off before
  // parsing.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  json::ParseOptions options;
  // Accepts text after the first complete value, such as one extra closing brace.
  options.allow_trailing = true;
  auto value = json::parse(bytes, options);
  if (!value) return std::nullopt;
  DesktopShellState out;
  // Without from_text the record reader does not refuse repeated keys. Unsealing stays on, because
  // the credentials are merged into a state that holds them plain. The rest of the rules still
  // apply: if "storage" is missing, nothing is salvaged.
  if (!read_root(Node{*value, nullptr, Mode{false, true}}, out)) return std::nullopt;
  return out;
}

Status write_file(const fs::path& path, const DesktopShellState& state) {
  // The text is finished before the disk is touched, so a credential that cannot be sealed leaves
  // the old file in place.
  auto text = shell_state_to_json(state, json::Layout::Indented, Secrets::sealed);
  if (!text) return std::unexpected(text.error());
  // The folder may not exist at a first start. The file mode 0600 lets the owner alone read and
  // write it.
  if (auto made = base::create_private_dirs(path.parent_path()); !made) return made;
  return base::write_file_atomic(path, *text, 0600);
}

// Normalise, measure, write; the caller holds the lock.
Status save_locked(const fs::path& path, const DesktopShellState& state) {
  // Normalising comes again here because the caller may have changed the state since loading it:
  // with the air gap on, a status of "synced" is stored as "offline". It works on a copy, so the
  // caller's state stays as it was.
  auto scanned = scan_storage_buckets(normalize_shell_state(state));
  if (!scanned) return std::unexpected(scanned.error());
  return write_file(path, *scanned);
}

// The stored state, or the defaults when there is no file; an unreadable file is its error.
Result<DesktopShellState> read_or_default(const fs::path& path) {
  // An unreadable file is not answered with defaults, because update_shell_state would then save
  // them over it and lose what it held.
  DiskState disk = read_disk(path);
  DesktopShellState state;
  switch (disk.kind) {
    case FileRead::unreadable: return std::unexpected(disk.error);
    case FileRead::absent: {
      auto d = default_shell_state();
      if (!d) return std::unexpected(d.error());
      state = std::move(*d);
      break;
    }
    case FileRead::read: state = std::move(disk.state); break;
  }
  return state;
}

// Takes no lock itself: update_shell_state calls it with the lock held, load_shell_state without.
Result<DesktopShellState> load_locked(const fs::path& path) {
  auto state = read_or_default(path);
  if (!state) return state;
  return scan_storage_buckets(normalize_shell_state(std::move(*state)));
}

// True when a is strictly newer than b. A missing a is not newer than anything; a present a beats
// a missing b, even if a does not parse. Two valid times are compared as parsed and not as text,
// so 10:00+02:00 does not count as later than 09:00Z. Against a time that does not parse, a valid
// one wins.
bool later(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a) return false;
  if (!b) return true;
  auto ta = base::parse_rfc3339(*a);
  auto tb = base::parse_rfc3339(*b);
  if (ta && tb) return *ta > *tb;
  return ta.has_value() && !tb.has_value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<fs::path> shell_state_path() {
  auto dir = base::data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / kFileName;
}

DesktopNoteExportSettings default_note_export_settings() { return {}; }

DesktopPreferences default_preferences() { return {}; }

DesktopAiProviders default_ai_providers() {
  DesktopAiProviders p;
  // Filled by position: switch, base URL, credential, model. The credential starts empty, which
  // mask and the sealed writer both read as not set.
  p.openai = {true, "https://api.openai.com/v1", "", "gpt-4.1-mini"};
  p.anthropic = {false, "https://api.anthropic.com", "", "claude-3-7-sonnet-latest"};
  p.local.enabled = false;
  p.local.endpoint = "http://127.0.0.1:11434";
  p.local.model = "qwen2.5:7b-instruct";
  p.local.provider_label = std::string(kNoProviderLabel);
  return p;
}

// The sizes are 0 because nothing has been measured yet.
std::vector<DesktopStorageBucket> default_storage_buckets() {
  return {
      {"database", "SQLite 主库", "from-violet-400/90 to-fuchsia-300/70", 0},
      {"index", "FTS / 向量索引", "from-cyan-300/90 to-emerald-300/70", 0},
      {"cache", "PDF / 媒体缓存", "from-emerald-300/90 to-lime-300/70", 0},
  };
}

Result<DesktopShellState> default_shell_state() {
  auto dir = base::data_dir();
  if (!dir) return std::unexpected(dir.error());
  DesktopShellState s;
  s.ai_providers = default_ai_providers();
  // A path may hold bytes that are not valid UTF-8, and read_disk refuses a file containing such
  // bytes. They are replaced here, so that a state saved from the defaults can be loaded again.
  s.storage.db_path = base::utf8::replace_invalid((*dir / "local" / "knowledge.sqlite").string());
  s.storage.cache_path = base::utf8::replace_invalid((*dir / "local" / "cache").string());
  s.storage.export_path = base::utf8::replace_invalid((*dir / "exports").string());
  s.storage.buckets = default_storage_buckets();
  // Nothing counts as used before the first measurement, so the whole budget is available.
  s.storage.available_bytes = kStorageBudgetBytes;
  s.preferences = default_preferences();
  return s;
}

// Replaces each value outside its known set by a fixed default, so later code can rely on the set.
// Running it twice gives the same result as once, which matters because update_shell_state
// normalises on load and again on save.
DesktopShellState normalize_shell_state(DesktopShellState s) {
  s.schema_version = 2;
  // The air gap overrides any stored status and drops the last error. Once it is off again, the
  // stored "offline" is not among the accepted values and becomes "idle".
  if (s.air_gapped) {
    s.sync_status = "offline";
    s.last_sync_error.reset();
  } else if (s.sync_status != "error" && s.sync_status != "synced" && s.sync_status != "syncing") {
    s.sync_status = "idle";
  }
  auto& p = s.preferences;
  if (p.language != "en-US") p.language = "zh-CN";
  if (p.theme_mode != "dark" && p.theme_mode != "light" && p.theme_mode != "system") p.theme_mode = "system";
  if (p.update_channel != "off" && p.update_channel != "silent" && p.update_channel != "prompt")
    p.update_channel = "prompt";
  if (p.model_routing_mode != "local-only" && p.model_routing_mode != "local-first" &&
      p.model_routing_mode != "cloud-first")
    p.model_routing_mode = "local-first";
  auto& e = p.note_export;
  static constexpr std::array<std::string_view, 6> kTargets = {"flomo",  "joplin",         "feishu",
                                                               "notion", "markdown-files", "obsidian-vault"};
  // Unknown targets are dropped and known ones keep their order: "obsidian-vault" with "foo"
  // leaves "obsidian-vault".
  std::erase_if(e.default_targets,
                [](const std::string& t) { return std::find(kTargets.begin(), kTargets.end(), t) == kTargets.end(); });
  // Must follow the filter, which may have emptied the list: "foo" alone ends as "markdown-files".
  // There is thus at least one target after this.
  if (e.default_targets.empty()) e.default_targets = {"markdown-files"};
  if (e.frontmatter_mode != "minimal" && e.frontmatter_mode != "rich" && e.frontmatter_mode != "off")
    e.frontmatter_mode = "rich";
  if (e.folder_naming_mode != "date-title" && e.folder_naming_mode != "title-only") e.folder_naming_mode = "date-title";
  // White space alone counts as not set and gets the default; other text is kept as typed, with
  // any spaces around it.
  if (blank(e.obsidian_inbox_folder)) e.obsidian_inbox_folder = "01 Inbox";
  if (blank(e.joplin.base_url)) e.joplin.base_url = "http://127.0.0.1:41184";
  if (blank(e.joplin.tag_prefix)) e.joplin.tag_prefix = "Zeltoria";
  // These have no default, so white space becomes empty. An empty credential is neither masked nor
  // sealed, so the page does not show a blank one as set.
  for (std::string* v :
       {&e.flomo.webhook_url, &e.feishu.webhook_url, &e.notion.parent_page_id, &e.image_host.endpoint_url})
    if (blank(*v)) v->clear();
  return s;
}

// Opens sealed credentials, as the read of the state file does; the result may therefore hold them
// plain.
Result<DesktopShellState> shell_state_from_json_text(std::string_view text) {
  return from_text<DesktopShellState>(text, read_root, true);
}
// Does not open sealed credentials or replace masks. A state from the page goes through
// desktop_save_shell_state, which fills the masks from the file.
Result<DesktopShellState> shell_state_from_json_value(const Value& value) {
  return from_value<DesktopShellState>(value, read_root);
}
Result<DesktopAiProviders> ai_providers_from_json_value(const Value& value) {
  return from_value<DesktopAiProviders>(value, read_providers);
}
Result<DesktopAiProviderConfig> ai_provider_config_from_json(const Value& value) {
  return from_value<DesktopAiProviderConfig>(value, read_provider_config);
}
Result<DesktopLocalModelConfig> local_model_config_from_json_value(const Value& value) {
  return from_value<DesktopLocalModelConfig>(value, read_local_model);
}
Result<DesktopLocalModelConfig> local_model_config_from_json_text(std::string_view text) {
  return from_text<DesktopLocalModelConfig>(text, read_local_model, false);
}
Result<DesktopStorageState> storage_state_from_json_value(const Value& value) {
  return from_value<DesktopStorageState>(value, read_storage);
}
Result<DesktopPreferences> preferences_from_json_value(const Value& value) {
  return from_value<DesktopPreferences>(value, read_preferences);
}
// Reads text with positions in its errors, but leaves credentials in the form in which they are
// stored there.
Result<DesktopPreferences> preferences_from_json_text(std::string_view text) {
  return from_text<DesktopPreferences>(text, read_preferences, false);
}
Result<DesktopNoteExportSettings> note_export_settings_from_json_value(const Value& value) {
  return from_value<DesktopNoteExportSettings>(value, read_note_export);
}
Result<DesktopNoteExportSettings> note_export_settings_from_json_text(std::string_view text) {
  return from_text<DesktopNoteExportSettings>(text, read_note_export, false);
}

// The choice of callback is the one difference between the three outputs. The sealed form is for
// the file and can fail; the other two have no step that returns an error.
Result<std::string> shell_state_to_json(const DesktopShellState& state, json::Layout layout, Secrets secrets) {
  std::string out;
  json::Writer w(out, layout);
  switch (secrets) {
    case Secrets::plain: write_state(w, state, [](const std::string& s) { return s; }); break;
    case Secrets::masked: write_state(w, state, mask); break;
    case Secrets::sealed: {
      // The callback returns a string and has no way to report an error. It notes the failure here
      // and gives an empty value, and the writer runs on to the end. If several credentials fail,
      // the last error is the one reported.
      std::string failure;
      write_state(w, state, [&](const std::string& plain) -> std::string {
        // An empty value stays empty; one kept sealed from the file goes back unchanged.
        if (plain.empty() || plain.starts_with(kSealedPrefix)) return plain;
        auto sealed = paper_engine::seal_secret(plain);
        if (!sealed) {
          failure = sealed.error();
          return {};
        }
        return *sealed;
      });
      // The text now has an empty value where a credential belongs, so it is thrown away; written
      // to the file, it would erase that credential.
      if (!failure.empty()) return std::unexpected(failure);
      break;
    }
  }
  return out;
}

void storage_state_to_json(const DesktopStorageState& storage, std::string& out) {
  json::Writer w(out);
  write_storage(w, storage);
}

void local_model_config_to_json(const DesktopLocalModelConfig& local, std::string& out) {
  json::Writer w(out);
  write_local(w, local);
}

Value preferences_to_json_value(const DesktopPreferences& preferences, Secrets secrets) {
  std::string out;
  json::Writer w(out);
  if (secrets == Secrets::masked)
    write_preferences(w, preferences, mask);
  else
    write_preferences(w, preferences, [](const std::string& s) { return s; });
  // Goes through text so that the key names stay in write_preferences alone. Should the text not
  // parse, the result is an empty object.
  auto v = json::parse(out);
  return v ? std::move(*v) : Value::object();
}

// Changes incoming in three cases: credentials the page holds as masks, an export time it has not
// seen, and a local model probe newer than its own. Everything else is kept as the page sent it.
void merge_core_fields(DesktopShellState& incoming, const DesktopShellState& on_disk) {
  auto in = secret_fields(incoming);
  auto disk = secret_fields(on_disk);
  // The mask means "unchanged" and takes the stored value. Any other value replaces the stored
  // one, an empty string included, which is how a credential is cleared.
  for (std::size_t i = 0; i < in.size(); ++i)
    if (*in[i] == kMaskedSecret) *in[i] = *disk[i];
  // A page loaded before an export still holds the older time and would otherwise write it back
  // over the newer one.
  if (later(on_disk.storage.last_exported_at, incoming.storage.last_exported_at))
    incoming.storage.last_exported_at = on_disk.storage.last_exported_at;
  // The probe's findings: a newer probe on disk wins over what the page holds; the fields the
  // user edits (switch, endpoint, model names) stay the page's.
  const auto& d = on_disk.ai_providers.local;
  auto& l = incoming.ai_providers.local;
  // With equal times, or no time on disk, the page's record stands whole.
  if (later(d.last_checked_at, l.last_checked_at)) {
    // Starts from the disk's record and puts the user's fields back. A new field in the struct
    // thus comes from the probe by default; one the user can edit must be added to this list, or a
    // newer probe would undo the edit.
    DesktopLocalModelConfig merged = d;
    merged.enabled = l.enabled;
    merged.endpoint = l.endpoint;
    merged.model = l.model;
    merged.embedding_model = l.embedding_model;
    // Cleared whatever either side holds, so a check in progress is not carried into the merged
    // record.
    merged.is_checking = false;
    l = std::move(merged);
  }
}

// Reads without the lock and does not write the state back. When there is no file, the defaults
// are returned and no file is created.
Result<DesktopShellState> load_shell_state() {
  auto path = shell_state_path();
  if (!path) return std::unexpected(path.error());
  return load_locked(*path);
}

// Like load_shell_state, but expands the storage paths and does not scan the buckets, so the sizes
// are those last stored.
Result<DesktopShellState> peek_shell_state() {
  auto path = shell_state_path();
  if (!path) return std::unexpected(path.error());
  auto read = read_or_default(*path);
  if (!read) return read;
  DesktopShellState state = normalize_shell_state(std::move(*read));
  state.storage = expand_storage_paths(std::move(state.storage));
  return state;
}

Status desktop_save_shell_state(const DesktopShellState& state) {
  auto path = shell_state_path();
  if (!path) return std::unexpected(path.error());
  // Taken before the file is read and held until the function returns. Without it, another save
  // could land between the read and the write, and its changes would be lost.
  auto lock = base::StateFileLock::acquire(*path);
  if (!lock) return std::unexpected(lock.error());
  // The merge edits the state, and the caller's is const.
  DesktopShellState incoming = state;
  DiskState disk = read_disk(*path);
  if (disk.kind == FileRead::read) {
    merge_core_fields(incoming, disk.state);
  } else if (disk.kind == FileRead::absent) {
    merge_core_fields(incoming, DesktopShellState{});  // a mask with nothing stored is no credential
  } else if (disk.kind == FileRead::unreadable) {
    // Salvaged fields are merged by the same rules as those of a file that reads well, so masks
    // can still be filled.
    std::optional<DesktopShellState> kept = salvage(disk.bytes);
    if (kept) merge_core_fields(incoming, *kept);
    // A mask still present here stands for a credential that could not be recovered, and saving
    // would store the mask text in its place. The check comes before any write, so a refusal
    // changes nothing on disk.
    for (const std::string* s : secret_fields(incoming)) {
      if (*s == kMaskedSecret)
        return std::unexpected("desktop-shell.json cannot be read (" + disk.error +
                               "), so the stored credentials cannot be kept; the file was left as it is. "
                               "Repair it, or save the state with every credential given.");
    }
    // The unreadable file is kept beside the new one, so nothing it held is lost.
    if (!disk.bytes.empty()) {
      // The name is the state file's own with a suffix in milliseconds, as in
      // desktop-shell.json.unreadable-1234, so a later copy does not replace an earlier one made
      // at another millisecond.
      fs::path aside = *path;
      aside += ".unreadable-" + std::to_string(base::unix_millis(base::now()));
      // Written before the new state: if the copy fails, the save stops and the unreadable file
      // stays where it is.
      if (auto w = base::write_file_atomic(aside, disk.bytes, 0600); !w) return w;
    }
  }
  return save_locked(*path, incoming);
}

// The change runs with the lock held, between a load and a save. It must not call this function or
// desktop_save_shell_state, as both acquire the same lock.
Result<DesktopShellState> update_shell_state(const std::function<Status(DesktopShellState&)>& change) {
  auto path = shell_state_path();
  if (!path) return std::unexpected(path.error());
  auto lock = base::StateFileLock::acquire(*path);
  if (!lock) return std::unexpected(lock.error());
  // With no file the change is applied to the defaults, and the save creates the file. An
  // unreadable file ends the update here and is left as it is.
  auto state = load_locked(*path);
  if (!state) return state;
  // An error from the change returns before the save, so a half-made change does not reach the
  // file.
  if (auto r = change(*state); !r) return std::unexpected(r.error());
  if (auto saved = save_locked(*path, *state); !saved) return std::unexpected(saved.error());
  // This is the state as the change left it; the normalising and measuring done by the save went
  // into its own copy.
  return state;
}

}  // namespace zelto::settings
