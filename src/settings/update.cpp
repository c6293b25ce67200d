/*
 * Finds, downloads, verifies and installs program updates described by a JSON manifest. Checking
 * fetches the manifest from the first endpoint that answers and compares its version with the
 * running one. Installing repeats that check, insists on the version the user confirmed, and
 * downloads to a temporary name. The package gets its final name only after its signature matches
 * the configured public key. It is then either installed into the program folder or left staged
 * with a record in pending.json.
 */
#include "settings/update.h"

#include <sodium.h>

#include <array>
#include <charconv>
#include <filesystem>

#include "base/base64.h"
#include "base/data_dir.h"
#include "base/env.h"
#include "base/files.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/time.h"
#include "base/url.h"
#include "settings/storage.h"
#include "settings/update_apply.h"

namespace fs = std::filesystem;

namespace zelto::settings {

namespace json = base::json;

namespace {

constexpr std::string_view kPlatform = "linux-x86_64";

// Returns views into the text, which must outlive them. A final newline adds no empty line and a
// "\r" before the newline is dropped: "a\r\nb\n" gives "a" and "b". Empty lines in between are
// kept, so line positions stay fixed for the signature parser.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// https, or http from a loopback host (a local test server or proxy); nothing else.
Status check_address(const std::string& url) {
  if (url.starts_with("https://")) return {};
  if (url.starts_with("http://")) {
    std::string_view rest = std::string_view(url).substr(7);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.starts_with("[::1]") || host == "localhost" || host.starts_with("localhost:") || host == "127.0.0.1" ||
        host.starts_with("127.0.0.1:"))
      return {};
  }
  return std::unexpected("update address refused (https only): " + url);
}

Result<std::string> fetch_text(const std::string& url, const UpdaterConfig& config, std::size_t cap) {
  if (auto ok = check_address(url); !ok) return std::unexpected(ok.error());
  base::http::Request req;
  req.url = url;
  req.timeout = config.timeout;
  req.max_body_bytes = cap;
  req.user_agent = "Zeltoria-desktop/" + config.current_version;
  auto r = base::http::fetch(req);
  if (!r) return std::unexpected(r.error());
  if (r->status < 200 || r->status > 299)
    return std::unexpected("Download request failed with status: " + std::to_string(r->status));
  // The address that finally answered can differ from the requested one, so it has to meet the
  // same rule before the body is used.
  if (auto ok = check_address(r->effective_url.empty() ? url : r->effective_url); !ok)
    return std::unexpected(ok.error());
  return std::move(r->body);
}

// Requires the version and, for this platform, the url and signature. A member that is not a
// string counts as absent, so a numeric version is reported as a missing field.
Result<OfferedUpdate> read_manifest(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected("update manifest: " + v.error().text());
  auto str = [&](const json::Value* x) -> std::optional<std::string> {
    if (x && x->is_string()) return x->as_string();
    return std::nullopt;
  };
  OfferedUpdate u;
  auto version = str(v->find("version"));
  if (!version) return std::unexpected("update manifest: missing field `version`");
  u.version = *version;
  // Drops one leading "v", so that "v1.4.0" can be compared as numbers and is shown, and later
  // confirmed, as "1.4.0".
  if (u.version.starts_with("v")) u.version.erase(0, 1);
  u.notes = str(v->find("notes"));
  // A date that does not parse is left out instead of failing the manifest; a good one is
  // rewritten in the program's own format.
  if (auto date = str(v->find("pub_date")))
    if (auto t = base::parse_rfc3339(*date)) u.pub_date = base::format_rfc3339(*t);
  const json::Value* platform = v->find("platforms") ? v->find("platforms")->find(kPlatform) : nullptr;
  auto url = str(platform ? platform->find("url") : nullptr);
  auto sig = str(platform ? platform->find("signature") : nullptr);
  if (!url || !sig) return std::unexpected("update manifest: no package for " + std::string(kPlatform));
  u.url = *url;
  u.signature = *sig;
  return u;
}

// Makes the version usable as part of one file name. compare_versions ignores what follows "-" or
// "+", so an accepted version may still hold a slash there: "1.2.3-a/b" becomes "1.2.3-a_b".
std::string safe_version(std::string_view v) {
  std::string out;
  for (char c : v) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return out;
}

}  // namespace

