// Reading the `state` argument of desktop_save_shell_state into the shell-state record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"

namespace zelto::app {

// The shell state as the save command receives it. The three nested records are kept as the
// values given (each checked to be an object or an array); their own readers belong to the
// desktop settings.
struct ShellStateArg {
  std::uint32_t schema_version = 2;
  bool air_gapped = false;
  std::string sync_status = "idle";
  std::optional<std::string> last_synced_at;
  std::optional<std::string> last_sync_error;
  base::json::Value ai_providers;
  base::json::Value storage;
  std::optional<base::json::Value> preferences;  // absent: the default preferences
};

// Object form (members in ascending key order; missing aiProviders, then storage, fail) or
// array form of the eight fields in declared order (seven leave the preferences at default).
std::expected<ShellStateArg, std::string> read_shell_state_arg(const base::json::Value& value);

}  // namespace zelto::app
