// The application manifest, compiled in from web/manifest.json when the program is built.
// Nothing of it is read from disk at run time and nothing in it changes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zelto::web {

struct WindowRecord {
  std::string_view label;  // the name by which permissions are granted
  std::string_view url;    // page of the embedded assets
  std::string_view title;
  int width = 0, height = 0;          // logical pixels at start
  int min_width = 0, min_height = 0;  // no maximum
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true;
  bool maximized = false, fullscreen = false, transparent = false, shadow = true;
  bool always_on_top = false, zoom_hotkeys = false, incognito = false, javascript = true, center = false;
};

struct PackageInfo {
  std::string_view name, version, authors, description, package_name;
  int major = 0, minor = 0, patch = 0;
};

struct AppManifest {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  PackageInfo package;
  WindowRecord window;
  std::string_view dev_url;        // loaded instead of the embedded assets in a development build
  std::string_view frontend_dist;  // relative to the shell's project folder
  std::span<const std::string_view> icons;
  std::span<const std::string_view> update_endpoints;
  std::string_view update_pubkey;  // base64 of a two-line minisign public key
  // Labels of the windows the capability grants to.
  std::span<const std::string_view> granted_windows;
  // The application commands, sorted by byte order; each has an allow and a deny permission.
  std::span<const std::string_view> commands;
  // Keys of the shell's own commands in the granted core default set ("core:<area>|<command>"),
  // sorted by byte order.
  std::span<const std::string_view> core_commands;
  // The window icon as raw pixels, `icon_size` square, four bytes each (red, green, blue, alpha).
  int icon_size = 0;
  std::span<const std::uint8_t> icon_rgba;
};

const AppManifest& manifest();

}  // namespace zelto::web