// Compares up to three numeric parts as numbers, so 1.10.0 is newer than 1.9.0. Missing parts
// count as 0, and the text from the first "-" or "+" is ignored: "1.2" equals "1.2.0-beta".
// Returns -1, 0 or 1, or nothing when either side has a fourth part or a part that is not a plain
// number.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view s) -> std::optional<std::array<std::uint64_t, 3>> {
    std::array<std::uint64_t, 3> p{};
    s = s.substr(0, s.find_first_of("-+"));
    for (std::size_t i = 0; i < 3 && !s.empty(); ++i) {
      std::size_t dot = s.find('.');
      std::string_view piece = s.substr(0, dot);
      auto r = std::from_chars(piece.data(), piece.data() + piece.size(), p[i]);
      // The pointer check rejects digits followed by other text, such as "3rc1", which from_chars
      // alone would read as 3. A number too large for 64 bits is caught by the error code.
      if (r.ec != std::errc() || r.ptr != piece.data() + piece.size()) return std::nullopt;
      s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    }
    if (!s.empty()) return std::nullopt;
    return p;
  };
  auto pa = parts(a), pb = parts(b);
  if (!pa || !pb) return std::nullopt;
  return *pa < *pb ? -1 : (*pa > *pb ? 1 : 0);
}

// Checks a minisign signature over the data. The public key is the Base64 of a whole key file,
// whose second line is Base64 again; the signature is the plain four-line text. Success needs two
// matches: one signature over the package, and one that binds the trusted comment to it.
Status verify_minisign(std::string_view public_key_base64, std::string_view signature_text, std::string_view data) {
  // Repeated calls are harmless: libsodium returns 1 when it is already initialised, and only a
  // negative result is a failure.
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  auto key_text = base::base64_decode(public_key_base64);
  if (!key_text) return std::unexpected("update public key is not Base64");
  auto key_lines = lines_of(*key_text);
  if (key_lines.size() < 2) return std::unexpected("update public key is malformed");
  auto key = base::base64_decode(key_lines[1]);
  // The decoded layout is a 2-byte algorithm tag, an 8-byte key id and the 32-byte key, 42 bytes
  // in all. The signature below has the same head before 64 signature bytes, 74 in all. These size
  // checks make the fixed offsets further down valid.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || !key->starts_with("Ed"))
    return std::unexpected("update public key is malformed");
  auto sig_lines = lines_of(signature_text);
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: "))
    return std::unexpected("update signature is malformed");
  auto sig = base::base64_decode(sig_lines[1]);
  auto global = base::base64_decode(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected("update signature is malformed");
  // Compares the key ids, bytes 2 to 9 of both, so that a signature from a different key gets its
  // own message instead of a plain mismatch.
  if (sig->compare(2, 8, *key, 2, 8) != 0) return std::unexpected("update signature was made with another key");
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::string signed_bytes;
  // The case of the tag matters: "ED" signs the 64-byte BLAKE2b digest of the data, while "Ed"
  // signs the data itself.
  if (sig->starts_with("ED")) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  } else if (sig->starts_with("Ed")) {
    signed_bytes.assign(data);
  } else {
    return std::unexpected("update signature uses an unknown algorithm");
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                  signed_bytes.size(), pk) != 0)
    return std::unexpected("update signature does not match the package");
  // The second signature covers the 64 bytes of the first followed by the comment text without its
  // 17-character prefix "trusted comment: ". The prefix was checked above, so substr(17) stays in
  // range. The untrusted comment is covered by neither signature.
  std::string trusted = sig->substr(10);
  trusted.append(sig_lines[2].substr(17));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), pk) != 0)
    return std::unexpected("update signature's trusted comment does not match");
  return {};
}

void update_info_to_json(const DesktopUpdateInfo& info, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.member("currentVersion", info.current_version);
  w.member("available", info.available);
  // Absent optional values are omitted here, not written as null as in the shell state's JSON.
  if (info.version) w.member("version", *info.version);
  if (info.notes) w.member("notes", *info.notes);
  if (info.pub_date) w.member("pubDate", *info.pub_date);
  w.end_object();
}

// Lets two environment variables replace the endpoints and the public key, but only together,
// since a manifest from another source needs the key its packages are signed with. The
// configuration is changed only after the checks pass, so an error leaves it as it was. An
// overridden run stages the package and never installs it.
Status apply_updater_override(UpdaterConfig& config) {
  auto endpoint = base::env_string("ZELTO_UPDATE_MANIFEST_URL");
  auto key = base::env_string("ZELTO_UPDATE_PUBLIC_KEY");
  if (!endpoint && !key) return {};
  if (!endpoint || !key)
    return std::unexpected(std::string("ZELTO_UPDATE_MANIFEST_URL and ZELTO_UPDATE_PUBLIC_KEY go together"));
  if (auto ok = check_address(*endpoint); !ok) return ok;
  config.endpoints = {*endpoint};
  config.public_key = *key;
  config.stage_only = true;
  config.program_dir.clear();
  return {};
}

