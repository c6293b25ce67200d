// The registry of authorised extensions: extension-bridge.json directly in the data folder.
//
// Contract: no copy is kept in memory; every decision reads the file. Every change (authorise,
// last-seen refresh) is one load-change-save under the file's lock (a process mutex and an
// flock beside the file), so a refresh can never write back a list that lacks an authorisation
// made meanwhile, in this process or another. The file is replaced atomically with mode 0600 in
// a 0700 folder: an interrupted save leaves the old registry or the new one. A file that cannot
// be read or decoded is an error, never an empty registry. Tokens are 256 random bits and are
// compared in constant time; nothing here logs one.
#pragma once

#include <chrono>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::bridge {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline constexpr std::string_view kRegistryFileName = "extension-bridge.json";
inline constexpr std::string_view kDevelopmentExtensionId = "development-extension";

struct DesktopAuthorizedExtension {
  std::string extensionId;
  std::string token;
  std::string authorizedAt;
  std::optional<std::string> lastSeenAt;
  bool operator==(const DesktopAuthorizedExtension&) const = default;
};

Result<std::filesystem::path> registry_path();

Result<std::vector<DesktopAuthorizedExtension>> list_authorized_extensions();
Status save_authorized_extensions(const std::vector<DesktopAuthorizedExtension>& entries);
// Sets lastSeenAt of the id's first entry to now; no entry: nothing is written. With a
// min_interval, a stored time less than that old is left as it is and nothing is written.
Status touch_extension_last_seen(std::string_view extension_id, std::chrono::milliseconds min_interval = {});
// How fresh the routes keep lastSeenAt: the registry is rewritten (and flushed to disk) at most
// once a second per extension, not once or twice for every request of a busy extension.
inline constexpr std::chrono::milliseconds kLastSeenResolution{1000};
// A new entry for the trimmed id with a fresh token, replacing every earlier entry of the id.
Result<DesktopAuthorizedExtension> authorize_extension(std::string_view extension_id);
Result<bool> is_extension_authorized(std::string_view extension_id, std::string_view local_token);

// "ext_" and 64 lower-case hexadecimal digits of 32 bytes from the system's secure generator.
std::string new_extension_token();
// The development token: only in builds without NDEBUG, and only from a non-empty
// ZELTO_EXTENSION_BRIDGE_DEV_TOKEN; absent everywhere else.
std::optional<std::string> development_token();

// Registry file text: pretty-printed, two spaces, no final line feed.
std::string registry_to_json(const std::vector<DesktopAuthorizedExtension>& entries);
Result<std::vector<DesktopAuthorizedExtension>> registry_from_json(std::string_view text);
// One entry or the list, compact, for the commands.
void authorized_extension_to_json(const DesktopAuthorizedExtension& entry, std::string& out);
std::string authorized_extensions_to_json(const std::vector<DesktopAuthorizedExtension>& entries);

}  // namespace zelto::bridge
