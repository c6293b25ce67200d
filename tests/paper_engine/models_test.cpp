/*
 * Drives the model pack code through download, resume, digest check and cancel, against a small
 * local server. The fixture writes a manifest whose base URL is that server, names it in
 * ZELTO_MODEL_PACK_MANIFEST and reloads, so a test that wants other digests goes through
 * write_manifest again. The variable and the loaded manifest are shared by the whole process, so
 * teardown puts both back before tests outside the fixture read the built-in rows.
 */
#include <gtest/gtest.h>

#include "paper_engine/models.h"
#include "paper_engine/paper.h"
#include "test_server.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace zelto::paper_engine;

namespace {

// A pack of two small files served from 127.0.0.1, honouring Range; the first answer for the
// second file is cut short to stand for an interrupted download.
struct PackFixture : ::testing::Test {
  fs::path dir;
  std::string a = std::string(5000, 'a');
  // 70003 bytes; with the 5000 of the other file the pack totals 75003, the figure the progress
  // checks expect.
  std::string b = std::string(70000, 'b') + "end";
  // Counts answers for the second file. A test that sets it to 1 beforehand gets no shortened
  // answer.
  std::atomic<int> b_requests{0};
  std::unique_ptr<paper_test::TestServer> server;
  fs::path root;

  void SetUp() override {
    dir = paper_test::scratch("models");
    root = dir / "root";
    // The handler reads a, b and b_requests through this, so the server must stop before the
    // fixture goes away. Requests carry only the last part of the path: tableformer/bbox.onnx.data
    // is asked for as bbox.onnx.data.
    server = std::make_unique<paper_test::TestServer>([this](const paper_test::TestRequest& r) {
      std::string body;
      if (r.target.ends_with("/models-v1-4bf6ab59c6bf/layout.onnx"))
        body = a;
      else if (r.target.ends_with("/models-v1-4bf6ab59c6bf/bbox.onnx.data"))
        body = b;
      else
        return paper_test::TestResponse{404, "missing"};
      paper_test::TestResponse res{200, body};
      auto range = r.headers.find("range");
      if (range != r.headers.end()) {
        // Skips the six characters of "bytes="; stoul then stops at the dash, so "bytes=30000-"
        // gives 30000.
        size_t from = std::stoul(range->second.substr(6));
        // The last position is inclusive, hence size - 1: resuming at 30000 answers "bytes
        // 30000-70002/70003".
        res = {206,
               body.substr(from),
               {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                      std::to_string(body.size())}}};
      }
      // The post-increment makes this true for the first answer only, so the retry gets everything
      // it asks for.
      if (body == b && b_requests++ == 0) res.send_only = 30000;
      return res;
    });
    // Has to follow the server's start, because the manifest holds the URL the server hands out.
    write_manifest(sha256_hex(b));
  }
  void write_manifest(const std::string& b_digest) {
    paper_test::spit(dir / "manifest.json",
                     "{\"baseUrl\":\"" + server->url("/releases") + "\",\"files\":[" +
                         "{\"path\":\"layout.onnx\",\"size\":5000,\"sha256\":\"" + sha256_hex(a) + "\"}," +
                         "{\"path\":\"tableformer/bbox.onnx.data\",\"size\":70003,\"sha256\":\"" + b_digest + "\"}]}");
    ::setenv("ZELTO_MODEL_PACK_MANIFEST", (dir / "manifest.json").c_str(), 1);
    // Setting the variable is not enough: the manifest is reloaded after each change to it.
    reload_model_manifest();
    reset_model_pack_verified_for_tests();
  }
  void TearDown() override {
    server.reset();
    ::unsetenv("ZELTO_MODEL_PACK_MANIFEST");
    reload_model_manifest();
    reset_model_pack_verified_for_tests();
    fs::remove_all(dir);
  }
};

