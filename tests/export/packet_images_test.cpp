// The image step of the packet writers against a loopback image server and upload gateway.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/net_address.h"
#include "base/time.h"
#include "export/markdown_packet.h"
#include "export/note_packet_export.h"
#include "export/packet_images.h"
#include "export_test_support.h"
#include "loopback_double.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
using test::LoopbackDouble;
using test::reply;
using test::slurp;

// Begins with the eight-byte PNG signature and is 14 bytes long in all, which is over the 4-byte
// limit that CountAndSizeAreCapped sets.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n-bytes";

// Gives a test its own packet folder and an HTTP server on this machine. The server plays both the
// site the images come from and the gateway they are uploaded to, so its request log shows what
// was fetched, what was sent and in which order.
class PacketImages : public test::ExportTest {
 protected:
  void SetUp() override {
    test::ExportTest::SetUp();
    folder_ = root_ / "packet";
    fs::create_directories(folder_);
  }
  // Serves /img/* as an image, /missing.* as 404; uploads under /up answer `upload_status`.
  LoopbackDouble server_{[this](const base::http::ServerRequest& r) {
    // The method is tested before the path, so an upload to a wrong address is still answered and
    // logged, and the tests can then check its target.
    if (r.method == "PUT") return reply(upload_status_);
    if (r.target.starts_with("/missing")) return reply(404, "no");
    return reply(200, std::string(kPng));
  }};
  // The handler reads this at request time through the captured this, so a test can change the
  // upload answer between two exports.
  int upload_status_ = 200;
  fs::path folder_;
  // The test server has a private address, which a default policy refuses. Tests that expect a
  // download must pass this policy or a copy of it.
  PacketImagePolicy loopback_{.allow_private_hosts = true};

  // A mode of std::nullopt leaves image_handling unset, which is a different input from an empty
  // string or "original".
  NotePacketExportPayload packet(std::string markdown, std::optional<std::string> mode) {
    NotePacketExportPayload p;
    p.packet_kind = "clip";
    p.title = "T";
    p.markdown = std::move(markdown);
    p.image_handling = std::move(mode);
    return p;
  }
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
  // Lists the downloaded copies. The error_code overloads turn a missing assets folder into an
  // empty list rather than an exception, and sorting is needed because directory iteration has no
  // fixed order.
  std::vector<fs::path> assets() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder_ / "assets", ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PacketImages, OriginalModeAndNoRemoteImagesLeaveTheNoteAlone) {
  // The last image is a real address on the test server, so it is the mode that keeps it from
  // being fetched. The first two, a relative path and a data URI, are not remote at all.
  const std::string md = "![a](assets/x.png) ![b](data:image/png;base64,AAAA) ![c](" + url("/img/c.png") + ")";
  for (std::optional<std::string> mode : {std::optional<std::string>(), std::optional<std::string>("original")}) {
    auto p = packet(md, mode);
    EXPECT_EQ(localize_packet_images(folder_, p, loopback_), md);
  }
  // Here the mode does ask for downloads, but none of the three links is an http address, so the
  // note must still come back unchanged.
  auto p = packet("![a](assets/x.png) ![b](data:image/png;base64,AAAA) ![c](ftp://h/c.png)", "local");
  EXPECT_EQ(localize_packet_images(folder_, p, loopback_), p.markdown);
  // With nothing to download, the assets folder must not be created either.
  EXPECT_FALSE(fs::exists(folder_ / "assets"));
  EXPECT_TRUE(server_.seen().empty());
  EXPECT_TRUE(p.asset_errors.empty());
}

