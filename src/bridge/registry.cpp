/*
 * Stores the authorised extensions in one JSON file and decides whether an id and token pair is
 * accepted. An operation on the file resolves its path, takes a RegistryLock, then runs load, save
 * or both while that lock is held. load and save take no lock themselves and rely on the caller's.
 * Entries go through read_entry and write_entry, so the file and the command output share one set
 * of member names. Apart from the development token, a check reads the file anew through
 * list_authorized_extensions.
 */
#include "bridge/registry.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/data_dir.h"
#include "base/env.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/random.h"
#include "base/time.h"
#include "base/unicode_space.h"
#include "base/utf8.h"

namespace zelto::bridge {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// The registry is rewritten whole by the bridge worker and by the command thread; the process
// mutex orders them here and the flock orders them against another process on the same folder.
std::mutex g_registry_mutex;

class RegistryLock {
 public:
  static Result<RegistryLock> take(const fs::path& path) {
    // The mutex comes first, so threads of this process queue here and one at a time goes on to
    // the file lock. It is not recursive: code that holds a RegistryLock must not call a function
    // that takes another, such as list_authorized_extensions.
    std::unique_lock guard(g_registry_mutex);
    auto file_lock = base::StateFileLock::acquire(path);
    // Returning here destroys guard, which unlocks the mutex, so a failed take leaves nothing
    // held.
    if (!file_lock) return std::unexpected(file_lock.error());
    return RegistryLock(std::move(guard), std::move(*file_lock));
  }

 private:
  RegistryLock(std::unique_lock<std::mutex> guard, base::StateFileLock file_lock)
      : guard_(std::move(guard)), file_lock_(std::move(file_lock)) {}
  // Members are destroyed in reverse order of declaration, so the file lock goes before the mutex.
  // Swapping the two would let another thread in while the file lock is still held.
  std::unique_lock<std::mutex> guard_;
  base::StateFileLock file_lock_;
};

constexpr json::FieldSpec kRootFields[] = {{"authorizedExtensions", true, false}};
// The position in this table is the index that read_entry switches on: 0 is extensionId, 3 is
// lastSeenAt. Reordering the rows without the cases would put values in the wrong fields.
constexpr json::FieldSpec kEntryFields[] = {
    {"extensionId", true, false}, {"token", true, false}, {"authorizedAt", true, false}, {"lastSeenAt", false, true}};

std::expected<DesktopAuthorizedExtension, json::Error> read_entry(json::Reader& r) {
  DesktopAuthorizedExtension e;
  json::RecordSpec spec{"DesktopAuthorizedExtension", kEntryFields, {}};
  auto ok = json::read_record(r, spec, [&](json::Reader& rr, std::size_t i) -> std::expected<void, json::Error> {
    switch (i) {
      case 0: return rr.read_string_into(e.extensionId);
      case 1: return rr.read_string_into(e.token);
      case 2: return rr.read_string_into(e.authorizedAt);
      default: {
        auto v = rr.read_optional_string();
        if (!v) return std::unexpected(v.error());
        e.lastSeenAt = std::move(*v);
        return {};
      }
    }
  });
  if (!ok) return std::unexpected(ok.error());
  return e;
}

// Reads the registry under the caller's lock. A missing file is the empty registry; anything
// else that does not read is the error, so a damaged file is never mistaken for "no one".
Result<std::vector<DesktopAuthorizedExtension>> load(const fs::path& path) {
  std::error_code ec;
  // exists also returns false when the path cannot be examined, and then sets ec. That case goes
  // on to read_file, whose error is reported instead of an empty list that a later save would
  // write over the real one.
  if (!fs::exists(path, ec) && !ec) return std::vector<DesktopAuthorizedExtension>{};
  auto text = base::read_file(path);
  if (!text) return std::unexpected(text.error());
  if (!base::utf8::is_valid(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return registry_from_json(*text);
}

Status save(const fs::path& path, const std::vector<DesktopAuthorizedExtension>& entries) {
  // The first save may find no data folder yet, and the file can only be written into one that
  // exists.
  if (auto dirs = base::create_private_dirs(path.parent_path()); !dirs) return dirs;
  return base::write_file_atomic(path, registry_to_json(entries), 0600);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // The length is no secret (every token has the same one); the bytes are compared in constant
  // time so a caller cannot learn a token a byte at a time from answer times.
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they never reach sodium_memcmp. Two empty tokens
  // therefore count as equal, and callers must rule out an empty stored token themselves.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void write_entry(json::Writer& w, const DesktopAuthorizedExtension& e) {
  w.begin_object();
  w.member("extensionId", e.extensionId);
  w.member("token", e.token);
  w.member("authorizedAt", e.authorizedAt);
  w.member("lastSeenAt", e.lastSeenAt);
  w.end_object();
}

}  // namespace

Result<fs::path> registry_path() {
  auto dir = base::data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / std::string(kRegistryFileName);
}

std::string registry_to_json(const std::vector<DesktopAuthorizedExtension>& entries) {
  std::string out;
  json::Writer w(out, json::Layout::Indented);
  w.begin_object();
  w.key("authorizedExtensions");
  w.begin_array();
  // The list order is kept in the file, and it matters: both the check and the last-seen refresh
  // use the first entry with a matching id.
  for (const auto& e : entries) write_entry(w, e);
  w.end_array();
  w.end_object();
  return out;
}

Result<std::vector<DesktopAuthorizedExtension>> registry_from_json(std::string_view text) {
  std::vector<DesktopAuthorizedExtension> entries;
  json::Reader r(text);
  r.set_max_depth(128);
  json::RecordSpec spec{"ExtensionBridgeState", kRootFields, {}};
  auto ok = json::read_record(r, spec, [&](json::Reader& rr, std::size_t) -> std::expected<void, json::Error> {
    return json::read_list(rr, [&](json::Reader& er) -> std::expected<void, json::Error> {
      auto e = read_entry(er);
      if (!e) return std::unexpected(e.error());
      // An entry is added only once it has been read whole, and any later error discards the
      // entire list, so callers never get part of a registry.
      entries.push_back(std::move(*e));
      return {};
    });
  });
  if (!ok) return std::unexpected(ok.error().text());
  if (auto end = r.finish(); !end) return std::unexpected(end.error().text());
  return entries;
}

void authorized_extension_to_json(const DesktopAuthorizedExtension& entry, std::string& out) {
  json::Writer w(out);
  write_entry(w, entry);
}

std::string authorized_extensions_to_json(const std::vector<DesktopAuthorizedExtension>& entries) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& e : entries) write_entry(w, e);
  w.end_array();
  return out;
}

