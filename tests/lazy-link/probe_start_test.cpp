// vellith_probe and the window program are linked with their libraries bound on first use: a
// run that needs none of them maps none, and a reader that needs one still works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string probe_path() { return std::string(ZELTO_BINARY_DIR) + "/tools/vellith_probe/vellith_probe"; }

// The loader's own trace of the files it opens (LD_DEBUG=files), with the probe's output.
std::string loader_trace(const std::string& args) {
  std::string command = "LD_DEBUG=files '" + probe_path() + "' " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

constexpr const char* kFormatLibraries[] = {"librsvg-2.so",    "libcairo.so",   "libgmime-3.0.so", "libqpdf.so",
                                            "libdjvulibre.so", "libtiff.so",    "libopenjp2.so",   "libtbb.so",
                                            "libcrypto.so",    "libglib-2.0.so"};

class ProbeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(probe_path().c_str(), X_OK) != 0) GTEST_SKIP() << "vellith_probe is not built at " << probe_path();
    dir_ = std::filesystem::path(std::getenv("ZELTO_TEST_TMP") ? std::getenv("ZELTO_TEST_TMP") : "/tmp") /
           ("lazy-probe-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  std::filesystem::path dir_;
};

TEST_F(ProbeStart, AMarkdownRunMapsNoFormatLibrary) {
  auto in = write("note.md", "# Title\n\nSome *text*.\n");
  std::string trace = loader_trace("convert '" + in.string() + "' --format md");
  ASSERT_NE(trace.find("\"status\":\"success\""), std::string::npos) << trace;
  for (const char* lib : kFormatLibraries) EXPECT_EQ(trace.find(lib), std::string::npos) << lib;
}

TEST_F(ProbeStart, TheMimeReaderLoadsItsLibraryWhenItRuns) {
  auto in = write("page.mht",
                  "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
                  "Content-Type: text/html; charset=utf-8\r\nContent-Location: http://example.org/\r\n\r\n"
                  "<p>archived words</p>\r\n--b--\r\n");
  auto json = dir_ / "page.json";
  std::string trace = loader_trace("convert '" + in.string() + "' --format mhtml --json '" + json.string() + "'");
  ASSERT_NE(trace.find("\"status\":\"success\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("libgmime-3.0.so"), std::string::npos);
  EXPECT_EQ(trace.find("librsvg-2.so"), std::string::npos);
  std::ifstream f(json);
  std::string doc((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(doc.find("archived words"), std::string::npos);
}

// The probe carries its own C++ runtime, ICU, fmt and the small C libraries, so a run starts with
// the C library alone (the math library too loads on a reader's first call); a C++ library it
// opens later brings its own runtime, and an exception thrown in there is still caught on our
// side of the call.
TEST_F(ProbeStart, ItStartsWithoutSharedCxxLibraries) {
#if !ZELTO_PROBE_STATIC_RUNTIME
  GTEST_SKIP() << "this tree links the probe's runtime as shared libraries";
#endif
  std::string trace = loader_trace("--help");
  ASSERT_NE(trace.find("vellith_probe convert"), std::string::npos) << trace;  // its usage lines
  for (const char* lib : {"libstdc++.so", "libicuuc.so", "libicudata.so", "libicui18n.so", "libfmt.so", "libz.so",
                          "libexpat.so", "libpcre2-8.so", "libgumbo.so", "libsnappy.so", "libmd4c.so", "libm.so"})
    EXPECT_EQ(trace.find(lib), std::string::npos) << lib;
}

// The two runtimes stay apart only while the probe exports none of its C++ symbols: a library
// opened later would otherwise bind some of its calls to the probe's copy and some to its own.
TEST_F(ProbeStart, ItExportsNoneOfItsCxxRuntime) {
#if !ZELTO_PROBE_STATIC_RUNTIME
  GTEST_SKIP() << "this tree links the probe's runtime as shared libraries";
#endif
  std::string table;
  if (FILE* p = popen(("readelf --dyn-syms --wide '" + probe_path() + "' 2>&1").c_str(), "r")) {
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) table.append(buf.data(), n);
    pclose(p);
  }
  ASSERT_NE(table.find("Symbol table '.dynsym'"), std::string::npos) << table;
  std::istringstream lines(table);
  std::vector<std::string> defined;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name) || num.back() != ':') continue;
    if (ndx == "UND") continue;
    if (name.starts_with("_Z") || name.starts_with("__cxa_") || name.starts_with("__gxx_")) defined.push_back(name);
  }
  EXPECT_TRUE(defined.empty()) << defined.size() << " C++ symbols exported, the first " << defined.front();
}

TEST_F(ProbeStart, AnErrorThrownInsideALaterCxxLibraryIsReported) {
#if !ZELTO_PROBE_STATIC_RUNTIME
  GTEST_SKIP() << "this tree links the probe's runtime as shared libraries";
#endif
  auto in = write("damaged.pdf", "%PDF-1.4\nnot really a document\n%%EOF\n");
  std::string trace = loader_trace("convert '" + in.string() + "' --opt text_layer_only=on --json '" +
                                   (dir_ / "damaged.json").string() + "'");
  EXPECT_NE(trace.find("libqpdf.so"), std::string::npos);
  EXPECT_NE(trace.find("libstdc++.so"), std::string::npos);  // qpdf's own
  EXPECT_NE(trace.find("pdf: not a readable PDF: the file is damaged or not a PDF"), std::string::npos) << trace;
}

// The window program is also the conversion worker, started once per job: a worker's run maps
// none of the window's libraries.
TEST(WorkerStart, AWorkerRunMapsNoWindowLibrary) {
  const std::string desktop = std::string(ZELTO_BINARY_DIR) + "/src/app/zelto_desktop";
  if (access(desktop.c_str(), X_OK) != 0) GTEST_SKIP() << "zelto_desktop is not built at " << desktop;
  std::string trace;
  if (FILE* p = popen(("LD_DEBUG=files '" + desktop + "' --paper-engine-worker 2>&1").c_str(), "r")) {
    std::array<char, 4096> buf{};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) trace.append(buf.data(), n);
    pclose(p);
  }
  ASSERT_NE(trace.find("--paper-engine-worker parse"), std::string::npos) << trace;  // its usage line
  for (const char* lib : {"libwebkit2gtk-4.1.so", "libgtk-3.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so",
                          "librsvg-2.so", "libqpdf.so"})
    EXPECT_EQ(trace.find(lib), std::string::npos) << lib;
}

}  // namespace
