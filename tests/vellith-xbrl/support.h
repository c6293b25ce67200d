// Small builders shared by the XBRL tests: parsed documents that keep their text, instances with
// the usual namespace declarations, and a scratch folder per test.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vellith/backend/xbrl/xbrl.h"

namespace xtest {

inline constexpr const char* kNs =
    " xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" xmlns:link=\"http://www.xbrl.org/2003/linkbase\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:iso4217=\"http://www.xbrl.org/2003/iso4217\"";

// A parsed text that owns the text its tree was read from.
struct Parsed {
  std::string text;
  vellith::detail::XmlDocument doc;
  vellith::xbrl::XmlSource source() const { return {doc, text}; }
};

inline Parsed parse(std::string text) {
  auto d = vellith::detail::parse_xml_document_checked(text, true);
  if (!d) throw std::runtime_error("fixture does not parse: " + d.error());
  return Parsed{std::move(text), std::move(*d)};
}

// An instance root with the usual namespaces and `body` as its children.
inline std::string instance(const std::string& body, const std::string& extra_ns = "") {
  return std::string("<xbrli:xbrl") + kNs + extra_ns + ">" + body + "</xbrli:xbrl>";
}

inline std::filesystem::path scratch(const std::string& name) {
  const char* t = std::getenv("ZELTO_TEST_TMP");
  auto d = std::filesystem::path(t ? t : "/tmp") / ("xbrl-" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

inline void write(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

}  // namespace xtest
