/*
 * Pins down which window may call which command, together with the manifest the rules are built
 * from. Each application command yields an allow and a deny permission, and check_call returns
 * nothing for an allowed call or the refusal text for the page. The exact counts are meant to fail
 * when a command is added or removed, so the manifest and these numbers have to change together.
 * The last tests fix the manifest's identity and window values and the wording of the messages.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "shell/permissions.h"
#include "web/native/manifest.h"

namespace zelto::shell {
namespace {

TEST(PermissionTable, HoldsOneAllowAndOneDenyPerCommandSortedByIdentifier) {
  const auto& table = application_permissions();
  ASSERT_EQ(web::manifest().commands.size(), 119u);
  // 119 commands times two, one allow and one deny each.
  EXPECT_EQ(table.size(), 238u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; }));
  std::set<std::string> ids;
  for (const auto& p : table) ids.insert(p.identifier);
  // Sorting alone would let equal identifiers stand side by side; the set shows that there are
  // none.
  EXPECT_EQ(ids.size(), 238u);

  // Returns a pointer into the table, or null when the identifier is unknown.
  auto find = [&](std::string_view id) -> const Permission* {
    for (const auto& p : table)
      if (p.identifier == id) return &p;
    return nullptr;
  };
  const Permission* pick = find("allow-desktop-paper-engine-pick-pdf");
  ASSERT_NE(pick, nullptr);
  // The identifier has hyphens where the command has underscores, and the entry lists the command
  // in its original spelling.
  EXPECT_EQ(pick->allow, std::vector<std::string>{"desktop_paper_engine_pick_pdf"});
  EXPECT_TRUE(pick->deny.empty());
  const Permission* deny = find("deny-list-viewpoints");
  ASSERT_NE(deny, nullptr);
  EXPECT_TRUE(deny->allow.empty());
  EXPECT_EQ(deny->deny, std::vector<std::string>{"list_viewpoints"});
}

TEST(PermissionTable, CommandNamesKeepTheirLengthRules) {
  std::size_t desktop = 0;
  for (std::string_view c : web::manifest().commands) {
    EXPECT_GE(c.size(), 11u) << c;
    EXPECT_LE(c.size(), 47u) << c;
    if (c.starts_with("desktop_")) ++desktop;
  }
  // 84 of the 119 names carry the prefix, which leaves 35 without it, such as list_viewpoints.
  EXPECT_EQ(desktop, 84u);
}

TEST(PermissionTable, CoreDefaultSetHasTheEightyEightShellCommands) {
  EXPECT_EQ(web::manifest().core_commands.size(), 88u);
  // Being a core command is not enough: reading the window state and listening to events are
  // granted, closing or creating windows is not.
  EXPECT_TRUE(is_command_allowed("main", "core:window|is_maximized"));
  EXPECT_TRUE(is_command_allowed("main", "core:event|listen"));
  EXPECT_FALSE(is_command_allowed("main", "core:window|close"));
  EXPECT_FALSE(is_command_allowed("main", "core:webview|create_webview_window"));
}

TEST(PermissionCheck, MainWindowReachesEveryApplicationCommand) {
  for (std::string_view c : web::manifest().commands) {
    // nullopt stands for "no refusal", so the comparison passes only when the call is allowed.
    EXPECT_EQ(check_call("main", PageOrigin::Local, c), std::nullopt) << c;
    EXPECT_TRUE(is_application_command(c));
  }
}

struct RefusedCase {
  const char* label;
  PageOrigin origin;
  const char* command;
};

TEST(PermissionCheck, RefusalsNameTheCommand) {
  // Window labels and command names must match exactly: "Main" is not "main", and a missing
  // letter, another case or a trailing blank all fail. An empty name is refused too and leaves two
  // blanks in the message.
  const RefusedCase cases[] = {
      {"second", PageOrigin::Local, "desktop_list_workspace_research_tasks"},
      {"second", PageOrigin::Local, "core:event|listen"},
      {"", PageOrigin::Local, "desktop_force_sync"},
      {"Main", PageOrigin::Local, "desktop_rebuild_workspace_graph"},
      {"main", PageOrigin::Remote, "desktop_resolve_workspace_merge_conflict"},
      {"main", PageOrigin::Local, "desktop_get_app_versio"},    // one letter missing
      {"main", PageOrigin::Local, "Desktop_get_app_version"},   // case differs
      {"main", PageOrigin::Local, "desktop_get_app_version "},  // trailing blank
      {"main", PageOrigin::Local, "core:window|close"},
      {"main", PageOrigin::Local, ""},
  };
  for (const auto& c : cases) {
    // An allowed call would give nullopt, which never equals a string, so this line checks both
    // the refusal and its wording.
    EXPECT_EQ(check_call(c.label, c.origin, c.command), "Command " + std::string(c.command) + " not allowed by ACL")
        << c.label << " " << c.command;
  }
}

TEST(Manifest, IdentityWindowAndUpdaterAsTheProgramStarts) {
  const web::AppManifest& m = web::manifest();
  EXPECT_EQ(m.product_name, "Zeltoria");
  EXPECT_EQ(m.version, "1.0.3");
  EXPECT_EQ(m.identifier, "com.brantlowe.zelto.desktop");
  EXPECT_EQ(m.package.package_name, "zelto-desktop");
  EXPECT_EQ(std::tie(m.package.major, m.package.minor, m.package.patch), std::make_tuple(1, 0, 3));
  EXPECT_EQ(m.window.label, "main");
  EXPECT_EQ(m.window.title, "Zeltoria Desktop");
  // Compared as a group in the order width, height, least width, least height.
  EXPECT_EQ(std::make_tuple(m.window.width, m.window.height, m.window.min_width, m.window.min_height),
            std::make_tuple(1480, 920, 1180, 760));
  EXPECT_EQ(m.dev_url, "http://127.0.0.1:4173/");
  ASSERT_EQ(m.update_endpoints.size(), 1u);
  EXPECT_TRUE(m.update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(m.update_endpoints[0].ends_with("/desktop/releases/updater.json"));
  EXPECT_EQ(m.update_pubkey.size(), 152u);
  EXPECT_EQ(m.icons.size(), 6u);
  EXPECT_EQ(m.icon_size, 32);
  // 32 × 32 pixels with four bytes each make 4096, so a new icon size changes both numbers.
  EXPECT_EQ(m.icon_rgba.size(), 4096u);
}

TEST(PermissionCheck, NotFoundTextNamesTheCommand) {
  EXPECT_EQ(not_found_message("desktop_get_app_version"), "Command desktop_get_app_version not found");
  // The permission name is the prefix and the command with each underscore turned into a hyphen.
  EXPECT_EQ(allow_permission("list_annotations"), "allow-list-annotations");
  EXPECT_EQ(deny_permission("desktop_list_workspaces"), "deny-desktop-list-workspaces");
}

}  // namespace
}  // namespace zelto::shell