TEST_F(PackFixture, DownloadsResumesAfterAnInterruptionAndVerifies) {
  std::atomic<bool> cancel{false};
  auto missing = missing_model_files(root);
  EXPECT_EQ(missing.missing, (std::vector<std::string>{"layout.onnx", "tableformer/bbox.onnx.data"}));
  // Verifying an incomplete pack fails with the number of absent files and fetches nothing.
  EXPECT_EQ(verify_model_pack(root, cancel).error(), "解析模型还没有下载完整（缺 2 个文件）");
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  auto first = ensure_model_pack(
      root, [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); }, cancel);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "下载不完整（30000 / 70003 字节），请重试");
  // The last extension, .data, gives way to .part; the tableformer folder is kept.
  fs::path part = model_pack_dir(root) / "tableformer" / "bbox.onnx.part";
  EXPECT_EQ(fs::file_size(part), 30000u);  // the bytes received so far are kept
  EXPECT_TRUE(fs::is_regular_file(model_pack_dir(root) / "layout.onnx"));
  // The first report comes before any byte arrives and already carries the full total, 5000 +
  // 70003.
  EXPECT_EQ(progress.front(), (std::pair<uint64_t, uint64_t>{0, 75003}));

  auto second = ensure_model_pack(
      root, [](uint64_t, uint64_t) {}, cancel);
  ASSERT_TRUE(second) << second.error();
  auto requests = server->requests();
  // The second run continues from the length of the .part file, so only the remaining 40003 bytes
  // are sent.
  EXPECT_EQ(requests.back().headers.at("range"), "bytes=30000-");
  EXPECT_EQ(requests.back().headers.at("user-agent"), "Zeltoria-desktop/1.0.3");
  EXPECT_EQ(paper_test::slurp(model_pack_dir(root) / "tableformer" / "bbox.onnx.data"), b);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(missing_model_files(root).missing.empty());
  reset_model_pack_verified_for_tests();
  EXPECT_TRUE(verify_model_pack(root, cancel));

  // A complete pack downloads nothing and reports the total once.
  size_t before = server->requests().size();
  std::vector<std::pair<uint64_t, uint64_t>> again;
  ASSERT_TRUE(ensure_model_pack(
      root, [&](uint64_t d, uint64_t t) { again.emplace_back(d, t); }, cancel));
  EXPECT_EQ(server->requests().size(), before);
  EXPECT_EQ(again, (std::vector<std::pair<uint64_t, uint64_t>>{{75003, 75003}}));
}

TEST_F(PackFixture, WrongDigestsAreRejectedAndDeleted) {
  // A digest that does not match b. The row for layout.onnx keeps its right one, so that file
  // passes and the failure falls on the second.
  write_manifest(std::string(64, '0'));
  std::atomic<bool> cancel{false};
  b_requests = 1;  // no interruption this time
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  auto r = ensure_model_pack(
      root, [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); }, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tableformer/bbox.onnx.data 下载后校验不通过，请重试");
  EXPECT_FALSE(fs::exists(model_pack_dir(root) / "tableformer" / "bbox.onnx.part"));
  // The final report counts layout.onnx alone: the 70003 rejected bytes are taken off again.
  EXPECT_EQ(progress.back(), (std::pair<uint64_t, uint64_t>{5000, 75003}));

  // A final file of the right length with a changed byte fails verification and is deleted.
  paper_test::spit(model_pack_dir(root) / "tableformer" / "bbox.onnx.data", std::string(70003, 'x'));
  // Length alone would let this file pass, so the failure shows that the content is hashed.
  // Deleting it makes it count as missing, and the next download will fetch it.
  auto v = verify_model_pack(root, cancel);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "模型文件 tableformer/bbox.onnx.data 校验不通过，已删除，请重新下载");
  EXPECT_EQ(missing_model_files(root).missing, (std::vector<std::string>{"tableformer/bbox.onnx.data"}));
}

TEST_F(PackFixture, NotFoundAndCancel) {
  std::atomic<bool> cancel{false};
  // The body of the 404 answer must not end up in the target, or a later run would take it for the
  // start of the file.
  auto r = download_to_file(server->url("/releases/none"), dir / "x.part", 10, cancel, [](uint64_t) {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("404"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "x.part"));
  cancel = true;
  EXPECT_EQ(ensure_model_pack(
                root, [](uint64_t, uint64_t) {}, cancel)
                .error(),
            "已取消");
}

TEST(ModelPack, DefaultManifestRows) {
  // Needs the variable unset and the manifest reloaded, which the fixture's teardown has done if
  // its tests ran earlier.
  const auto& m = model_manifest();
  uint64_t total = 0;
  for (const auto& row : m.rows) total += row.size;
  EXPECT_EQ(m.rows.size(), 9u);
  EXPECT_EQ(total, kModelPackTotal);
  // A row keeps two names: the local path has the subfolder, the remote name does not.
  EXPECT_EQ(m.rows[6].local_path, "tableformer/bbox.onnx.data");
  EXPECT_EQ(m.rows[6].remote_name, "bbox.onnx.data");
}

}  // namespace

namespace {

TEST(ModelPack, RowsWithoutDigestsAreRefusedBeforeAnyDownload) {
  auto dir = paper_test::scratch("models-nodigest");
  std::atomic<bool> cancel{false};
  ::unsetenv("ZELTO_MODEL_PACK_MANIFEST");
  // Goes back to the built-in rows, where the first file named in the error has no digest.
  reload_model_manifest();
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  auto r = ensure_model_pack(
      dir, [&](uint64_t d, uint64_t t) { progress.emplace_back(d, t); }, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "模型清单里没有 layout_vantle_int8.onnx 的校验值，请用 ZELTO_MODEL_PACK_MANIFEST 指定带校验值的模型清单");
  // Only the opening report was made; the refusal came before any download progress.
  EXPECT_EQ(progress.size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
