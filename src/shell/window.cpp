// The GTK side of the shell. Everything here runs on the GTK main thread except the AppHost
// entry points, which marshal to it; the logic (permissions, assets, message checks) lives in
// plain functions elsewhere.
#include "shell/window.h"
#include "base/env.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "base/data_dir.h"
#include "base/utf8.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/runtime.h"
#include "web/native/manifest.h"

namespace zelto::shell {
namespace {

constexpr const char* kScheme = "zelto";
constexpr const char* kChannel = "zelto";
// A light policy that closes plug-in content and base rewriting and leaves scripts, styles
// and connections (local model servers, providers) to the interface.
constexpr const char* kPagePolicy = "object-src 'none'; base-uri 'self'";

struct Shell;

// The thread that runs GTK; set once by run_window.
std::atomic<std::thread::id> gtk_thread;

// Queues `fn` for the GTK main loop and returns at once. Always queued, never run in place:
// g_main_context_invoke would run it on the calling thread whenever the loop is not
// iterating (before it starts, while it drains), and GTK must only be touched from its thread.
void on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return std::this_thread::get_id() == gtk_thread.load(); }

// The window's AppHost. Its methods may be called from any thread.
class WindowHost final : public AppHost {
 public:
  explicit WindowHost(Shell* shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override;
  std::optional<std::string> pick_file(std::string_view title, const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_folder(std::string_view title) override;
  FolderPick pick_folder_answer(std::string_view title) override;
  void message(std::string_view title, std::string_view text) override;
  bool confirm(std::string_view title, std::string_view text) override;
  bool confirm_within(std::string_view title, std::string_view text, std::chrono::milliseconds limit) override;
  std::string version() const override { return std::string(web::manifest().package.version); }

  // Called once the event loop has ended: every waiting dialog answers as cancelled (a folder
  // picker: closed without an answer).
  void close();

 private:
  template <typename T>
  T on_main_and_wait(std::function<T()> fn, T cancelled);

  Shell* shell_;
  std::mutex mutex_;  // guards closed_ and waiting_
  bool closed_ = false;
  std::list<std::function<void()>> waiting_;  // cancel hooks of dialogs still open
};

struct Shell {
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<AsioRuntime> runtime;
  AppHandle app;
  std::atomic<bool> alive{true};
  // Counts page loads. Call ids restart with every page, so an answer is only delivered to
  // the page that made the call; a reload in between drops it.
  std::atomic<std::uint64_t> page_generation{0};
  ShellCommandHandler shell_commands;

  void run_script(const std::string& script) {
    if (!alive.load() || !view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  // Answers from any thread go through the main loop to the page.
  Reply::Sink answer_sink(std::uint64_t id) {
    const std::uint64_t generation = page_generation.load();
    return [this, id, generation](bool ok, std::string payload) {
      std::string script = answer_script(id, ok, payload);
      on_main([this, generation, script = std::move(script)] {
        if (page_generation.load() == generation) run_script(script);
      });
    };
  }
};

template <typename T>
T WindowHost::on_main_and_wait(std::function<T()> fn, T cancelled) {
  if (on_main_thread()) return fn();  // a synchronous command: the dialog runs its own loop
  auto done = std::make_shared<std::promise<T>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto settle = [done, answered](T value) {
    if (!answered->exchange(true)) done->set_value(std::move(value));
  };
  std::list<std::function<void()>>::iterator hook;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return cancelled;
    waiting_.push_front([settle, cancelled] { settle(cancelled); });
    hook = waiting_.begin();
  }
  std::future<T> result = done->get_future();
  on_main([this, fn = std::move(fn), settle] {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // the window is gone: the hook has answered "cancelled"
    }
    settle(fn());
  });
  T value = result.get();
  std::lock_guard lock(mutex_);
  if (!closed_) waiting_.erase(hook);
  return value;
}

void WindowHost::close() {
  std::list<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    hooks.swap(waiting_);
  }
  for (auto& h : hooks) h();
}

void WindowHost::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // the window is gone; senders ignore failed emits
  }
  std::string script = event_script(event, payload_json);
  Shell* shell = shell_;
  on_main([shell, script = std::move(script)] { shell->run_script(script); });
}

GtkWindow* parent_of(Shell* shell) { return shell->alive.load() ? GTK_WINDOW(shell->window) : nullptr; }

