// The browser-extension bridge's three commands: the registry listing, authorising an extension
// and the bridge status. Each decodes its keys in order and calls the operation of its name in
// src/bridge.
#include "app/args.h"
#include "app/reply.h"
#include "app/wrappers.h"
#include "bridge/registry.h"
#include "bridge/status.h"

namespace zelto::app {
namespace {

using args::Decoder;
using shell::Invocation;

void invoke_list_authorized_extensions(Invocation inv) {
  reply::answer(inv, bridge::list_authorized_extensions(),
                [](const auto& entries) { return bridge::authorized_extensions_to_json(entries); });
}

void invoke_authorize_extension(Invocation inv) {
  Decoder d(inv);
  auto id = d.text("extensionId");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, bridge::authorize_extension(id),
                [](const bridge::DesktopAuthorizedExtension& e, std::string& out) {
                  bridge::authorized_extension_to_json(e, out);
                });
}

void invoke_desktop_extension_bridge_status(Invocation inv) {
  Decoder d(inv);
  auto db_path = d.opt_text("dbPath");
  if (!d.ok()) return reply::reject(inv, d.error());
  reply::answer(inv, bridge::desktop_extension_bridge_status(db_path),
                [](const bridge::ExtensionBridgeStatus& s) { return bridge::extension_bridge_status_to_json(s); });
}

constexpr WrapperRow kRows[] = {
    {"list_authorized_extensions", invoke_list_authorized_extensions},
    {"authorize_extension", invoke_authorize_extension},
    {"desktop_extension_bridge_status", invoke_desktop_extension_bridge_status},
};

}  // namespace

std::span<const WrapperRow> bridge_wrappers() { return kRows; }

}  // namespace zelto::app
