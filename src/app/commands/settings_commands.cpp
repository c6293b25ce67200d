// Desktop settings commands: the shell state, the storage scan, paths and the audio cache, the
// local model probe and the updater. Each wrapper decodes its keys in order and calls the
// operation of its name in src/settings; every result that carries credentials shows them masked.
#include <mutex>
#include <optional>
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"

#include "settings/paths.h"
#include "settings/probe.h"
#include "settings/shell_commands.h"
#include "settings/shell_state.h"
#include "settings/storage.h"
#include "settings/update.h"
#include "settings/update_apply.h"
#include "web/native/manifest.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;
namespace st = zelto::settings;

// Serves the commands that answer with a plain outcome: wiping cloud data, deleting paths and
// opening a path.
auto outcome_writer() {
  return [](const st::DesktopCommandOutcome& o, std::string& out) { st::command_outcome_to_json(o, out); };
}

// Building the JSON can fail as well as loading the state, so there are two checks. That is why
// the text is made here and sent with resolve_json, instead of through a writer, which has no way
// to report an error.
void invoke_desktop_load_shell_state(Invocation inv) {
  auto state = st::desktop_load_shell_state();
  if (!state) return reply::reject(inv, state.error());
  // The masked mode keeps the stored credentials out of the reply. Any other mode here would send
  // them to the caller.
  auto json = st::shell_state_to_json(*state, base::json::Layout::Compact, st::Secrets::masked);
  if (!json) return reply::reject(inv, json.error());
  reply::resolve_json(inv, std::move(*json));
}

void invoke_desktop_save_shell_state(Invocation inv) {
  Decoder d(inv);
  // The whole state is one key, decoded by the given reader; a failure inside it shows up in the
  // check below, and nothing is saved.
  auto state = d.record("state", st::shell_state_from_json_value);
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_save_shell_state(state));
}

void invoke_desktop_force_sync(Invocation inv) {
  Decoder d(inv);
  // The flag comes from the call, not from the saved state, and the operation gets it to decide
  // what a sync may do.
  bool air_gapped = d.boolean("airGapped");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_force_sync(air_gapped),
                [](const st::DesktopSyncOutcome& o, std::string& out) { st::sync_outcome_to_json(o, out); });
}

// Reads no keys, so there is no decoder and no rejection for bad input.
void invoke_desktop_wipe_cloud_data(Invocation inv) {
  reply::answer(inv, st::desktop_wipe_cloud_data(), outcome_writer());
}

// All three paths are read as plain text; there is no fallback to a default database path here,
// unlike the optional dbPath of the store commands.
void invoke_desktop_scan_storage(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.text("dbPath");
  auto cache_path = d.text("cachePath");
  auto export_path = d.text("exportPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_scan_storage(db_path, cache_path, export_path),
                [](const st::DesktopStorageState& s, std::string& out) { st::storage_state_to_json(s, out); });
}

// The list is handled by one call and answered by one outcome, so the reply has no separate result
// for each path.
void invoke_desktop_delete_paths(Invocation inv) {
  Decoder d(inv);
  auto paths = d.texts("paths");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_delete_paths(paths), outcome_writer());
}

void invoke_desktop_open_path(Invocation inv) {
  Decoder d(inv);
  auto path = d.text("path");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_open_path(path), outcome_writer());
}

// Answers with a path outcome, not the command outcome of the plain opening command, so the two
// replies are not interchangeable.
void invoke_desktop_open_workspace_path(Invocation inv) {
  Decoder d(inv);
  auto path = d.text("path");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_open_workspace_path(path),
                [](const st::DesktopPathOutcome& o, std::string& out) { st::path_outcome_to_json(o, out); });
}

void invoke_desktop_cache_audio_asset(Invocation inv) {
  Decoder d(inv);
  auto cache_path = d.text("cachePath");
  auto track_id = d.text("trackId");
  // The sound travels as base64 text inside the JSON call and is handed on still encoded.
  auto audio_base64 = d.text("audioBase64");
  auto mime_type = d.text("mimeType");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, st::desktop_cache_audio_asset(cache_path, track_id, audio_base64, mime_type),
                [](const st::DesktopAudioCacheResult& r, std::string& out) { st::audio_cache_result_to_json(r, out); });
}

void invoke_desktop_probe_local_models(Invocation inv) {
  reply::answer(inv, st::desktop_probe_local_models(),
                [](const st::DesktopLocalModelConfig& l, std::string& out) { st::local_model_config_to_json(l, out); });
}

// The updater of the program's own manifest: its endpoints, public key and version (or the
// test road's override of the first two).
std::expected<st::UpdaterConfig, std::string> updater_config() {
  const auto& m = web::manifest();
  st::UpdaterConfig c;
  for (std::string_view e : m.update_endpoints) c.endpoints.emplace_back(e);
  c.public_key = std::string(m.update_pubkey);
  c.current_version = std::string(m.package.version);
  // Runs after the manifest values are filled in, since it replaces some of them; moved further
  // up, its values would be overwritten again. A failed override stops the update command instead
  // of falling back to the manifest.
  if (auto o = st::apply_updater_override(c); !o) return std::unexpected(o.error());
  return c;
}