FolderPick run_chooser(Shell* shell, GtkFileChooserAction action, const std::string& title,
                       const std::vector<FileFilter>& filters) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent_of(shell), action, nullptr, nullptr);
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      std::string pattern = "*.";
      // Case-insensitive match of the extension: "*.[pP][dD][fF]".
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  FolderPick pick;
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      // File names are bytes here; the answer is text, so what is not UTF-8 is replaced.
      pick = {FolderPick::Outcome::picked, base::utf8::replace_invalid(path)};
      g_free(path);
    } else if (char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser))) {
      pick = {FolderPick::Outcome::unusable, std::string("the chosen entry is not a local path: ") + uri};
      g_free(uri);
    }  // accepted with nothing chosen: as a cancel
  } else if (response != GTK_RESPONSE_CANCEL && response != GTK_RESPONSE_DELETE_EVENT) {
    // GTK_RESPONSE_NONE: the dialog was hidden or destroyed without an answer.
    pick.outcome = FolderPick::Outcome::closed;
  }
  g_object_unref(chooser);
  return pick;
}

std::optional<std::string> WindowHost::pick_file(std::string_view title, const std::vector<FileFilter>& filters) {
  Shell* shell = shell_;
  FolderPick pick = on_main_and_wait<FolderPick>(
      [shell, t = std::string(title), filters] { return run_chooser(shell, GTK_FILE_CHOOSER_ACTION_OPEN, t, filters); },
      FolderPick{});
  if (pick.outcome != FolderPick::Outcome::picked) return std::nullopt;
  return pick.text;
}

std::optional<std::string> WindowHost::pick_folder(std::string_view title) {
  FolderPick pick = pick_folder_answer(title);
  if (pick.outcome != FolderPick::Outcome::picked) return std::nullopt;
  return pick.text;
}

FolderPick WindowHost::pick_folder_answer(std::string_view title) {
  Shell* shell = shell_;
  // A window that closes while the dialog is open leaves the picker without an answer.
  return on_main_and_wait<FolderPick>(
      [shell, t = std::string(title)] { return run_chooser(shell, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, t, {}); },
      FolderPick{FolderPick::Outcome::closed, {}});
}