TEST_F(PacketImages, DownloadsEachAddressOnceAndPointsEveryOccurrenceAtTheCopy) {
  // The first address has an upper-case extension followed by a query, the second has no
  // extension, and the third gets a 404.
  const std::string a = url("/img/a.PNG?size=big"), b = url("/img/b"), missing = url("/missing.gif");
  // "Original" differs from "original" in case: the images are downloaded.
  auto p =
      packet("![1](" + a + ")\n![2]( " + a + " )\nsee " + a + "\n![3](" + b + ")\n![4](" + missing + ")", "Original");
  p.source_url = "https://example.org/page";
  const std::string out = localize_packet_images(folder_, p, loopback_);

  auto files = assets();
  ASSERT_EQ(files.size(), 2u);
  std::string png, jpg;
  // A file that does not end in lower-case .png goes to jpg, whatever its extension is. Two .png
  // files would leave jpg empty and fail the check below.
  for (const auto& f : files) (f.extension() == ".png" ? png : jpg) = "assets/" + f.filename().string();
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpg.empty());
  EXPECT_EQ(fs::path(png).stem().string().size(), 26u);
  EXPECT_EQ(slurp(folder_ / png), kPng);
  // The replacement covers the link with blanks inside the parentheses, which are kept, and the
  // bare address in running text after "see". The address that failed stays as it was, so the note
  // still points at the original image.
  EXPECT_EQ(out, "![1](" + png + ")\n![2]( " + png + " )\nsee " + png + "\n![3](" + jpg + ")\n![4](" + missing + ")");
  ASSERT_EQ(p.asset_errors.size(), 1u);
  // An error entry is the image address, a colon and a blank, then the reason, which here has to
  // mention the status.
  EXPECT_TRUE(p.asset_errors[0].starts_with(missing + ": ")) << p.asset_errors[0];
  EXPECT_NE(p.asset_errors[0].find("404"), std::string::npos) << p.asset_errors[0];

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);  // a, b and the missing one, each once
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    // The packet names no referer of its own, so the page it was clipped from is sent, and this
    // holds for the failing request too.
    EXPECT_EQ(r.header("Referer"), "https://example.org/page");
  }
}

TEST_F(PacketImages, TheRefererOfTheAssetSettingsWins) {
  auto p = packet("![x](" + url("/img/x.webp") + ")", std::nullopt);
  // Both sources of a referer are filled in, so the check at the end shows which of them takes
  // precedence.
  p.source_url = "https://example.org/page";
  p.asset_settings.emplace();
  p.asset_settings->image_handling = "";  // present and empty: download, link locally
  p.asset_settings->referer = "https://referer.example/";
  // The packet's own mode is unset, which alone would leave the note untouched. The empty mode in
  // the asset settings is what turns the download on.
  EXPECT_TRUE(localize_packet_images(folder_, p, loopback_).starts_with("![x](assets/"));
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].header("Referer"), "https://referer.example/");
}

TEST_F(PacketImages, ImagesOnThisMachineOrTheLocalNetworkAreNotFetched) {
  // The second address reaches the same server by name: the text after the last colon of the base
  // address is its port, which is joined to localhost. A refusal that looked just for numeric
  // addresses would let this one through.
  const std::string md =
      "![x](" + url("/img/x.png") + ") ![y](http://localhost:" + url("").substr(url("").rfind(':') + 1) + "/img/y.png)";
  auto p = packet(md, "local");
  EXPECT_EQ(localize_packet_images(folder_, p), md);  // the default policy: public hosts only
  // An empty log shows that the refusal comes before a request is made, not after the answer has
  // arrived.
  EXPECT_TRUE(server_.seen().empty());
  ASSERT_EQ(p.asset_errors.size(), 2u);
  EXPECT_NE(p.asset_errors[0].find("not allowed"), std::string::npos) << p.asset_errors[0];
}

TEST_F(PacketImages, CountAndSizeAreCapped) {
  auto p = packet("![a](" + url("/img/a.png") + ") ![b](" + url("/img/b.png") + ")", "local");
  PacketImagePolicy policy = loopback_;
  // With room for one image, the first in the note is fetched. The second keeps its remote address
  // and gets an error entry instead of being dropped silently.
  policy.max_images = 1;
  const std::string out = localize_packet_images(folder_, p, policy);
  EXPECT_EQ(server_.seen().size(), 1u);
  EXPECT_NE(out.find(url("/img/b.png")), std::string::npos);
  ASSERT_EQ(p.asset_errors.size(), 1u);
  EXPECT_TRUE(p.asset_errors[0].starts_with(url("/img/b.png") + ": "));

  auto q = packet("![a](" + url("/img/a.png") + ")", "local");
  // The count limit is raised again so that the size limit alone can refuse this image: the server
  // sends 14 bytes and 4 are allowed.
  policy.max_images = 8;
  policy.max_image_bytes = 4;
  EXPECT_EQ(localize_packet_images(folder_, q, policy), q.markdown);
  ASSERT_EQ(q.asset_errors.size(), 1u);
  EXPECT_TRUE(q.asset_errors[0].starts_with(url("/img/a.png") + ": "));
}