Result<std::vector<DesktopAuthorizedExtension>> list_authorized_extensions() {
  auto path = registry_path();
  if (!path) return std::unexpected(path.error());
  // Read under the lock too, so a reader never meets a half-replaced file of another writer
  // that does not rename (the rename itself is atomic).
  auto lock = RegistryLock::take(*path);
  if (!lock) return std::unexpected(lock.error());
  return load(*path);
}

// Replaces the whole registry without loading what is there. To change a single entry,
// touch_extension_last_seen and authorize_extension keep one lock across load and save.
Status save_authorized_extensions(const std::vector<DesktopAuthorizedExtension>& entries) {
  auto path = registry_path();
  if (!path) return std::unexpected(path.error());
  auto lock = RegistryLock::take(*path);
  if (!lock) return std::unexpected(lock.error());
  return save(*path, entries);
}

Status touch_extension_last_seen(std::string_view extension_id, std::chrono::milliseconds min_interval) {
  auto path = registry_path();
  if (!path) return std::unexpected(path.error());
  auto lock = RegistryLock::take(*path);
  if (!lock) return std::unexpected(lock.error());
  auto entries = load(*path);
  if (!entries) return std::unexpected(entries.error());
  for (auto& e : *entries) {
    if (e.extensionId != extension_id) continue;
    if (min_interval.count() > 0 && e.lastSeenAt) {
      auto seen = base::parse_rfc3339(*e.lastSeenAt);
      auto now = base::now();
      // With an interval of 1000 ms, a time stored 400 ms ago is left alone, while one exactly
      // 1000 ms old is rewritten. A stored time that does not parse or lies in the future is also
      // replaced, so a clock set back cannot block refreshes.
      if (seen && *seen <= now && now - *seen < min_interval) return {};
    }
    e.lastSeenAt = base::now_rfc3339();
    return save(*path, *entries);
  }
  // An unknown id counts as success, which also covers the development extension when it has no
  // entry.
  return {};
}

Result<DesktopAuthorizedExtension> authorize_extension(std::string_view extension_id) {
  std::string id(base::trim_unicode_space(extension_id));
  // An id of nothing but white space is empty after trimming and is refused before any lock is
  // taken.
  if (id.empty()) return std::unexpected("extension_id is required");
  auto path = registry_path();
  if (!path) return std::unexpected(path.error());
  auto lock = RegistryLock::take(*path);
  if (!lock) return std::unexpected(lock.error());
  auto entries = load(*path);
  if (!entries) return std::unexpected(entries.error());
  DesktopAuthorizedExtension entry{id, new_extension_token(), base::now_rfc3339(), std::nullopt};
  // Removing every match first leaves one entry per id. Authorising again thus invalidates the
  // earlier token, clears lastSeenAt and moves the entry to the end.
  std::erase_if(*entries, [&](const DesktopAuthorizedExtension& e) { return e.extensionId == id; });
  entries->push_back(entry);
  // The token is handed out only after the save succeeded, so a caller is not given one that the
  // file does not hold.
  if (auto saved = save(*path, *entries); !saved) return std::unexpected(saved.error());
  return entry;
}

Result<bool> is_extension_authorized(std::string_view extension_id, std::string_view local_token) {
  // Tested before the file is read, so the development token works even when the registry cannot
  // be loaded. A mismatch falls through to the ordinary lookup.
  if (auto dev = development_token(); dev && extension_id == kDevelopmentExtensionId && tokens_equal(*dev, local_token))
    return true;
  auto entries = list_authorized_extensions();
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    // The first entry with the id decides, and later duplicates are not consulted. An entry with
    // an empty token matches nothing, not even a request without a token.
    if (e.extensionId == extension_id) return !e.token.empty() && tokens_equal(e.token, local_token);
  }
  return false;
}

std::string new_extension_token() {
  std::uint8_t bytes[32];
  // sodium_init returns 0 on first use and 1 when already initialised; only a negative result is a
  // failure.
  if (sodium_init() >= 0)
    randombytes_buf(bytes, sizeof bytes);
  else
    base::fill_random(bytes, sizeof bytes);  // getrandom, the same system generator
  std::string token = "ext_" + base::to_hex(std::span<const std::uint8_t>(bytes, sizeof bytes));
  // sodium_memzero is not optimised away as a plain memset of a dying buffer may be.
  sodium_memzero(bytes, sizeof bytes);
  return token;
}

std::optional<std::string> development_token() {
#ifdef NDEBUG
  return std::nullopt;
#else
  auto value = base::env("ZELTO_EXTENSION_BRIDGE_DEV_TOKEN");
  // A variable set to nothing counts as unset; otherwise an empty request token would equal it in
  // tokens_equal.
  if (!value || value->empty()) return std::nullopt;
  return value;
#endif
}

}  // namespace zelto::bridge
