// A real bridge on 127.0.0.1 at a port chosen by the system, over a private data folder, and
// curl-like requests to it through base's HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/http_client.h"
#include "base/json.h"
#include "bridge/server.h"

namespace zelto::bridge::testing {

struct Answer {
  long status = 0;
  base::http::Headers headers;
  std::string body;
  base::json::Value json() const;
  std::optional<std::string> header(std::string_view name) const;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the server (SetUp does with the default options).
  void restart(BridgeServerOptions options = {});
  std::string url(std::string_view target) const;
  Answer call(std::string_view method, std::string_view target, std::string body = {},
              base::http::Headers headers = {}) const;
  // The same with the authorised test extension's two headers.
  Answer authed(std::string_view method, std::string_view target, std::string body = {}) const;
  // A raw HTTP/1.1 exchange, for what curl will not send as given (HEAD, odd Host values).
  std::string raw(const std::string& request) const;

  std::filesystem::path data_dir() const { return root_ / "Zeltoria"; }
  std::string db_path() const { return (data_dir() / "local" / "knowledge.sqlite").string(); }

  std::filesystem::path root_;
  std::unique_ptr<BridgeServer> server_;
  std::string extension_id_ = "ext-test";
  std::string token_;
};

}  // namespace zelto::bridge::testing
