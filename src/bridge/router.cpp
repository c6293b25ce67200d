/*
 * Turns one parsed request into one handler call, or into a direct reply when no handler applies.
 * The Host check comes first, then OPTIONS, then the paths that carry a workspace id, and last the
 * fixed paths, with 404 for whatever is left. The order matters, because the workspace patterns
 * overlap and a request that matches none of them falls through to the fixed paths. Nothing is
 * kept between requests.
 */
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "bridge/reply.h"
#include "bridge/routes.h"
#include "bridge/server.h"
#include "bridge/status.h"

namespace zelto::bridge {
namespace {

// The closing slash keeps "/api/workspaces" itself out of this branch; listing and creating are
// matched among the fixed paths.
constexpr std::string_view kWorkspacesPrefix = "/api/workspaces/";

// Only the bridge's own names: a page whose host name was rebound to 127.0.0.1 sends its own
// name here and is refused before any route runs.
bool host_allowed(const base::http::ServerRequest& request, std::uint16_t port) {
  auto host = bridge_header_value(request, "Host");
  if (!host) return false;
  // The port is part of the comparison: with port 41234, "localhost:41234" passes and a bare
  // "localhost" does not.
  std::string suffix = ":" + std::to_string(port);
  return base::iequals_ascii(*host, "127.0.0.1" + suffix) || base::iequals_ascii(*host, "localhost" + suffix);
}

}  // namespace

base::http::ServerResponse route_bridge_request(const base::http::ServerRequest& http, std::uint16_t port,
                                                const ImageFetchPolicy& images, const shell::AppHandle& app,
                                                std::chrono::milliseconds confirm_limit) {
  // Runs ahead of everything else, OPTIONS included, and replies without an origin because none
  // has been read yet.
  if (!host_allowed(http, port)) return respond_bridge_error(403, std::nullopt, "host not allowed");
  Origin origin;
  if (auto o = bridge_header_value(http, "Origin")) origin = std::string(*o);
  BridgeRequest r{http, origin, port, images, app, confirm_limit};
  std::string_view target = http.target;
  // Without a "?" find gives npos and substr keeps the whole target. "/api/radar?url=x" is matched
  // as "/api/radar", while the query stays available in http.target.
  std::string_view path = target.substr(0, target.find('?'));
  const std::string& method = http.method;

  // A browser's CORS preflight carries no credentials, so it is answered here for any path, before
  // a handler could ask for them.
  if (method == "OPTIONS") return respond_json(204, origin, "");

  if (path.size() >= kWorkspacesPrefix.size() && path.starts_with(kWorkspacesPrefix)) {
    std::string_view rest = path.substr(kWorkspacesPrefix.size());
    // Gives an empty view both when the suffix is missing and when no id precedes it, so one
    // empty() test covers both. "w1/scan" yields "w1"; "a/b/scan" yields "a/b", since only the end
    // is looked at.
    auto id_before = [&](std::string_view suffix) -> std::string_view {
      if (!rest.ends_with(suffix)) return {};
      return rest.substr(0, rest.size() - suffix.size());
    };
    if (method == "POST") {
      if (auto id = id_before("/activate"); !id.empty()) return handle_activate_workspace(r, std::string(id));
      if (auto id = id_before("/scan"); !id.empty()) return handle_scan_workspace(r, std::string(id));
    }
    // The session id runs to the final "/export-dossier" and may itself hold "/".
    if (auto at = rest.find("/research-session/");
        at != std::string_view::npos && method == "POST" && path.ends_with("/export-dossier")) {
      // For "w1/research-session/s1/export-dossier" the marker is found at 2, which gives
      // workspace "w1", after "s1/export-dossier" and session "s1".
      std::string_view workspace = rest.substr(0, at);
      std::string_view after = rest.substr(at + std::string_view("/research-session/").size());
      constexpr std::string_view kSuffix = "/export-dossier";
      // The strict size test refuses an empty session id, as after would then be no longer than
      // the suffix.
      if (!workspace.empty() && after.size() > kSuffix.size() && after.ends_with(kSuffix))
        return handle_export_research_dossier(r, std::string(workspace),
                                              std::string(after.substr(0, after.size() - kSuffix.size())));
    }
    // Splits at the first slash, so a workspace id can't hold one here, and the action must match
    // in full: "w1/page-context/" finds no handler.
    if (auto slash = rest.find('/'); slash != std::string_view::npos && method == "POST") {
      std::string workspace(rest.substr(0, slash));
      std::string_view action = rest.substr(slash + 1);
      using Handler = BridgeReply (*)(const BridgeRequest&, const std::string&);
      static constexpr std::pair<std::string_view, Handler> kActions[] = {
          {"graph-edge", handle_graph_edge},
          {"audio-track", handle_audio_track},
          {"page-context", handle_page_context},
          {"research-task", handle_research_task},
          {"dossier-evidence", handle_dossier_evidence},
          {"research-session", handle_research_session}};
      if (!workspace.empty()) {
        for (auto [name, handler] : kActions)
          if (action == name) return handler(r, workspace);
      }
    }
    // The whole rest is taken as the id, slashes included.
    if (method == "PATCH" && !rest.empty()) return handle_update_workspace(r, std::string(rest));
  }

  // GET requests under the workspace prefix also end up here, as no pattern above accepts GET;
  // that is how "/api/workspaces/active" is reached.
  if (method == "GET") {
    if (path == "/api/ping") return handle_ping(r);
    if (path == "/api/radar") return handle_radar(r);
    if (path == "/api/workspaces") return handle_list_workspaces(r);
    if (path == "/api/workspaces/active") return handle_active_workspace(r);
    if (path == "/api/export-config") return handle_export_config(r);
    if (path == "/api/vocabulary/review-results") return handle_vocabulary_review_results(r);
    if (path == "/api/workspaces/intelligence-summary") return handle_intelligence_summary(r);
    if (path == "/api/workspaces/active/research-summary") return handle_research_summary(r);
  } else if (method == "POST") {
    if (path == "/api/clip") return handle_clip(r);
    if (path == "/api/clip-viewpoint") return handle_clip_viewpoint(r);
    if (path == "/api/book-capture") return handle_book_capture(r);
    if (path == "/api/paper-capture") return handle_paper_capture(r);
    if (path == "/api/article-capture") return handle_article_capture(r);
    if (path == "/api/workspaces") return handle_create_workspace(r);
    if (path == "/api/export-notes") return handle_export_notes(r);
    if (path == "/api/export-note-packet" || path == "/api/notes/export-packet") return handle_export_note_packet(r);
    if (path == "/api/vocabulary/sync") return handle_vocabulary_sync(r);
    if (path == "/api/vocabulary/grammar") return handle_vocabulary_grammar(r);
    if (path == "/api/vocabulary/translate") return handle_vocabulary_translate(r);
  }
  // A known path with the wrong method, such as POST on "/api/ping", gets this 404 too.
  return respond_bridge_error(404, origin, "not found");
}

}  // namespace zelto::bridge
