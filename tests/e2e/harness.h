// End-to-end harness: a virtual display, WebKitWebDriver, and a session driving the real
// shell window. Cases start the app, run script in the page, wait for a selector or a
// condition, click and type through real input events, and take screenshots.
//
// A new case for an interface section, in outline:
//   auto display = VirtualDisplay::ensure();                 // $DISPLAY or an Xvfb of our own
//   auto s = Session::start({binary, {{"HOME", scratch}}}, **display);
//   (*s)->wait_for_selector("[data-testid=settings]");
//   (*s)->click("[data-testid=settings-save]");
//   auto answer = (*s)->invoke("desktop_load_shell_state"); // through the page's bridge
//   (*s)->save_screenshot("settings");                      // <build>/test-output/e2e/settings.png
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/process.h"

namespace zelto::e2e {

using namespace std::chrono_literals;

// What a helper process (Xvfb, the driver and the program it starts) printed: its reader thread
// appends while the case may already read it, so both go through the lock.
class ChildLog {
 public:
  void append(std::string_view line);
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// The display the window opens on: $DISPLAY when set, else an Xvfb of our own.
class VirtualDisplay {
 public:
  static std::expected<std::unique_ptr<VirtualDisplay>, std::string> ensure();
  ~VirtualDisplay();
  const std::string& name() const { return name_; }

 private:
  VirtualDisplay() = default;
  std::string name_;
  std::optional<base::Process> xvfb_;
  std::thread reader_;
};

struct AppLaunch {
  std::filesystem::path binary;                          // the window program
  std::vector<std::pair<std::string, std::string>> env;  // extra environment for it
  std::optional<std::filesystem::path> cwd;              // the folder it starts in (the driver's)
};

class Session {
 public:
  // Starts WebKitWebDriver and a session that launches `app`; the page is loaded when this
  // returns a session (document.readyState "complete").
  static std::expected<std::unique_ptr<Session>, std::string> start(const AppLaunch& app,
                                                                    const VirtualDisplay& display);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `script` (a function body) in the page; its return value as JSON.
  std::expected<base::json::Value, std::string> execute(std::string_view script, base::json::Array args = {});
  // Runs an async function body whose last argument is the completion callback.
  std::expected<base::json::Value, std::string> execute_async(std::string_view script, base::json::Array args = {});
  // Calls a command through the page's bridge: the resolved value, or the rejection text.
  std::expected<base::json::Value, std::string> invoke(std::string_view command, std::string_view args_json = "{}");
  // The first element matching `css`: clicked, typed into, or read as rendered text.
  std::expected<void, std::string> click(std::string_view css);
  std::expected<void, std::string> type(std::string_view css, std::string_view text);
  std::expected<std::string, std::string> text(std::string_view css);
  // Presses `key` (a character, or a WebDriver key code such as "\uE009" for Control) while
  // holding `modifiers`, as real key events sent to whatever has the focus: the page's
  // selection stays as it is.
  std::expected<void, std::string> press_keys(std::string_view modifiers, std::string_view key);
  // Polls `expression` in the page until it is truthy.
  bool wait_for(std::string_view expression, std::chrono::milliseconds timeout = 15s);
  bool wait_for_selector(std::string_view css, std::chrono::milliseconds timeout = 15s);
  // After the app was told to quit: waits until the driver loses it, then gives its helper
  // processes a moment to write out their storage before the session is torn down.
  bool wait_until_gone(std::chrono::milliseconds timeout = 15s);
  // The window's PNG, as WebDriver takes it.
  std::expected<std::string, std::string> screenshot();
  std::expected<std::filesystem::path, std::string> save_screenshot(std::string_view name);

 private:
  Session() = default;
  std::expected<std::string, std::string> element(std::string_view css);
  std::expected<base::json::Value, std::string> request(std::string_view method, const std::string& path,
                                                        const std::optional<base::json::Value>& body,
                                                        std::chrono::seconds guard = std::chrono::seconds(300));
  // Starts the driver on a fresh port and creates the session; `inspector_busy` is set when the
  // attempt failed because the browser could not take the inspector port the driver gave it.
  std::expected<void, std::string> attempt(const AppLaunch& app, const VirtualDisplay& display, bool& inspector_busy);
  void stop_driver();
  unsigned short port_ = 0;
  std::string session_;
  std::optional<base::Process> driver_;
  std::shared_ptr<ChildLog> driver_log_;
  std::thread reader_;
};

// A decoded screenshot, 8-bit RGBA rows.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // "#rrggbb" of the pixel at (x, y).
  std::string hex_at(int x, int y) const;
  // How many pixels differ from the one at (0, 0).
  std::size_t pixels_unlike_corner() const;
};
std::expected<Image, std::string> decode_png(std::string_view png);

// A loopback port that was free a moment ago.
unsigned short free_port();

// Where screenshots go: <build>/test-output/e2e.
std::filesystem::path output_dir();

}  // namespace zelto::e2e
