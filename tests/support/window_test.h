// Window-test support: what every case that drives the real window through WebKitWebDriver
// needs beside the harness (tests/e2e/harness.h): why it cannot run here, a private set of
// folders and the environment the window starts with, zelto_invoke on the window's data folder,
// and the small page probes (an element's text, a route change, a toast, the commands sent).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "tests/e2e/harness.h"

namespace zelto::e2e {

// Whether `program` is an executable in a folder of $PATH (the harness starts the driver and
// Xvfb by bare name).
inline bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::filesystem::path dir(std::string(rest.substr(0, colon)));
    if (::access((dir / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Why the window cannot be driven here, or "" when it can.
inline std::string window_test_unavailable() {
  if (!on_path("WebKitWebDriver")) return "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";
  return {};
}

// The test's temporary folder (ctest gives each test one), else /tmp.
inline std::filesystem::path test_tmp_dir() {
  const char* tmp = std::getenv("ZELTO_TEST_TMP");
  return tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folders a window runs on: a scratch home, its data folder (the library lives in
// `data/Zeltoria`), cache and configuration. Nothing of the host's own reaches the window.
struct WindowFolders {
  std::filesystem::path home;
  std::filesystem::path data;  // empty: home/data
  std::filesystem::path data_dir() const { return data.empty() ? home / "data" : data; }
};

// The environment of a window program: private folders, no portal, no accessibility bus.
inline std::vector<std::pair<std::string, std::string>> window_env(const WindowFolders& f) {
  return {{"HOME", f.home.string()},
          {"XDG_DATA_HOME", f.data_dir().string()},
          {"XDG_CACHE_HOME", (f.home / "cache").string()},
          {"XDG_CONFIG_HOME", (f.home / "config").string()},
          {"GTK_USE_PORTAL", "0"},
          {"NO_AT_BRIDGE", "1"}};
}

// The desktop program's launch: the window environment, automation on (so the driver may
// attach), and the extension bridge on a loopback port that was free a moment ago.
inline AppLaunch desktop_launch(const std::filesystem::path& binary, const WindowFolders& f,
                                std::optional<std::filesystem::path> cwd = std::nullopt) {
  AppLaunch app;
  app.binary = binary;
  app.cwd = std::move(cwd);
  app.env = window_env(f);
  app.env.emplace_back("ZELTO_AUTOMATION", "1");
  app.env.emplace_back("ZELTO_EXTENSION_BRIDGE_PORT", std::to_string(free_port()));
  return app;
}

// One command through a zelto_invoke program on the window's data folder, started in `cwd`:
// the JSON answer, or the last line of its error output.
inline std::expected<base::json::Value, std::string> invoke_on(const std::filesystem::path& program,
                                                               const WindowFolders& f, const std::filesystem::path& cwd,
                                                               std::string_view command, std::string_view args = "{}") {
  base::ProcessOptions o;
  o.argv = {program.string(), std::string(command), std::string(args)};
  o.cwd = cwd;
  o.env_set = {{"HOME", f.home.string()}, {"XDG_DATA_HOME", f.data_dir().string()}};
  o.env_unset = {"APPDATA"};
  auto r = base::run_process(o, {}, nullptr, std::chrono::seconds(60));
  if (!r) return std::unexpected(r.error());
  if (!r->status.success()) {
    auto err = r->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    auto nl = err.rfind('\n');
    return std::unexpected(nl == std::string::npos ? err : err.substr(nl + 1));
  }
  auto v = base::json::parse(r->out);
  if (!v) return std::unexpected("zelto_invoke answered no JSON: " + r->out);
  return *v;
}

// The element's text content (not WebDriver's rendered text, which is empty while a section
// is still fading in), or "(none)".
inline std::string text_of(Session& s, std::string_view css) {
  auto t = s.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '(none)';",
                     base::json::Array{base::json::Value(std::string(css))});
  return t && t->is_string() ? t->as_string() : "error: " + (t ? base::json::write(*t) : t.error());
}

// An answer as text: a string as it is, anything else as JSON, a failure as "error: ...".
inline std::string string_of(const std::expected<base::json::Value, std::string>& v) {
  if (!v) return "error: " + v.error();
  return v->is_string() ? v->as_string() : base::json::write(*v);
}

// A field of a record as text: a string as it is, "(none)" when absent or null, anything else
// as JSON.
inline std::string field(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.is_object() ? v.find(key) : nullptr;
  if (!f || f->is_null()) return "(none)";
  return f->is_string() ? f->as_string() : base::json::write(*f);
}

// A client-side route change, as the app's own links make it.
inline bool go(Session& s, const std::string& route) {
  return bool(s.execute("history.pushState({}, '', " + base::json::quoted(route) +
                        "); dispatchEvent(new PopStateEvent('popstate')); return true;"));
}

// A page expression: a toast of this kind ("status" or "alert") whose text holds `words`.
inline std::string toast_with(std::string_view role, std::string_view words) {
  return "[...document.querySelectorAll('[data-testid=toaster] [role=" + std::string(role) +
         "]')].some((t) => t.textContent.includes(" + base::json::quoted(words) + "))";
}

// Records every command the page sends (name and arguments) in window.__sent, in order.
constexpr const char* kRecordSends = R"(
  const h = window.webkit.messageHandlers.zelto;
  if (!h.__recorded) {
    const send = h.postMessage.bind(h);
    window.__sent = [];
    h.postMessage = (m) => {
      if (m && m.cmd) window.__sent.push({cmd: m.cmd, args: typeof m.args === 'string' ? JSON.parse(m.args) : m.args});
      return send(m);
    };
    h.__recorded = true;
  }
  return true;)";

// The arguments of the last command of this name the page sent (null when none was sent);
// kRecordSends must have run first.
inline std::expected<base::json::Value, std::string> last_sent(Session& s, std::string_view command) {
  return s.execute(
      "const m = (window.__sent || []).filter((x) => x.cmd === arguments[0]).pop(); return m ? m.args : null;",
      base::json::Array{base::json::Value(std::string(command))});
}

}  // namespace zelto::e2e
