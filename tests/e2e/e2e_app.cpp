// The window under test: the real shell (assets, bridge, permission check, dialogs) with a
// small command handler in place of the application's dispatcher. Two granted command names
// double as test hooks that count and answer the native dialogs the shell has open.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/json.h"
#include "shell/window.h"

namespace {

using zelto::shell::Invocation;

std::vector<GtkDialog*> open_dialogs() {
  std::vector<GtkDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_DIALOG(l->data));
  g_list_free(all);
  return out;
}

// Accepts a file chooser once it shows `folder` (it loads a new folder asynchronously), or after
// ten seconds in any case.
void accept_in_folder(GtkDialog* dialog, const std::string& folder) {
  struct Wait {
    GtkDialog* dialog;
    std::string folder;
    int ticks = 0;
  };
  g_object_ref(dialog);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        char* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w->dialog));
        const bool there = now && w->folder == now;
        g_free(now);
        if (!there && ++w->ticks < 200) return G_SOURCE_CONTINUE;
        gtk_dialog_response(w->dialog, GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
      },
      new Wait{dialog, folder},
      [](gpointer data) {
        auto* w = static_cast<Wait*>(data);
        g_object_unref(w->dialog);
        delete w;
      });
}

// {"accept": bool}: presses OK / Cancel on every open dialog; answers how many it pressed.
// {"none": true} ends each dialog without an answer, as hiding it does; {"accept": true,
// "folder": path} picks that folder in a file chooser.
void answer_dialogs(Invocation& inv) {
  auto args = base::json::parse(inv.args_json);
  bool accept = false, none = false;
  std::string folder;
  if (args && args->find("accept")) accept = args->find("accept")->to_bool().value_or(false);
  if (args && args->find("none")) none = args->find("none")->to_bool().value_or(false);
  if (args && args->find("folder") && args->find("folder")->is_string()) folder = args->find("folder")->as_string();
  int n = 0;
  for (GtkDialog* d : open_dialogs()) {
    ++n;
    if (accept && !folder.empty() && GTK_IS_FILE_CHOOSER(d)) {
      accept_in_folder(d, folder);
      continue;
    }
    gtk_dialog_response(d, none     ? GTK_RESPONSE_NONE
                           : accept ? (GTK_IS_FILE_CHOOSER(d) ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK)
                                    : GTK_RESPONSE_CANCEL);
  }
  inv.reply.resolve(std::to_string(n));
}

std::string json_text_or_null(const std::optional<std::string>& s) { return s ? base::json::quoted(*s) : "null"; }

bool handle(Invocation inv) {
  const std::string& cmd = inv.command;
  if (cmd == "desktop_get_app_version") {
    inv.reply.resolve(base::json::quoted(inv.app.host().version()));
    return true;
  }
  if (cmd == "desktop_force_sync") {
    // Answers from a runtime thread after emitting an event, as the asynchronous commands do.
    inv.app.runtime().spawn([inv]() mutable {
      inv.app.emit("desktop-update-progress", R"({"downloaded":1,"total":2})");
      inv.reply.resolve(R"({"ok":true,"args":)" + inv.args_json + "}");
    });
    return true;
  }
  if (cmd == "desktop_download_ort_repository") {
    // A slow answer (after "ms" milliseconds) that echoes its arguments.
    inv.app.runtime().spawn([inv]() mutable {
      auto args = base::json::parse(inv.args_json);
      std::int64_t ms = args && args->find("ms") ? args->find("ms")->to_i64().value_or(800) : 800;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      inv.reply.resolve(inv.args_json);
    });
    return true;
  }
  if (cmd == "desktop_pick_workspace_directory") {
    // The answer the application's folder command gives: the path, null, or the closed text.
    inv.app.runtime().spawn([inv]() mutable {
      auto folder = zelto::shell::folder_pick_result(inv.app.host().pick_folder_answer("选择工作区文件夹"));
      if (!folder) return inv.reply.reject(folder.error());
      inv.reply.resolve(json_text_or_null(*folder));
    });
    return true;
  }
  if (cmd == "desktop_paper_engine_pick_pdf") {
    inv.app.runtime().spawn([inv]() mutable {
      inv.reply.resolve(json_text_or_null(inv.app.host().pick_file("选择 PDF", {{"PDF", {"pdf"}}})));
    });
    return true;
  }
  if (cmd == "desktop_wipe_cloud_data") {
    inv.app.runtime().spawn([inv]() mutable {
      inv.reply.resolve(inv.app.host().confirm("Zeltoria", "清除云端数据？") ? "true" : "false");
    });
    return true;
  }
  if (cmd == "desktop_check_note_target_health") {
    inv.reply.resolve(std::to_string(open_dialogs().size()));
    return true;
  }
  if (cmd == "desktop_open_path") {
    // Closes the main window as the user would; the process then ends through its normal path.
    inv.reply.resolve("null");
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
      if (!GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) gtk_window_close(GTK_WINDOW(l->data));
    g_list_free(all);
    return true;
  }
  if (cmd == "desktop_send_note_target_test") {
    answer_dialogs(inv);
    return true;
  }
  return false;
}

}  // namespace

int main() {
  zelto::shell::WindowOptions options;
  options.automation = true;
  if (const char* dir = std::getenv("ZELTO_E2E_STORAGE")) options.storage_dir = dir;
  options.config.setup = [](zelto::shell::AppHandle) -> std::optional<std::string> {
    if (const char* fail = std::getenv("ZELTO_E2E_SETUP_FAILS"); fail && *fail) return std::string(fail);
    return std::nullopt;
  };
  options.config.handler = handle;
  return zelto::shell::run_window(std::move(options));
}