// The version the last check of this process offered: what the user saw and confirmed.
std::mutex g_offered_mu;
// Written by the check and read by the install, both inside run_async work, so each access takes
// the mutex above. It is empty until a check has succeeded and is not kept across a restart.
std::optional<std::string> g_offered;

void invoke_desktop_check_for_update(Invocation inv) {
  // The invocation is moved into the asynchronous work and comes back as call; inv must not be
  // used after this line.
  run_async(std::move(inv), [](Invocation& call) {
    auto config = updater_config();
    if (!config) return reply::reject(call, config.error());
    auto info = st::desktop_check_for_update(*config);
    // Only a successful check changes the remembered version; after a failed one the earlier offer
    // still stands.
    if (info) {
      std::lock_guard lock(g_offered_mu);
      // Has to come before the answer: info is moved from there, and the caller may ask for the
      // install as soon as it has the reply.
      g_offered = info->version;
    }
    reply::answer(call, std::move(info),
                  [](const st::DesktopUpdateInfo& i, std::string& out) { st::update_info_to_json(i, out); });
  });
}

// An optional `version` names the confirmed version; without it, the one the last check offered.
void invoke_desktop_download_and_install_update(Invocation inv) {
  // Decoding happens before the move into run_async, so a bad version is rejected at once and no
  // work is started.
  Decoder d(inv);
  auto version = d.opt_text("version");
  if (!d.ok()) return reply::reject(inv, d.error());
  // The version is captured by value because the work may run after this function has returned.
  run_async(std::move(inv), [version](Invocation& call) {
    std::optional<std::string> confirmed = version;
    if (!confirmed) {
      std::lock_guard lock(g_offered_mu);
      // Copied under the lock, which is released at the end of this block, so a long download does
      // not hold up a check.
      confirmed = g_offered;
    }
    // Reached when the call names no version and no check of this process has succeeded. Nothing
    // has been fetched at this point.
    if (!confirmed) return reply::reject(call, "no update was confirmed: check for updates first");
    auto app = call.app;
    auto config = updater_config();
    if (!config) return reply::reject(call, config.error());
    // Carries a copy of the app handle, so progress events do not depend on the call object.
    auto emit = [app](std::string_view ev, std::string payload) { app.emit(ev, std::move(payload)); };
    if (config->stage_only) {
      // The test road: the checked package is staged, the program stays as it is.
      auto staged = st::desktop_download_and_install_update(*config, *confirmed, emit);
      if (!staged) return reply::reject(call, staged.error());
      return reply::resolve_null(call);
    }
    // The package is installed into the folder of the running program, which then restarts.
    auto program = st::running_program();
    if (!program) return reply::reject(call, program.error());
    // Must be set before the install call, which gets its target folder from the config. A program
    // at /opt/app/bin/tool, for example, gives /opt/app/bin.
    config->program_dir = program->path.parent_path();
    auto done = st::desktop_download_and_install_update(*config, *confirmed, emit);
    if (!done) return reply::reject(call, done.error());
    // Reached only after the install has succeeded; a failure returns above and the running
    // program is not restarted. The path and arguments are those taken before the package was
    // installed.
    st::restart_after_update(program->path.string(), program->argv);
    reply::resolve_null(call);
  });
}

// Maps the names callers send to the wrappers; the two updater commands stand in the same table
// although they finish their work asynchronously.
constexpr WrapperRow kRows[] = {
    {"desktop_load_shell_state", invoke_desktop_load_shell_state},
    {"desktop_save_shell_state", invoke_desktop_save_shell_state},
    {"desktop_force_sync", invoke_desktop_force_sync},
    {"desktop_wipe_cloud_data", invoke_desktop_wipe_cloud_data},
    {"desktop_scan_storage", invoke_desktop_scan_storage},
    {"desktop_delete_paths", invoke_desktop_delete_paths},
    {"desktop_open_path", invoke_desktop_open_path},
    {"desktop_open_workspace_path", invoke_desktop_open_workspace_path},
    {"desktop_cache_audio_asset", invoke_desktop_cache_audio_asset},
    {"desktop_probe_local_models", invoke_desktop_probe_local_models},
    {"desktop_check_for_update", invoke_desktop_check_for_update},
    {"desktop_download_and_install_update", invoke_desktop_download_and_install_update},
};

}  // namespace

// Hands out a view of the static table and, unlike the research and search families, installs
// nothing on the way.
std::span<const WrapperRow> settings_wrappers() { return kRows; }

}  // namespace zelto::app