// Has three outcomes: an error, an empty optional when nothing newer is offered, or the update.
Result<std::optional<OfferedUpdate>> check_for_update_task(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return std::unexpected("no update endpoint is configured");
  std::string last_error;
  for (const std::string& endpoint : config.endpoints) {
    auto text = fetch_text(endpoint, config, std::size_t{1} << 20);
    // Only a failed fetch moves on to the next endpoint. Once a manifest arrives its answer is
    // final, even if it is malformed. If no endpoint answers, the error of the last one is
    // returned.
    if (!text) {
      last_error = text.error();
      continue;
    }
    auto offered = read_manifest(*text);
    if (!offered) return std::unexpected(offered.error());
    auto order = compare_versions(offered->version, config.current_version);
    if (!order) return std::unexpected("update manifest: invalid version " + offered->version);
    // An older version is treated like the same one: an offer of 1.1.0 to a running 1.2.0 is no
    // update.
    if (*order <= 0) return std::optional<OfferedUpdate>();
    return std::optional<OfferedUpdate>(std::move(*offered));
  }
  return std::unexpected(last_error);
}

Result<DesktopUpdateInfo> desktop_check_for_update(const UpdaterConfig& config) {
  auto found = check_for_update_task(config);
  if (!found) return std::unexpected(found.error());
  DesktopUpdateInfo info;
  info.current_version = config.current_version;
  if (*found) {
    info.available = true;
    info.version = (*found)->version;
    info.notes = (*found)->notes;
    info.pub_date = (*found)->pub_date;
  }
  return info;
}

Result<std::string> desktop_download_and_install_update(const UpdaterConfig& config, const std::string& confirmed,
                                                        const EmitEvent& emit) {
  auto found = check_for_update_task(config);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected("no update available");
  const OfferedUpdate& update = **found;
  // The manifest was fetched anew, so the offer may have changed since the user agreed to it. The
  // comparison is on the exact text, suffix included.
  if (update.version != confirmed)
    return std::unexpected("the update on offer is now " + update.version + ", not the confirmed " + confirmed +
                           "; check for updates again");
  if (auto ok = check_address(update.url); !ok) return std::unexpected(ok.error());

  auto data = base::data_dir();
  if (!data) return std::unexpected(data.error());
  fs::path dir = *data / "updates";
  if (auto made = make_folders(dir); !made) return std::unexpected(made.error());
  fs::path download = dir / ("zeltoria-" + safe_version(update.version) + ".download");

  // A value no step can take, so that the first report is sent even when it is step 0.
  std::uint64_t last_step = UINT64_MAX;
  base::http::Request req;
  req.url = update.url;
  req.timeout = config.timeout;
  req.max_body_bytes = config.max_package_bytes;
  req.user_agent = "Zeltoria-desktop/" + config.current_version;
  req.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return;
    double fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(*total));
    // Limits events to changes of a thousandth: 1,234,567 of 10,000,000 bytes is step 123, sent as
    // 0.123, and further calls within step 123 send nothing.
    auto step = static_cast<std::uint64_t>(fraction * 1000.0);
    if (step == last_step) return;
    last_step = step;
    emit("desktop-update-progress", json::format_float(static_cast<double>(step) / 1000.0));
  };
  auto got = base::http::download_to_file(req, download);
  if (!got) return std::unexpected(got.error());
  if (got->status < 200 || got->status > 299)
    return std::unexpected("Download request failed with status: " + std::to_string(got->status));
  // Sent even when the total size was unknown and no progress could be reported. It means the
  // bytes have arrived; verification and installation still follow.
  emit("desktop-update-progress", "1");

  auto bytes = base::read_file(download, config.max_package_bytes);
  std::error_code ec;
  if (!bytes) {
    fs::remove(download, ec);
    return std::unexpected(bytes.error());
  }
  // Runs before the rename, so a download that fails the check never gets the .pkg name.
  if (auto verified = verify_minisign(config.public_key, update.signature, *bytes); !verified) {
    fs::remove(download, ec);
    return std::unexpected(verified.error());
  }
  fs::path package = dir / ("zeltoria-" + safe_version(update.version) + ".pkg");
  // Both names are in the same folder, so this is a plain rename, and it replaces a package left
  // there earlier for the same version.
  fs::rename(download, package, ec);
  if (ec) return std::unexpected(package.string() + ": " + ec.message());
  if (!config.program_dir.empty() && !config.stage_only) {
    // The install checks the signature again on the bytes it unpacks.
    if (auto installed = install_update_package(config, package, update.signature, config.program_dir); !installed) {
      fs::remove(package, ec);
      return std::unexpected(installed.error());
    }
    fs::remove(package, ec);
    // A record from an earlier staged run is out of date once an install has succeeded. The error
    // code is ignored, as there may be no such file.
    fs::remove(dir / "pending.json", ec);
    return package.string();
  }
  // Without a program folder the checked package stays staged and recorded.
  std::string pending;
  json::Writer w(pending, json::Layout::Indented);
  w.begin_object();
  w.member("version", update.version);
  w.member("package", package.string());
  w.member("installedAt", base::now_rfc3339());
  w.end_object();
  // Written after the rename, so the record names a package that is already in place under its
  // final name.
  if (auto r = base::write_state_file(dir / "pending.json", pending); !r) return std::unexpected(r.error());
  return package.string();
}

}  // namespace zelto::settings