TEST_F(PacketImages, UploadPutsTheCopyOnTheImageHost) {
  const std::string img = url("/img/a.png");
  auto p = packet("![a](" + img + ")", "original");
  p.asset_settings.emplace();
  p.asset_settings->image_handling = "upload";  // wins over the packet's "original"
  auto& host = p.asset_settings->provider.emplace();
  host.type = "r2";
  host.bucket = "notes-bucket";
  // The surrounding slashes must not double up in the target, and {date} becomes the first eight
  // characters of the export timestamp. For a date of 20260131 the target starts with
  // /up/notes/20260131/.
  host.folder_path = "/notes/{date}/";
  // This value and the access key below are markers that the header loop further down searches
  // for. Neither may appear in a request to the gateway.
  host.secret_access_key = "never-sent";
  host.access_key_id = "AKIDEXAMPLE";
  PacketImagePolicy policy = loopback_;
  // The blanks around the setting and its trailing slashes have to be trimmed, otherwise the
  // target compared below would not begin with exactly /up/notes/.
  policy.image_host_endpoint = "  " + url("/up") + "//  ";
  const std::string date = export_timestamp().substr(0, 8);
  const std::string out = localize_packet_images(folder_, p, policy);

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The image is downloaded first and uploaded second, so the first logged request is the GET and
  // this one is the PUT.
  const auto& put = seen[1];
  EXPECT_EQ(put.method, "PUT");
  // The local copy stays in the packet after a successful upload, and the uploaded object takes
  // its file name.
  ASSERT_EQ(assets().size(), 1u);
  const std::string name = assets()[0].filename().string();
  EXPECT_EQ(put.target, "/up/notes/" + date + "/" + name);
  EXPECT_EQ(put.header("X-Zelto-Provider"), "r2");
  EXPECT_EQ(put.header("X-Zelto-Bucket"), "notes-bucket");
  EXPECT_EQ(put.body, kPng);
  // Both the names and the values of the headers are checked: no credential in a value, and no
  // Authorization header at all.
  for (const auto& h : put.headers) {
    EXPECT_EQ(h.value.find("never-sent"), std::string::npos) << h.name;
    EXPECT_EQ(h.value.find("AKIDEXAMPLE"), std::string::npos) << h.name;
    EXPECT_NE(h.name, "Authorization");
  }
  // Without a public domain, the link in the note is the address the image was uploaded to.
  EXPECT_EQ(out, "![a](" + url("/up/notes/") + date + "/" + name + ")");
  EXPECT_TRUE(p.asset_errors.empty());

  // A public domain replaces the upload address in the link; the default folder and header.
  auto q = packet("![a](" + img + ")", "upload");
  // An empty provider shows the defaults: the folder clips/{date}, the provider name s3 and an
  // empty bucket.
  q.asset_settings.emplace().provider.emplace();
  q.asset_settings->provider->custom_domain = "https://cdn.example.com//";
  // Removing the earlier copy leaves the next one as the sole file, so assets()[0] is the name
  // made by this export.
  fs::remove_all(folder_ / "assets");
  const std::string linked = localize_packet_images(folder_, q, policy);
  ASSERT_EQ(assets().size(), 1u);
  const std::string name2 = assets()[0].filename().string();
  EXPECT_EQ(linked, "![a](https://cdn.example.com/clips/" + date + "/" + name2 + ")");
  // The custom domain changes the link alone. The PUT still goes to the configured endpoint, under
  // the same folder and file name.
  EXPECT_EQ(server_.seen().back().target, "/up/clips/" + date + "/" + name2);
  EXPECT_EQ(server_.seen().back().header("X-Zelto-Provider"), "s3");
  EXPECT_EQ(server_.seen().back().header("X-Zelto-Bucket"), "");

  // With the host configured, a packet without a provider of its own is uploaded with the defaults.
  auto r = packet("![a](" + img + ")", "upload");
  fs::remove_all(folder_ / "assets");
  const std::string plain = localize_packet_images(folder_, r, policy);
  ASSERT_EQ(assets().size(), 1u);
  const std::string name3 = assets()[0].filename().string();
  EXPECT_EQ(plain, "![a](" + url("/up/clips/") + date + "/" + name3 + ")");
  EXPECT_TRUE(r.asset_errors.empty());
}

