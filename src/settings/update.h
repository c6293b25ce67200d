// The updater: reads the update manifest, offers a newer version, downloads its package, checks
// the package's minisign-style Ed25519 signature against the public key the program carries, and
// stages it for installation.
//
// Contract: the manifest and the package come over https (plain http only from a loopback host);
// nothing is installed unless its signature checks out against the configured key, and only the
// version the user confirmed is installed: a manifest that offers another one by then is refused.
//
// Update manifest (JSON): {"version": "1.0.4", "notes": text, "pub_date": RFC 3339 text,
// "platforms": {"linux-x86_64": {"url": package address, "signature": the .minisig text}}}.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/reminder.h"
#include "settings/shell_state.h"

namespace zelto::settings {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the two-line minisign public key text
  std::string current_version;
  std::chrono::milliseconds timeout{30000};
  std::size_t max_package_bytes = std::size_t{1} << 30;
  // The folder the checked package is installed into; empty: the package is only staged.
  std::filesystem::path program_dir;
  // Set by the test override below: the package is staged, never installed.
  bool stage_only = false;
};

// The test road's override of where updates come from: ZELTO_UPDATE_MANIFEST_URL (one manifest
// address) and ZELTO_UPDATE_PUBLIC_KEY (the key text, as the manifest carries it), both or
// neither. The address is held to the same rule as the manifest's own (https, or http from a
// loopback host) and the signature is checked as always, against the given key; a package
// checked against such a key is only staged (`stage_only`), never installed or restarted into.
// Nothing when neither is set.
Status apply_updater_override(UpdaterConfig& config);

struct DesktopUpdateInfo {
  std::string current_version;
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};
// Absent values are left out, not written as null.
void update_info_to_json(const DesktopUpdateInfo& info, std::string& out);

struct OfferedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// None when the manifest offers nothing newer than the running version.
Result<std::optional<OfferedUpdate>> check_for_update_task(const UpdaterConfig& config);
Result<DesktopUpdateInfo> desktop_check_for_update(const UpdaterConfig& config);

// Checks again, refuses a version other than `confirmed`, downloads with progress events
// ("desktop-update-progress", 0..1 in steps of 1/1000, the last one 1), verifies and stages the
// package under <data folder>/updates. With a program folder configured the staged package is
// then installed there (update_apply.h) and leaves the data folder; without one it stays staged
// with pending.json. The answer is the staged package's path.
Result<std::string> desktop_download_and_install_update(const UpdaterConfig& config, const std::string& confirmed,
                                                        const EmitEvent& emit);

// minisign: "untrusted comment:" line, base64 of "ED" (or legacy "Ed") + key id + signature,
// "trusted comment:" line, base64 of the global signature over the signature and that comment.
Status verify_minisign(std::string_view public_key_base64, std::string_view signature_text, std::string_view data);

// 1.10.0 > 1.9.3; a missing part counts 0; a part that is no number makes the text no version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace zelto::settings
