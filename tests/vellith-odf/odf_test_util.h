// Fixtures for the OpenDocument reader tests: flat documents with the usual namespaces, stored
// ZIP packages written byte by byte, and the reader run on them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vellith/backend/odf/odf.h"
#include "vellith/source.h"

namespace vellith::odf::test {

// Builds the inputs of the reader tests as strings and runs the reader on them. The two document
// builders wrap a body and its automatic styles in a root that declares the prefixes of kNs, and
// zip_of packs named members into an archive, taking each checksum from crc32_of. convert_bytes
// hands either form to odf_convert. Bodies and styles go in unescaped, so callers pass finished
// markup.
inline const std::string kNs =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\"";

// A flat document: automatic styles, then the body element of the given kind.
inline std::string flat_doc(const std::string& kind, const std::string& body, const std::string& styles = "") {
  return "<?xml version=\"1.0\"?><office:document " + kNs + "><office:automatic-styles>" + styles +
         "</office:automatic-styles><office:body><office:" + kind + ">" + body + "</office:" + kind +
         "></office:body></office:document>";
}

// Differs from flat_doc only in its root element, office:document-content, which is the root of a
// package's content.xml member.
inline std::string content_doc(const std::string& kind, const std::string& body, const std::string& styles = "") {
  return "<?xml version=\"1.0\"?><office:document-content " + kNs + "><office:automatic-styles>" + styles +
         "</office:automatic-styles><office:body><office:" + kind + ">" + body + "</office:" + kind +
         "></office:body></office:document-content>";
}

// The reflected CRC-32 that ZIP uses, worked out bit by bit without a table. An empty string gives
// 0, the complement of the untouched start value.
inline std::uint32_t crc32_of(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A ZIP archive of stored members, in the given order.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  // out takes the local headers and data while dir gathers the central directory, which can only
  // follow the last member.
  std::string out, dir;
  // Writes the low byte first whatever the host's byte order, so 0x04034b50 becomes the bytes 50
  // 4B 03 04.
  auto u16 = [](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const auto& [name, data] : members) {
    // The offset is taken before the local header is written, because the directory entry must
    // point at the header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size()), crc = crc32_of(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    u32(out, 0x04034b50);
    // Method 0 means stored, hence the same size is written below as both compressed and
    // uncompressed size.
    u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    u32(out, crc), u32(out, size), u32(out, size);
    u16(out, static_cast<std::uint32_t>(name.size())), u16(out, 0);
    out += name;
    out += data;
    u32(dir, 0x02014b50);
    u16(dir, 20), u16(dir, 20), u16(dir, 0), u16(dir, 0), u16(dir, 0), u16(dir, 0);
    u32(dir, crc), u32(dir, size), u32(dir, size);
    u16(dir, static_cast<std::uint32_t>(name.size())), u16(dir, 0), u16(dir, 0), u16(dir, 0), u16(dir, 0);
    u32(dir, 0), u32(dir, offset);
    dir += name;
  }
  const auto dir_offset = static_cast<std::uint32_t>(out.size());
  out += dir;
  u32(out, 0x06054b50);
  u16(out, 0), u16(out, 0);
  u16(out, static_cast<std::uint32_t>(members.size())), u16(out, static_cast<std::uint32_t>(members.size()));
  u32(out, static_cast<std::uint32_t>(dir.size())), u32(out, dir_offset);
  u16(out, 0);
  return out;
}

// A track_changes of 255 leaves the option unset, 0 accepts changes and 1 asks for the rejected
// view, which the reader refuses.
inline ReaderOutcome convert_bytes(const std::string& bytes, InputFormat format = InputFormat::odt,
                                   std::uint8_t track_changes = 255) {
  ConvertSource src = from_bytes("doc.odt", format, std::string_view(bytes));
  return odf_convert(src, ImageLimits{}, track_changes);
}

}  // namespace vellith::odf::test