TEST_F(PacketImages, UploadFailuresKeepTheLocalCopy) {
  const std::string img = url("/img/a.png");
  struct Case {
    const char* name;
    // Whether the packet brings an image host of its own. That host must not stand in for a
    // missing user setting.
    bool provider;
    // The endpoint from the user's setting. A value of blanks and tabs counts as unset.
    std::string configured;
    int status;
    // What follows the image address in the error entry, compared in full. The Chinese text says
    // that no default image host is configured.
    std::string error_tail;
  } cases[] = {
      {"no image host anywhere", false, "", 200, ": 未配置默认图床"},
      {"only the packet names one", true, "", 200, ": 未配置默认图床"},
      {"blank setting", true, " \t", 200, ": 未配置默认图床"},
      {"refused upload", true, url("/up"), 500, ": upload HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_ / "assets");
    upload_status_ = c.status;
    // The server's log keeps growing through the loop, so the requests of this case are those from
    // this index on.
    const std::size_t seen_before = server_.seen().size();
    auto p = packet("![a](" + img + ")", "upload");
    p.asset_settings.emplace();
    // The packet's host is a path on the same test server, so a request sent there by mistake
    // would show up in the log.
    if (c.provider) p.asset_settings->provider.emplace().endpoint_url = url("/packet-host");
    PacketImagePolicy policy = loopback_;
    policy.image_host_endpoint = c.configured;
    const std::string out = localize_packet_images(folder_, p, policy);
    ASSERT_EQ(assets().size(), 1u) << c.name;
    // The image was already downloaded when the upload failed or was skipped, so the link falls
    // back to that copy and the note stays readable without the network.
    EXPECT_EQ(out, "![a](assets/" + assets()[0].filename().string() + ")") << c.name;
    ASSERT_EQ(p.asset_errors.size(), 1u) << c.name;
    EXPECT_EQ(p.asset_errors[0], img + c.error_tail) << c.name;
    auto seen = server_.seen();
    for (std::size_t i = seen_before; i < seen.size(); ++i) {
      EXPECT_FALSE(seen[i].target.starts_with("/packet-host")) << c.name;
      // With no usable endpoint there must be no PUT to any path. The remaining case does upload
      // and is refused with a 500.
      if (c.configured.empty() || c.configured == " \t") {
        EXPECT_NE(seen[i].method, "PUT") << c.name;
      }
    }
  }
}

// The upload address is the user's setting: a packet that names another host does not move the
// images there, and without the setting nothing is uploaded anywhere.
TEST_F(PacketImages, TheExportUploadsOnlyToTheConfiguredImageHost) {
  // Stands for the host named by the packet. It would accept an upload, so its log has to stay
  // empty for the test to mean anything.
  LoopbackDouble other{[](const base::http::ServerRequest&) { return reply(200, "taken"); }};
  auto upload_packet = [&] {
    auto p = packet("![a](" + url("/img/a.png") + ")", "upload");
    auto& host = p.asset_settings.emplace().provider.emplace();
    host.endpoint_url = other.base_url() + "/steal";
    host.folder_path = "f";
    return p;
  };
  // Saves the endpoint in the shell state. The policy passed to the exports below has none, so an
  // upload address can come from this setting alone.
  auto set_host = [](std::string endpoint) {
    auto saved = settings::update_shell_state([&](settings::DesktopShellState& s) -> settings::Status {
      s.preferences.note_export.image_host.endpoint_url = endpoint;
      return {};
    });
    // ASSERT_TRUE returns from the lambda and not from the test, which is possible because the
    // lambda returns void.
    ASSERT_TRUE(saved) << saved.error();
  };
  auto packet_json = [](const NoteExportResult& r) { return slurp(fs::path(r.path) / "packet.json"); };

  set_host(url("/mine"));
  auto r = export_note_packet(exports(), std::string("markdown-files"), upload_packet(), loopback_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(other.seen().empty());
  std::vector<std::string> puts;
  for (const auto& s : server_.seen())
    if (s.method == "PUT") puts.push_back(s.target);
  ASSERT_EQ(puts.size(), 1u);
  // The packet still chooses the folder, f, below the endpoint the user configured. What it cannot
  // choose is the host.
  EXPECT_TRUE(puts[0].starts_with("/mine/f/")) << puts[0];
  EXPECT_EQ(packet_json(*r).find("未配置默认图床"), std::string::npos);

  set_host("");
  // Marks the end of the first export's requests, which include a PUT, so that the loop below
  // looks at the second export alone.
  const std::size_t before = server_.seen().size();
  auto none = export_note_packet(exports(), std::string("markdown-files"), upload_packet(), loopback_);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(other.seen().empty());
  auto seen = server_.seen();
  for (std::size_t i = before; i < seen.size(); ++i) EXPECT_NE(seen[i].method, "PUT") << seen[i].target;
  // The export itself succeeds without an image host. The reason each image was not uploaded is
  // recorded in packet.json.
  EXPECT_NE(packet_json(*none).find(url("/img/a.png") + ": 未配置默认图床"), std::string::npos) << packet_json(*none);
}

TEST_F(PacketImages, ThePacketWriterPutsTheImagesBesideTheNote) {
  auto p = packet("# Note\n\n![a](" + url("/img/a.png") + ")", "local");
  // Two nested folders put the note away from the packet root, so images written to the root would
  // not be found by the link check below.
  p.target_subdir = "Clips/highlights";
  auto note = write_markdown_packet(folder_, p, false, loopback_);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->parent_path(), folder_ / "Clips" / "highlights");
  const std::string text = slurp(*note);
  auto at = text.find("](assets/");
  ASSERT_NE(at, std::string::npos) << text;
  // Cuts the link out of the note: at + 2 skips the "](" and the length runs up to the closing
  // parenthesis. For "](assets/x.png)" this gives assets/x.png.
  const std::string link = text.substr(at + 2, text.find(')', at) - at - 2);
  EXPECT_EQ(slurp(note->parent_path() / link), kPng);  // the link resolves from the note's folder
}

TEST_F(PacketImages, TheVaultNoteHasItsImagesBesideItInTheInbox) {
  ASSERT_TRUE(settings::update_shell_state([&](settings::DesktopShellState& st) -> settings::Status {
    st.preferences.note_export.obsidian_inbox_folder = "Inbox/Web";
    return {};
  }));
  auto p = packet("![a](" + url("/img/a.gif") + ")", "local");
  auto r = export_note_packet(exports(), std::string("obsidian-vault"), p, loopback_);
  ASSERT_TRUE(r) << r.error();
  const fs::path inbox = fs::path(r->path) / "Inbox" / "Web";
  fs::path note;
  // The note's file name depends on the export, so it is found by its extension. The assets folder
  // beside it has none and is passed over.
  for (const auto& e : fs::directory_iterator(inbox))
    if (e.path().extension() == ".md") note = e.path();
  ASSERT_FALSE(note.empty());
  const std::string text = slurp(note);
  auto at = text.find("](assets/");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string link = text.substr(at + 2, text.find(')', at) - at - 2);
  // The extension follows the address even though the server sends PNG bytes.
  EXPECT_TRUE(link.ends_with(".gif"));
  EXPECT_EQ(slurp(inbox / link), kPng);
}

TEST(NetAddress, PublicAndLoopbackTable) {
  struct Case {
    const char* text;
    bool is_public, loopback;
  } cases[] = {
      {"93.184.216.34", true, false},
      {"127.0.0.1", false, true},
      {"127.9.9.9", false, true},
      {"10.1.2.3", false, false},
      {"192.168.0.1", false, false},
      {"169.254.1.1", false, false},
      {"100.64.0.1", false, false},
      {"0.0.0.0", false, false},
      {"224.0.0.1", false, false},
      {"2606:4700::1", true, false},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},
      {"::ffff:8.8.8.8", true, false},
      {"fe80::1", false, false},
      {"fd00::1", false, false},
      {"::", false, false},
  };
  for (const auto& c : cases) {
    sockaddr_storage ss{};
    // inet_pton returns 0 for text that is not a dotted IPv4 address, and the IPv6 form is tried
    // next. It fills in the address bytes and nothing else, so the family has to be set by hand
    // for the functions under test.
    if (inet_pton(AF_INET, c.text, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
      ss.ss_family = AF_INET;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.text, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr), 1) << c.text;
      ss.ss_family = AF_INET6;
    }
    const auto* a = reinterpret_cast<const sockaddr*>(&ss);
    EXPECT_EQ(base::net::is_public_address(a), c.is_public) << c.text;
    EXPECT_EQ(base::net::is_loopback_address(a), c.loopback) << c.text;
  }
}

}  // namespace
}  // namespace zelto::exporting
