/*
 * Decodes the shell state argument from JSON given either as an object with named keys or as an
 * array in declared order. Both forms pass each value through one field reader, which checks its
 * type and stores it, so they accept the same values. The first failure ends the reading with an
 * error text. The AI providers and the storage must be present; other absent fields keep the
 * defaults of the result struct.
 */
#include "app/commands/shell_state_arg.h"

#include <array>
#include <limits>

namespace zelto::app {
namespace {

namespace json = base::json;
using json::Value;

constexpr std::string_view kTypeName = "struct DesktopShellState";

// Declared order: the object keys and the array positions.
enum Field : std::size_t {
  kSchemaVersion,
  kAirGapped,
  kSyncStatus,
  kLastSyncedAt,
  kLastSyncError,
  kAiProviders,
  kStorage,
  kPreferences,
  // Stands last so that it equals the number of fields, 8, and sizes the key table and the seen
  // flags. A new field goes before it, with its key at the same position and the count in the
  // length message changed too.
  kFieldCount
};

// Indexed by Field, so the order must match: position 2 is both kSyncStatus and "syncStatus".
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "schemaVersion", "airGapped",   "syncStatus", "lastSyncedAt",
    "lastSyncError", "aiProviders", "storage",    "preferences",
};

// The nested records are read by their own readers later; here only their shape is checked.
std::expected<Value, std::string> nested_record(const Value& v, std::string_view type) {
  // An array is let through as well as an object, since a record may come in either form, like the
  // outer one.
  if (v.is_object() || v.is_array()) return v;
  return std::unexpected(json::invalid_type(json::describe(v), type));
}

std::expected<void, std::string> read_field(ShellStateArg& out, std::size_t field, const Value& v, bool seen[]) {
  seen[field] = true;
  switch (field) {
    case kSchemaVersion: {
      // Accepts 0 to 4294967295. A whole number outside it, such as -1 or 4294967296, is reported
      // as a bad value, while a text is reported as a bad type.
      if (v.is_i64() && v.as_i64() >= 0 && v.as_i64() <= std::numeric_limits<std::uint32_t>::max()) {
        out.schema_version = static_cast<std::uint32_t>(v.as_i64());
        return {};
      }
      if (v.is_i64()) return std::unexpected(json::invalid_value(json::describe_int(v.as_i64()), "u32"));
      if (v.is_u64()) return std::unexpected(json::invalid_value(json::describe_uint(v.as_u64()), "u32"));
      return std::unexpected(json::invalid_type(json::describe(v), "u32"));
    }
    case kAirGapped:
      if (!v.is_bool()) return std::unexpected(json::invalid_type(json::describe(v), "a boolean"));
      out.air_gapped = v.as_bool();
      return {};
    case kSyncStatus:
      if (!v.is_string()) return std::unexpected(json::invalid_type(json::describe(v), "a string"));
      out.sync_status = v.as_string();
      return {};
    case kLastSyncedAt:
    case kLastSyncError: {
      // Both fields follow one rule, so they share the code: null clears the optional and a text
      // fills it.
      auto& slot = field == kLastSyncedAt ? out.last_synced_at : out.last_sync_error;
      if (v.is_null()) {
        slot.reset();
        return {};
      }
      if (!v.is_string()) return std::unexpected(json::invalid_type(json::describe(v), "a string"));
      slot = v.as_string();
      return {};
    }
    case kAiProviders: {
      auto r = nested_record(v, "struct DesktopAiProviders");
      if (!r) return std::unexpected(r.error());
      out.ai_providers = std::move(*r);
      return {};
    }
    case kStorage: {
      auto r = nested_record(v, "struct DesktopStorageState");
      if (!r) return std::unexpected(r.error());
      out.storage = std::move(*r);
      return {};
    }
    case kPreferences: {
      auto r = nested_record(v, "struct DesktopPreferences");
      if (!r) return std::unexpected(r.error());
      out.preferences = std::move(*r);
      return {};
    }
  }
  return {};
}

}  // namespace

std::expected<ShellStateArg, std::string> read_shell_state_arg(const Value& value) {
  ShellStateArg out;
  bool seen[kFieldCount] = {};
  if (const json::Object* object = value.if_object()) {
    // Members come in sorted order, so with several bad values that order decides which one is
    // reported. A key that matches no field is skipped.
    for (const json::Member* member : object->sorted_members()) {
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        if (member->key != kKeys[f]) continue;
        if (auto r = read_field(out, f, member->value, seen); !r) return std::unexpected(r.error());
        break;
      }
    }
    // Checked in this order, so an empty object reports aiProviders, not storage.
    if (!seen[kAiProviders]) return std::unexpected(json::missing_field("aiProviders"));
    if (!seen[kStorage]) return std::unexpected(json::missing_field("storage"));
    return out;
  }
  if (const json::Array* items = value.if_array()) {
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      // With 5 items, f reaches 5, the AI providers, and the length error names 5. With 7 items
      // only the preferences are missing, and they keep their default.
      if (f >= items->size()) {
        // The two nested records are the only fields without a default.
        if (f == kAiProviders || f == kStorage) {
          return std::unexpected(json::invalid_length(f, std::string(kTypeName) + " with 8 elements"));
        }
        continue;
      }
      if (auto r = read_field(out, f, (*items)[f], seen); !r) return std::unexpected(r.error());
    }
    // Comes after the loop, so a bad value among the first eight is reported before the excess
    // length.
    if (items->size() > kFieldCount) {
      return std::unexpected(json::invalid_length(items->size(), "fewer elements in array"));
    }
    return out;
  }
  return std::unexpected(json::invalid_type(json::describe(value), kTypeName));
}

}  // namespace zelto::app