// A message box that does not wait: it closes itself when answered.
void show_message(Shell* shell, const std::string& title, const std::string& text) {
  GtkWidget* box = gtk_message_dialog_new(parent_of(shell), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

// A confirm box; with a limit above zero it answers "cancel" itself once the limit has passed.
bool run_confirm(Shell* shell, const std::string& title, const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
  GtkWidget* box = gtk_message_dialog_new(parent_of(shell), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  struct Expiry {
    GtkWidget* box;
    bool fired = false;
  } expiry{box};
  guint timer = 0;
  if (limit.count() > 0)
    timer = g_timeout_add(
        static_cast<guint>(std::min<long long>(limit.count(), G_MAXUINT)),
        [](gpointer data) -> gboolean {
          auto* e = static_cast<Expiry*>(data);
          e->fired = true;
          gtk_dialog_response(GTK_DIALOG(e->box), GTK_RESPONSE_CANCEL);
          return G_SOURCE_REMOVE;
        },
        &expiry);
  bool yes = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
  if (timer && !expiry.fired) g_source_remove(timer);
  gtk_widget_destroy(box);
  return yes;
}

void WindowHost::message(std::string_view title, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
  }
  Shell* shell = shell_;
  on_main([shell, t = std::string(title), x = std::string(text)] {
    if (shell->alive.load()) show_message(shell, t, x);
  });
}

bool WindowHost::confirm(std::string_view title, std::string_view text) {
  Shell* shell = shell_;
  return on_main_and_wait<bool>(
      [shell, t = std::string(title), x = std::string(text)] { return run_confirm(shell, t, x); }, false);
}

bool WindowHost::confirm_within(std::string_view title, std::string_view text, std::chrono::milliseconds limit) {
  Shell* shell = shell_;
  return on_main_and_wait<bool>(
      [shell, t = std::string(title), x = std::string(text), limit] { return run_confirm(shell, t, x, limit); }, false);
}

// ---- page origin and navigation ---------------------------------------------------------------

bool is_local_uri(const Shell* shell, std::string_view uri) {
  std::string origin = std::string(kAppOrigin) + "/";
  if (uri.starts_with(origin) || uri == kAppOrigin) return true;
  if (shell->options.dev_url && uri.starts_with(*shell->options.dev_url)) return true;
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // One window only: the interface opens no second view.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view u = uri ? uri : "";
    if (!is_local_uri(shell, u) && u != "about:blank") {
      // Pages outside the application's own content never load here (no file:// either).
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- the asset scheme ---------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view u = uri ? uri : "";
  const web::EmbeddedAsset* asset = nullptr;
  // Only the application's own host is served; "zelto://other/…" finds nothing.
  if (u == kAppOrigin || u.starts_with(std::string(kAppOrigin) + "/")) asset = resolve_asset(path ? path : "");
  std::optional<std::string> bytes = asset ? load_asset(*asset) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded asset for %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  std::string type(asset->content_type);
  if (type == "text/html" || type == "text/css" || type == "text/javascript") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Explicit headers replace the derived ones, so the content type is repeated here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (asset->content_type == "text/html") soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// ---- the command channel ------------------------------------------------------------------------

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

BridgeMessage read_js_message(JSCValue* value) {
  BridgeMessage m;
  if (!value || !jsc_value_is_object(value)) return m;
  if (JSCValue* id = jsc_value_object_get_property(value, "id")) {
    if (jsc_value_is_number(id)) m.id = jsc_value_to_double(id);
    g_object_unref(id);
  }
  if (JSCValue* raw = jsc_value_object_get_property(value, "raw")) {
    m.raw = jsc_value_is_boolean(raw) && jsc_value_to_boolean(raw);
    g_object_unref(raw);
  }
  m.kind = string_property(value, "kind");
  m.cmd = string_property(value, "cmd");
  m.args = string_property(value, "args");
  m.text = string_property(value, "text");
  return m;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  BridgeMessage message = read_js_message(webkit_javascript_result_get_js_value(result));
  auto call = read_bridge_message(message);
  if (!call) {
    std::fprintf(stderr, "[shell] ignored page message: %s\n", call.error().c_str());
    if (message.id && *message.id >= 1)
      shell->run_script(answer_script(static_cast<std::uint64_t>(*message.id), false, call.error()));
    return;
  }
  const char* uri = webkit_web_view_get_uri(shell->view);
  PageOrigin origin = uri && is_local_uri(shell, uri) ? PageOrigin::Local : PageOrigin::Remote;
  const std::string title = std::string(web::manifest().window.title);
  switch (call->kind) {
    case CallKind::Alert:
      if (origin == PageOrigin::Local) show_message(shell, title, call->text);
      return;
    case CallKind::Confirm: {
      if (origin != PageOrigin::Local) {
        shell->run_script(answer_script(call->id, true, "false"));
        return;
      }
      // A modal box with its own loop, answered as a promise on the page.
      const std::uint64_t generation = shell->page_generation.load();
      bool yes = run_confirm(shell, title, call->text);
      if (shell->page_generation.load() == generation)
        shell->run_script(answer_script(call->id, true, yes ? "true" : "false"));
      return;
    }
    case CallKind::Command: {
      CallContext ctx;
      ctx.window_label = web::manifest().window.label;
      ctx.origin = origin;
      ctx.handler = &shell->options.config.handler;
      ctx.shell_commands = &shell->shell_commands;
      ctx.app = shell->app;
      dispatch_call(*call, ctx, shell->answer_sink(call->id));
      return;
    }
  }
}

// The window queries of the core default set that the shell answers itself.
std::optional<std::string> window_query(Shell* shell, std::string_view key) {
  GtkWindow* w = GTK_WINDOW(shell->window);
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  GdkWindow* gdk = gtk_widget_get_window(shell->window);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (key == "core:window|title") return script_string(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  if (key == "core:window|is_maximized") return flag(gtk_window_is_maximized(w));
  if (key == "core:window|is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (key == "core:window|is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (key == "core:window|is_focused") return flag(gtk_window_is_active(w));
  if (key == "core:window|is_visible") return flag(gtk_widget_get_visible(shell->window));
  if (key == "core:window|is_resizable") return flag(gtk_window_get_resizable(w));
  if (key == "core:window|is_decorated") return flag(gtk_window_get_decorated(w));
  if (key == "core:window|is_closable") return flag(gtk_window_get_deletable(w));
  if (key == "core:window|is_maximizable" || key == "core:window|is_minimizable" || key == "core:window|is_enabled")
    return flag(true);
  if (key == "core:window|is_always_on_top") return flag(state & GDK_WINDOW_STATE_ABOVE);
  if (key == "core:window|scale_factor") return std::to_string(gtk_widget_get_scale_factor(shell->window));
  if (key == "core:window|inner_size" || key == "core:window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int scale = gtk_widget_get_scale_factor(shell->window);
    return fmt::format(R"({{"width":{},"height":{}}})", width * scale, height * scale);
  }
  return std::nullopt;
}

// ---- automation ---------------------------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const auto& pkg = web::manifest().package;
  webkit_application_info_set_name(info, std::string(web::manifest().product_name).c_str());
  webkit_application_info_set_version(info, pkg.major, pkg.minor, pkg.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

std::filesystem::path default_storage_dir() {
  auto dir = base::data_dir();
  return dir ? *dir / "webview" : std::filesystem::path();
}

}  // namespace

int run_window(WindowOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "failed to open the main window: no display could be opened\n");
    return 101;
  }
  gtk_thread = std::this_thread::get_id();
  const web::AppManifest& manifest = web::manifest();
  auto shell = std::make_unique<Shell>();
  shell->options = std::move(options);
  shell->host = std::make_shared<WindowHost>(shell.get());
  shell->runtime = std::make_shared<AsioRuntime>(shell->options.runtime_threads);
  shell->app = AppHandle(shell->host, shell->runtime);
  shell->shell_commands = [s = shell.get()](std::string_view key, std::string_view) { return window_query(s, key); };

  std::filesystem::path storage =
      shell->options.storage_dir.empty() ? default_storage_dir() : shell->options.storage_dir;
  WebKitWebsiteDataManager* data_manager =
      storage.empty() ? webkit_website_data_manager_new_ephemeral()
                      : webkit_website_data_manager_new("base-data-directory", (storage / "data").c_str(),
                                                        "base-cache-directory", (storage / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  if (shell->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kChannel).c_str(),
                   G_CALLBACK(on_script_message), shell.get());
  webkit_user_content_manager_register_script_message_handler(content, kChannel);
  WebKitUserScript* script = webkit_user_script_new(bridge_script_source(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  shell->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "is-controlled-by-automation", shell->options.automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(shell->view);  // ours until the end, whatever the window does with it
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_javascript(settings, manifest.window.javascript);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);  // debug builds only
#endif
  if (base::env("ZELTO_WEBVIEW_CONSOLE") == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell.get());
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Shell*>(data)->page_generation;
                   }),
                   shell.get());
  // A view asked to close (the driver ending its session) closes the window the normal way,
  // so the web view writes its storage out before the process ends.
  g_signal_connect(shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* s = static_cast<Shell*>(data);
                     if (s->window) gtk_window_close(GTK_WINDOW(s->window));
                   }),
                   shell.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell->window = window;
  const web::WindowRecord& rec = manifest.window;
  gtk_window_set_title(GTK_WINDOW(window), std::string(rec.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), rec.width, rec.height);
  GdkGeometry geometry{};
  geometry.min_width = rec.min_width;
  geometry.min_height = rec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), rec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), rec.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), rec.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), rec.always_on_top);
  gtk_window_set_role(GTK_WINDOW(window), std::string(rec.label).c_str());
  if (rec.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (manifest.icon_size > 0 && manifest.icon_rgba.size() == std::size_t(manifest.icon_size) * manifest.icon_size * 4) {
    // The pixels are static, so the pixbuf may point at them without a copy.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(manifest.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, manifest.icon_size,
                                 manifest.icon_size, manifest.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  // From here on nothing is sent to the view, even by callbacks already queued.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shell*>(data)->alive = false;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   shell.get());

  // The handler is in place before the page loads; the setup step runs once, before any call.
  int exit_code = 0;
  if (shell->options.config.setup) {
    if (auto failed = shell->options.config.setup(shell->app)) {
      std::fprintf(stderr, "the application's setup step failed: %s\n", failed->c_str());
      exit_code = 101;
    }
  }
  if (exit_code == 0) {
    std::string start = shell->options.dev_url ? *shell->options.dev_url : std::string(kAppOrigin) + "/";
    webkit_web_view_load_uri(shell->view, start.c_str());
    if (rec.visible) gtk_widget_show_all(window);
    if (rec.focus) gtk_window_present(GTK_WINDOW(window));
    gtk_main();
  }

  // The view is gone (or never shown): nothing more is sent to it, waiting dialogs cancel.
  shell->alive = false;
  shell->host->close();
  shell->runtime->shutdown();
  if (exit_code != 0) gtk_widget_destroy(window);
  // Answers queued for a page that no longer exists are dropped by run_script.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_object_unref(shell->view);
  shell->view = nullptr;
  g_object_unref(context);
  return exit_code;
}

int run_application(ApplicationConfig config, int, char**) {
  WindowOptions options;
  options.config = std::move(config);
  options.automation = base::env("ZELTO_AUTOMATION") == "1";
  if (base::env("ZELTO_DEV_SERVER") == "1") options.dev_url = std::string(web::manifest().dev_url);
  return run_window(std::move(options));
}

}  // namespace zelto::shell
