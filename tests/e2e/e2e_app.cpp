// The window under test: the real shell (assets, bridge, permission check, dialogs) with a
// small command handler in place of the application's dispatcher.
#include <cstdlib>

#include "shell/window.h"

int main() {
  zelto::shell::WindowOptions options;
  options.automation = true;
  if (const char* dir = std::getenv("ZELTO_E2E_STORAGE")) options.storage_dir = dir;
  options.config.setup = [](zelto::shell::AppHandle) -> std::optional<std::string> { return std::nullopt; };
  options.config.handler = [](zelto::shell::Invocation inv) {
    if (inv.command == "desktop_get_app_version") {
      inv.reply.resolve("\"" + inv.app.host().version() + "\"");
      return true;
    }
    if (inv.command == "desktop_force_sync") {
      // Answers from a runtime thread after emitting an event, as the asynchronous commands do.
      inv.app.runtime().spawn([inv]() mutable {
        inv.app.emit("desktop-update-progress", R"({"downloaded":1,"total":2})");
        inv.reply.resolve(R"({"ok":true,"args":)" + inv.args_json + "}");
      });
      return true;
    }
    return false;
  };
  return zelto::shell::run_window(std::move(options));
}
