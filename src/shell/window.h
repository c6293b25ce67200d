// The main window on Linux: WebKitGTK 4.1 in a GTK 3 window, showing the embedded interface
// from the "zelto" URI scheme, with the command bridge, events and the dialog layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/application.h"

namespace zelto::shell {

struct WindowOptions {
  ApplicationConfig config;
  // Lets WebKitWebDriver drive this window (the view is created for automation and handed
  // to the driver's session). Off unless ZELTO_AUTOMATION=1 is in the environment.
  bool automation = false;
  // Loads this address instead of the embedded assets (a development build's web server).
  std::optional<std::string> dev_url;
  // Where the web view keeps local storage between runs; empty picks the data folder's
  // "webview" folder of the data folder (base::data_dir).
  std::filesystem::path storage_dir;
  std::size_t runtime_threads = 0;
};

// The address the window opens for the embedded interface.
inline constexpr const char* kAppOrigin = "zelto://app";

// Runs the window until it is closed; the exit code follows run_application's rule.
int run_window(WindowOptions options);

}  // namespace zelto::shell
