#include "vellith/zip_archive.h"

#include <zip.h>

#include <algorithm>

namespace vellith {

struct ZipArchive::Impl {
  zip_t* za = nullptr;
  ~Impl() {
    if (za) zip_discard(za);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::optional<ZipArchive> ZipArchive::open(std::string_view bytes) {
  if (bytes.size() < 22) return std::nullopt;  // smaller than an end-of-directory record
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return std::nullopt;
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (!za) {
    zip_source_free(src);
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  return ZipArchive(std::move(impl));
}

bool ZipArchive::has(std::string_view name) const {
  std::string n(name);
  return zip_name_locate(impl_->za, n.c_str(), ZIP_FL_ENC_RAW) >= 0;
}

std::optional<std::string> ZipArchive::read(std::string_view name, uint64_t cap) const {
  std::string n(name);
  zip_int64_t idx = zip_name_locate(impl_->za, n.c_str(), ZIP_FL_ENC_RAW);
  if (idx < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, static_cast<zip_uint64_t>(idx), 0, &st) != 0) return std::nullopt;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) return std::nullopt;
  zip_file_t* f = zip_fopen_index(impl_->za, static_cast<zip_uint64_t>(idx), 0);
  if (!f) return std::nullopt;
  std::string out;
  // The declared size is only a hint: reserve little, read in chunks, stop past the cap.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(st.valid & ZIP_STAT_SIZE ? st.size : 0, 1u << 20)));
  char buf[65536];
  bool ok = true;
  for (;;) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (out.size() + static_cast<uint64_t>(got) > cap) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(got));
  }
  zip_fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

std::vector<std::string> ZipArchive::names() const {
  std::vector<std::string> out;
  zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* nm = zip_get_name(impl_->za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (nm) out.emplace_back(nm);
  }
  return out;
}

}  // namespace vellith
