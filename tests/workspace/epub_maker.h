// Writes small EPUB-like ZIP archives with libzip for the tests: entries in the given order,
// stored or deflated, optionally one encrypted entry.
#pragma once

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zelto::workspace::testing {

struct Entry {
  std::string name, data;
  bool encrypted = false;
};

inline bool make_zip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) return false;
    if (e.encrypted && zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "pw") != 0)
      return false;
  }
  return zip_close(z) == 0;
}

inline std::string xhtml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
         "<title>ignored</title><style>p{}</style></head><body>" +
         body + "</body></html>";
}

}  // namespace zelto::workspace::testing
