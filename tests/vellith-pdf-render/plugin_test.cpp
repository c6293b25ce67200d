// The renderer plug-in interface, against small plug-in libraries built with the tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "vellith-pdf/render/plugin.h"

using namespace vellith::pdf::render;

TEST(RenderPlugin, LoadsChecksAndRenders) {
  auto p = load_render_plugin_at(FAKE_PLUGIN_PATH);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ((*p)->version, "test-1.0");
  std::string err;
  EXPECT_EQ(plugin_open_with(*p, "garbage", std::nullopt, &err), nullptr);
  EXPECT_EQ(err, "not a PDF");
  auto doc = plugin_open_with(*p, "%PDF-1.7 ...", std::string("pw"));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(plugin_page_count(*doc), 3);
  auto img = plugin_render_page(*doc, 0, 2.0, 1.0);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->width, 20u);
  EXPECT_EQ(img->height, 10u);
  ASSERT_EQ(img->rgb.size(), 20u * 10 * 3);
  EXPECT_EQ((std::vector<uint8_t>(img->rgb.begin(), img->rgb.begin() + 6)),
            (std::vector<uint8_t>{10, 20, 30, 10, 20, 30}));
  auto bad = plugin_render_page(*doc, 7, 1.0, 1.0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "no such page");
  // A password with a NUL byte never reaches the plug-in.
  EXPECT_EQ(plugin_open_with(*p, "%PDF-1.7", std::string("a\0b", 3)), nullptr);
  // A message that repeats the password is logged without it.
  EXPECT_EQ(plugin_open_with(*p, "%PDF-echo", std::string("hunter2"), &err), nullptr);
  EXPECT_EQ(err, "wrong password: ***");
  // A canvas the plug-in claims past the per-side cap is refused before a pixel is read.
  auto huge = plugin_render_page(*doc, 2, 1000.0, 1.0);
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("60000x60000 px exceeds the 15000px per-side cap"), std::string::npos) << huge.error();
}

// The plug-in is only ever loaded from a path given on purpose: a copy in the working folder is
// never picked up, and a relative VELLITH_PARSE_RENDER_LIB is made absolute before loading.
TEST(RenderPlugin, PathNeverFromTheWorkingFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("plugin-cwd-" + std::to_string(getpid()));
  fs::create_directories(dir / ".vellith-parse/lib");
  fs::copy_file(FAKE_PLUGIN_PATH, dir / ".vellith-parse/lib" / kPluginFileName, fs::copy_options::overwrite_existing);
  fs::path before = fs::current_path();
  fs::current_path(dir);
  unsetenv("VELLITH_PARSE_RENDER_LIB");
  unsetenv("VELLITH_MODELS_DIR");
  auto none = render_plugin_path();
  EXPECT_FALSE(none.has_value()) << *none;
  setenv("VELLITH_PARSE_RENDER_LIB", ".vellith-parse/lib", 1);
  auto rel = render_plugin_path();
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(*rel, (dir / ".vellith-parse/lib").string());
  unsetenv("VELLITH_PARSE_RENDER_LIB");
  setenv("VELLITH_MODELS_DIR", dir.string().c_str(), 1);
  auto models = render_plugin_path();
  ASSERT_TRUE(models.has_value());
  EXPECT_EQ(*models, (dir / ".vellith-parse/lib").string());
  auto loaded = load_render_plugin();
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  unsetenv("VELLITH_MODELS_DIR");
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(RenderPlugin, RefusedLibraries) {
  auto abi = load_render_plugin_at(FAKE_PLUGIN_ABI3_PATH);
  ASSERT_FALSE(abi.has_value());
  EXPECT_NE(abi.error().find("shim ABI 3, this build expects 2"), std::string::npos) << abi.error();
  auto missing = load_render_plugin_at("/nonexistent/vparse_render.so");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("cannot load /nonexistent/vparse_render.so: ", 0), 0u);
}

TEST(RenderPlugin, ChoiceFromTheEnvironment) {
  struct Case {
    const char* value;
    RendererChoice choice;
  };
  for (auto c : {Case{nullptr, RendererChoice::Auto}, Case{"auto", RendererChoice::Auto},
                 Case{" VParse ", RendererChoice::VellithParse}, Case{"vellith_parse", RendererChoice::VellithParse},
                 Case{"inhouse", RendererChoice::Inhouse}, Case{"pdfium", RendererChoice::Auto},
                 Case{"bogus", RendererChoice::Auto}}) {
    if (c.value)
      setenv("VELLITH_RENDERER", c.value, 1);
    else
      unsetenv("VELLITH_RENDERER");
    EXPECT_EQ(renderer_choice(), c.choice) << (c.value ? c.value : "(unset)");
  }
  unsetenv("VELLITH_RENDERER");
}
