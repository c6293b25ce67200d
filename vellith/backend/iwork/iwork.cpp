#include "vellith/backend/iwork/iwork.h"

#include <zlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "vellith/backend/encrypted_document.h"
#include "vellith/backend/iwork/iwa.h"
#include "vellith/backend/iwork/iwa_content.h"
#include "vellith/backend/iwork/xml.h"
#include "vellith/backend/size_guards.h"
#include "vellith/zip_archive.h"

namespace vellith {
namespace iwork {

std::string_view application_word(InputFormat format) {
  switch (format) {
    case InputFormat::numbers: return "Numbers";
    case InputFormat::key: return "Keynote";
    default: return "Pages";
  }
}

bool package_is_encrypted(const OoxmlPackage& package) {
  for (const auto& e : package.archive->entries()) {
    if (e.flags & 1) return true;
    switch (e.method) {
      case 0:   // stored
      case 8:   // deflate
      case 9:   // deflate64
      case 12:  // bzip2
      case 14:  // LZMA
      case 93:  // zstd
      case 95:  // xz
      case 98:  // PPMd
        break;
      default: return true;
    }
  }
  return false;
}

std::expected<std::string, ConvertError> gunzip_limited(std::string_view bytes, uint64_t limit,
                                                        std::string_view member_name) {
  auto damaged = [&] {
    return std::unexpected(ConvertError::parse(fmt::format("iwork: could not decompress '{}'", member_name)));
  };
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return damaged();
  std::string out;
  std::array<unsigned char, 32768> buffer;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(bytes.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = buffer.data();
    z.avail_out = buffer.size();
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return damaged();
    }
    size_t got = buffer.size() - z.avail_out;
    if (out.size() + got > limit) {
      inflateEnd(&z);
      return std::unexpected(
          ConvertError::parse(fmt::format("iwork: '{}' expands beyond the {} byte limit", member_name, limit)));
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
    if (rc == Z_OK && got == 0 && z.avail_in == 0) {
      inflateEnd(&z);
      return damaged();  // the stream ends before its trailer
    }
  }
  inflateEnd(&z);
  return out;
}

namespace {

bool any_name(const OoxmlPackage& p, auto pred) {
  return std::any_of(p.member_names->begin(), p.member_names->end(), pred);
}

std::optional<std::string> first_named(const OoxmlPackage& p, std::string_view exact) {
  for (const auto& n : *p.member_names)
    if (n == exact) return n;
  return std::nullopt;
}

std::expected<OoxmlPackage, ConvertError> open_inner(const std::string& bytes) {
  auto inner = open_zip_package(bytes);
  if (!inner) return std::unexpected(ConvertError::parse("iwork: Index.zip is not a zip"));
  return std::move(*inner);
}

}  // namespace

std::expected<PackageChoice, ConvertError> open_iwork_package(std::string_view bytes, InputFormat format) {
  auto opened = open_zip_package(bytes);
  if (!opened) return std::unexpected(ConvertError::parse("iwork: not a zip package"));
  PackageChoice c{std::move(*opened)};
  std::string_view app = application_word(format);
  if (package_is_encrypted(c.package)) {
    std::string message = fmt::format(
        "the document is password-protected; vellith.lib cannot read encrypted iWork documents. Remove the "
        "password in {} and save again",
        app);
    return std::unexpected(new_backend_error(
        "iwork",
        EncryptedDocument{{EncryptionError::Kind::NotDecryptable, "iWork package encryption"}, std::move(message)}));
  }

  if (format != InputFormat::key) {
    if (!any_name(c.package, [](const std::string& n) { return n.ends_with(".iwa"); })) {
      for (const auto& n : *c.package.member_names) {
        if (n != "Index.zip" && !n.ends_with("/Index.zip")) continue;
        // An unreadable Index.zip leaves the outer package in use.
        if (auto inner_bytes = read_package_member(c.package, n, max_part_bytes())) {
          auto inner = open_inner(*inner_bytes);
          if (!inner) return std::unexpected(inner.error());
          c.package = std::move(*inner);
        }
        break;
      }
    }
    if (any_name(c.package, [](const std::string& n) { return n.find("Index/") != n.npos && n.ends_with(".iwa"); }))
      return c;
    auto index = first_named(c.package, "index.xml");
    if (!index) index = first_named(c.package, "index.xml.gz");
    if (!index)
      return std::unexpected(ConvertError::parse(fmt::format(
          "iwork: a ZIP archive, but not a {} document — it has neither an Index/ directory nor an index.xml", app)));
    c.form = StorageForm::xml;
    c.index_member = *index;
    return c;
  }

  if (any_name(c.package, [](const std::string& n) { return n.starts_with("Index/") && n.ends_with(".iwa"); }))
    return c;
  std::optional<std::string> embedded;
  for (const auto& n : *c.package.member_names) {
    bool candidate = n == "Index.zip" ||
                     (n.ends_with("/Index.zip") && std::count(n.begin(), n.end() - 9, '/') == 1 && n.size() > 10);
    if (candidate && (!embedded || n < *embedded)) embedded = n;
  }
  if (embedded) {
    auto inner_bytes = read_package_member(c.package, *embedded, max_part_bytes());
    if (!inner_bytes) return std::unexpected(ConvertError::parse(fmt::format("iwork: could not read '{}'", *embedded)));
    auto inner = open_inner(*inner_bytes);
    if (!inner) return std::unexpected(inner.error());
    c.member_prefix = embedded->substr(0, embedded->size() - 9);
    c.outer = std::move(c.package);
    c.package = std::move(*inner);
    return c;
  }
  auto index = first_named(c.package, "index.apxl");
  if (!index) index = first_named(c.package, "index.apxl.gz");
  if (!index)
    return std::unexpected(ConvertError::parse(
        "iwork: a ZIP archive, but not a Keynote document — it has neither an Index/ directory nor an Index.zip nor "
        "an index.apxl"));
  c.form = StorageForm::xml;
  c.index_member = *index;
  return c;
}

}  // namespace iwork

ReaderOutcome iwork_convert(const ConvertSource& source, std::optional<std::pair<uint64_t, uint64_t>> pages) {
  iwork::PageSelection selection;
  if (pages) selection = {true, pages->first, pages->second};
  auto choice = iwork::open_iwork_package(source.data(), source.format);
  if (!choice) return std::unexpected(choice.error());
  if (choice->form == iwork::StorageForm::archive) {
    if (source.format == InputFormat::pages) {
      auto model = iwork::pages_iwa_convert(choice->package);
      if (!model) return std::unexpected(model.error());
      VellithDocument doc = new_document(source.name);
      iwork::build_pages_document(std::move(*model), doc);
      return doc;
    }
    if (source.format == InputFormat::numbers) {
      auto sheets = iwork::numbers_iwa_convert(choice->package);
      if (!sheets) return std::unexpected(sheets.error());
      VellithDocument doc = new_document(source.name);
      iwork::numbers_build_document(std::move(*sheets), selection, doc);
      return doc;
    }
    auto objects = iwork::load_iwa_objects(choice->package);
    if (!objects) return std::unexpected(objects.error());
    const OoxmlPackage& media = choice->outer ? *choice->outer : choice->package;
    auto show = iwork::keynote_iwa_convert(objects->objects, media, choice->member_prefix);
    if (!show) return std::unexpected(show.error());
    VellithDocument doc = new_document(source.name);
    iwork::build_keynote_document(std::move(*show), doc);
    return doc;
  } else if (source.format == InputFormat::pages) {
    auto model = iwork::pages_xml_convert(choice->package, choice->index_member);
    if (!model) return std::unexpected(model.error());
    VellithDocument doc = new_document(source.name);
    iwork::build_pages_document(std::move(*model), doc);
    return doc;
  } else if (source.format == InputFormat::numbers) {
    auto sheets = iwork::numbers_xml_convert(choice->package, choice->index_member);
    if (!sheets) return std::unexpected(sheets.error());
    VellithDocument doc = new_document(source.name);
    iwork::numbers_build_document(std::move(*sheets), selection, doc);
    return doc;
  } else if (source.format == InputFormat::key) {
    auto show = iwork::read_keynote_xml(choice->package, choice->index_member);
    if (!show) return std::unexpected(show.error());
    VellithDocument doc = new_document(source.name);
    iwork::build_keynote_document(std::move(*show), doc);
    return doc;
  }
  return std::unexpected(ConvertError::parse(fmt::format(
      "iwork: {} documents are recognised but their content is not read yet", iwork::application_word(source.format))));
}

ReaderOutcome route_iwork(ReaderContext& c) { return iwork_convert(c.source, c.options.page_range); }

}  // namespace vellith
