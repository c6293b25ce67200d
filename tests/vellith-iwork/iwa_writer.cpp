/*
 * Builds encoded bytes from the inside out: the field functions put a tag before a value, an
 * archive joins a header of such fields to raw payloads, and a chunk frames the result. Input is
 * not checked, so tests can also write damaged streams.
 */
#include "iwa_writer.h"

#include <snappy.h>

namespace iwtest {

// Low groups come first: 300 gives ac 02. Zero still takes one byte.
std::string varint(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  s += static_cast<char>(v);
  return s;
}

namespace {
std::string tag(uint32_t number, int wire) { return varint((static_cast<uint64_t>(number) << 3) | wire); }
std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
}  // namespace

std::string field_varint(uint32_t number, uint64_t v) { return tag(number, 0) + varint(v); }
std::string field_bytes(uint32_t number, const std::string& payload) {
  return tag(number, 2) + varint(payload.size()) + payload;
}
std::string field_fixed32(uint32_t number, uint32_t v) { return tag(number, 5) + le(v, 4); }
std::string field_fixed64(uint32_t number, uint64_t v) { return tag(number, 1) + le(v, 8); }
std::string reference(uint64_t id) { return field_varint(1, id); }

std::string archive(uint64_t identifier, const std::vector<Message>& messages) {
  std::string header = field_varint(1, identifier);
  std::string body;
  for (const auto& m : messages) {
    // Descriptors and payloads must grow in the same order, as only the lengths tell where a
    // payload starts.
    header += field_bytes(2, field_varint(1, m.type) + field_varint(3, m.payload.size()));
    body += m.payload;
  }
  return varint(header.size()) + header + body;
}

std::string chunk(uint8_t type, const std::string& payload) {
  // Three length bytes limit a payload to 16777215 bytes.
  return std::string(1, static_cast<char>(type)) + le(payload.size(), 3) + payload;
}
std::string stored_chunk(const std::string& data) { return chunk(1, data); }
std::string snappy_chunk(const std::string& data) {
  std::string block;
  snappy::Compress(data.data(), data.size(), &block);
  return chunk(0, block);
}

}  // namespace iwtest
