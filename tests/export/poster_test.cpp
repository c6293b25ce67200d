// Poster packets: the five files of a packet, escaping, themes, links, and the listing.
#include <gtest/gtest.h>

#include "base/json.h"
#include "export/poster.h"
#include "export_test_support.h"

namespace zelto::exporting {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;

// Fills a payload whose title holds all five characters that XML escapes, with more of them in the
// other texts and the share address. The cloud address and the export time are left unset, and
// tests rely on that.
DesktopPosterExportPayload poster(std::string title = "A <b>&\"'</b> title") {
  DesktopPosterExportPayload p;
  p.title = std::move(title);
  p.quote = "Knowledge & <power>";
  p.source_line = "Bacon's \"Meditations\"";
  p.curator_label = "me & you";
  p.theme_id = "violet-wave";
  p.share_url = "https://share.example/p?a=1&b=2";
  p.desktop_url = "zeltoria://poster/1";
  p.qr_svg = "<svg>qr</svg>";
  return p;
}

// Splits at newlines and also keeps what follows the last one. A text ending in a newline
// therefore yields a final empty string: "a\n" gives "a" and "". The line counts below depend on
// this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  out.push_back(text.substr(at));
  return out;
}

class Posters : public test::ExportTest {};

TEST_F(Posters, ExportWritesTheFiveFiles) {
  auto r = desktop_export_poster_packet(exports().string(), poster());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->message, "海报导出包已完成。");
  const fs::path folder(r->path);
  EXPECT_EQ(folder.parent_path(), exports());
  const std::string name = folder.filename().string();
  // The placeholder date and time are as long as real ones, so the lengths can be compared without
  // knowing the clock. In the title, runs of other characters become one dash and letters become
  // lower case: A <b>&"'</b> title turns into a-b-b-title.
  ASSERT_EQ(name.size(), std::string("poster-YYYYMMDD-HHMMSS-a-b-b-title").size()) << name;
  EXPECT_TRUE(name.starts_with("poster-"));
  EXPECT_TRUE(name.ends_with("-a-b-b-title"));

  const std::string svg = slurp(folder / "poster.svg");
  auto svg_lines = lines_of(svg);
  // The count is asserted before the lines are indexed, because a shorter file would make the
  // accesses below run past the end.
  ASSERT_EQ(svg_lines.size(), 22u);
  EXPECT_EQ(
      svg_lines[0],
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="1080" height="1440" viewBox="0 0 1080 1440" fill="none">)");
  EXPECT_EQ(svg_lines[1], R"(  <rect width="1080" height="1440" rx="48" fill="#090711"/>)");
  EXPECT_EQ(svg_lines[3], R"(  <circle cx="920" cy="1180" r="260" fill="#60a5fa" fill-opacity="0.16"/>)");
  EXPECT_EQ(svg_lines[11],
            R"(  <text x="96" y="184" fill="white" fill-opacity="0.92" font-family="Georgia, serif" font-size="48" )"
            R"(font-weight="700">A &lt;b&gt;&amp;&quot;&apos;&lt;/b&gt; title</text>)");
  // The template adds the typographic quotation marks, and the quote itself is escaped between
  // them.
  EXPECT_EQ(svg_lines[15], "      \u201cKnowledge &amp; &lt;power&gt;\u201d");
  EXPECT_EQ(svg_lines[18],
            R"(  <text x="96" y="1180" fill="#60a5fa" font-family="Menlo, Monaco, monospace" font-size="28">来源：)"
            R"(Bacon&apos;s &quot;Meditations&quot;</text>)");
  EXPECT_EQ(svg_lines[21], "</svg>");

  const std::string html = slurp(folder / "index.html");
  auto html_lines = lines_of(html);
  ASSERT_EQ(html_lines.size(), 46u);
  EXPECT_EQ(html_lines[5], "    <title>A &lt;b&gt;&amp;&quot;&apos;&lt;/b&gt; title</title>");
  // The ampersand in the share address is escaped both in the attribute and in the visible text.
  EXPECT_EQ(
      html_lines[31],
      R"(            <p><a href="https://share.example/p?a=1&amp;b=2">https://share.example/p?a=1&amp;b=2</a></p>)");
  EXPECT_EQ(html_lines[32], "            <p class=\"muted\">桌面回跳：zeltoria://poster/1</p>");
  EXPECT_EQ(html_lines[45], "</html>");

  // Plain text is not markup, so here the same characters appear unescaped.
  EXPECT_EQ(slurp(folder / "poster.txt"),
            "「Knowledge & <power>」\n\nBacon's \"Meditations\"\n策展人：me & you\nfrom Zeltoria Desktop");
  // The QR image is already SVG and is written as it was given. Escaping it would turn the picture
  // into text.
  EXPECT_EQ(slurp(folder / "poster-qr.svg"), "<svg>qr</svg>");
  auto stored = poster_payload_from_json(slurp(folder / "poster.json"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->title, "A <b>&\"'</b> title");
  EXPECT_EQ(stored->cloud_share_url, std::nullopt);
  // poster() sets no export time, so the value in the stored record was filled in by the export.
  EXPECT_TRUE(stored->exported_at.ends_with("Z"));
  EXPECT_NE(slurp(folder / "poster.json").find("\n  \"cloudShareUrl\": null,\n"), std::string::npos);

  // The export time is recorded; the one-off export path is not made the default.
  auto state = settings::load_shell_state();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->storage.last_exported_at);
  EXPECT_NE(state->storage.export_path, exports().string());
}

TEST_F(Posters, ThemesAndLinks) {
  EXPECT_EQ(poster_theme("amber-note").accent, "#fbbf24");
  EXPECT_EQ(poster_theme("violet-wave").background, "#090711");
  // Theme ids are matched with case, so "Violet-Wave" gets the default colours just as an empty or
  // unknown id does.
  for (const char* other : {"Violet-Wave", "", "classic"}) {
    auto t = poster_theme(other);
    EXPECT_EQ(t.background, "#06110d");
    EXPECT_EQ(t.accent, "#10b981");
    EXPECT_EQ(t.glow, "#38bdf8");
  }
  auto p = poster();
  p.cloud_share_url = "https://cloud.example/x";
  // When a cloud address is present it becomes the visible text, while the link still leads to the
  // share address.
  EXPECT_NE(poster_html(p).find(R"(<a href="https://share.example/p?a=1&amp;b=2">https://cloud.example/x</a>)"),
            std::string::npos);
  // Only web addresses are links: anything else points nowhere.
  for (const char* bad : {"javascript:alert(1)", " JavaScript:alert(1)", "file:///etc/passwd", "data:text/html,x"}) {
    // The list includes a leading blank with mixed case, so a plain comparison of the start with
    // "javascript:" would not be enough to catch them all.
    p.share_url = bad;
    EXPECT_NE(poster_html(p).find("<a href=\"#\">"), std::string::npos) << bad;
  }
  // The scheme is recognised whatever its case, and the address is written as given, not lowered.
  p.share_url = "HTTPS://Share.Example/";
  EXPECT_NE(poster_html(p).find("<a href=\"HTTPS://Share.Example/\">"), std::string::npos);
  // Text that already looks escaped is escaped again, so &amp; becomes &amp;amp; and a reader sees
  // exactly what was typed.
  EXPECT_EQ(escape_xml("&amp;<>\"'"), "&amp;amp;&lt;&gt;&quot;&apos;");
}

TEST_F(Posters, ListingNewestFirstWithLimit) {
  // A folder that does not exist is an empty list, not an error. A path that is a plain file does
  // fail, as the last check shows.
  EXPECT_TRUE(desktop_list_poster_exports((root_ / "nowhere").string(), std::nullopt)->empty());
  for (int i = 0; i < 12; ++i) {
    auto p = poster("Poster " + std::to_string(i));
    // Gives the posters the dates 1 to 12 January. The zero is added while i is below 9: i = 8
    // gives 09 and i = 9 gives 10, which keeps text order and date order the same.
    p.exported_at = "2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T00:00:00Z";
    const fs::path dir = exports() / ("poster-" + std::to_string(i));
    spit(dir / "poster.json", poster_payload_to_json(p));
    spit(dir / "poster.svg", "x");
  }
  // Not listed: a folder without the prefix, one whose record lacks qrSvg, a plain file.
  auto p = poster("Other");
  // This date is later than all the others, so if one of these entries were listed by mistake it
  // would come first.
  p.exported_at = "2099-01-01T00:00:00Z";
  spit(exports() / "notes" / "poster.json", poster_payload_to_json(p));
  std::string no_qr = poster_payload_to_json(p);
  // Renames the member by replacing its seven characters, quotes included, so the record stays
  // valid JSON but lacks a required member.
  no_qr.replace(no_qr.find("\"qrSvg\""), 7, "\"qrSvgX\"");
  spit(exports() / "poster-broken" / "poster.json", no_qr);
  spit(exports() / "poster-file", "x");

  auto list = desktop_list_poster_exports(exports().string(), std::nullopt);
  ASSERT_TRUE(list) << list.error();
  // Without a limit the list stops at eight, so the newest, 11, down to 4 are returned.
  ASSERT_EQ(list->size(), 8u);
  EXPECT_EQ((*list)[0].title, "Poster 11");
  EXPECT_EQ((*list)[7].title, "Poster 4");
  EXPECT_EQ((*list)[0].id, "poster-export-poster-11");
  // Lists the files found in the folder, here the two that were written and not the full set of
  // five.
  EXPECT_EQ((*list)[0].bundle_files, (std::vector<std::string>{"poster.json", "poster.svg"}));
  EXPECT_EQ((*list)[0].path, (exports() / "poster-11").string());
  EXPECT_TRUE(desktop_list_poster_exports(exports().string(), 0)->empty());
  // A limit above the number of posters returns all twelve, which also shows that the three other
  // entries are not counted.
  EXPECT_EQ(desktop_list_poster_exports(exports().string(), 100)->size(), 12u);
  EXPECT_FALSE(desktop_list_poster_exports((exports() / "poster-file").string(), std::nullopt));
}

TEST(PosterRecord, ObjectAndArrayForms) {
  // The array form gives the ten members by position. The cloud address is the eighth and may be
  // null.
  auto arr = poster_payload_from_json(
      R"(["t","q","s","c","amber-note","https://s/","z://d",null,"<svg/>","2026-01-01T00:00:00Z"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->theme_id, "amber-note");
  EXPECT_EQ(arr->cloud_share_url, std::nullopt);
  // In the object form the cloud address may be missing, unknown members are skipped with all they
  // contain, and an empty qrSvg is accepted because it is present.
  auto obj = poster_payload_from_json(
      R"({"title":"t","quote":"q","sourceLine":"s","curatorLabel":"c","themeId":"x","shareUrl":"u","desktopUrl":"d",)"
      R"("qrSvg":"","exportedAt":"e","extra":{"deep":[1,2]}})");
  ASSERT_TRUE(obj) << obj.error();
  EXPECT_EQ(obj->qr_svg, "");
  struct Case {
    const char* text;
    // The message has to start with this text and may go on after it.
    const char* starts;
  } bad[] = {
      {R"({"title":"t","title":"u"})", "duplicate field `title`"},
      {R"({"title":"t","quote":"q","sourceLine":"s","curatorLabel":"c","themeId":"x","shareUrl":"u","desktopUrl":"d","qrSvg":""})",
       "missing field `exportedAt`"},
      {R"(["t","q"])", "invalid length 2"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : bad) {
    auto r = poster_payload_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
  }
}

TEST_F(Posters, ExportedPacketListsItsFilesAndCutsThePreviewByCharacters) {
  // Nothing in this title can be used in a name. The folder falls back to "poster", while the id
  // in the listing ends after its prefix.
  auto p = poster("!!!");
  std::string quote;
  // Each of these characters takes three bytes in UTF-8, so the quote is 200 characters but 600
  // bytes long.
  for (int i = 0; i < 200; ++i) quote += "字";
  p.quote = quote;
  auto r = desktop_export_poster_packet(exports().string(), p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::path(r->path).filename().string().ends_with("-poster"));
  auto list = desktop_list_poster_exports(exports().string(), std::nullopt);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "poster-export-");
  // The preview holds 96 characters, which is 288 bytes here. A cut at 96 bytes would have kept 32
  // of them.
  EXPECT_EQ((*list)[0].quote_preview, quote.substr(0, 96 * 3));
  // The names come in byte order, where the dash sorts before the dot, so poster-qr.svg stands
  // ahead of poster.json.
  EXPECT_EQ((*list)[0].bundle_files,
            (std::vector<std::string>{"index.html", "poster-qr.svg", "poster.json", "poster.svg", "poster.txt"}));
  EXPECT_TRUE(poster_summaries_to_json(*list).ends_with(R"("cloudShareUrl":null}])"));
}

}  // namespace
}  // namespace zelto::exporting
