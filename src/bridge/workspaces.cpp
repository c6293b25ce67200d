// The workspace routes of the bridge that only read: the list and the active workspace, on the
// store's default database as the workspace commands see it.
#include "bridge/registry.h"
#include "bridge/routes.h"
#include "bridge/status.h"
#include "workspace/records.h"
#include "workspace/registry.h"

namespace zelto::bridge {

BridgeReply handle_list_workspaces(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto list = workspace::desktop_list_workspaces(std::nullopt);
  if (!list) return respond_bridge_error(500, r.origin, list.error());
  std::string out = R"({"ok":true,"workspaces":[)";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ",";
    workspace::workspace_record_to_json((*list)[i], out);
  }
  out += "]}";
  return respond_json(200, r.origin, std::move(out));
}

BridgeReply handle_active_workspace(const BridgeRequest& r) {
  mark_bridge_traffic();
  auto id = authorize_bridge_request(r.http);
  if (!id) return respond_bridge_error(id.error().status, r.origin, id.error().message);
  auto active = workspace::desktop_get_active_workspace(std::nullopt);
  if (!active) return respond_bridge_error(500, r.origin, active.error());
  std::string out = R"({"ok":true,"workspace":)";
  if (*active)
    workspace::workspace_record_to_json(**active, out);
  else
    out += "null";
  out += "}";
  return respond_json(200, r.origin, std::move(out));
}

}  // namespace zelto::bridge
