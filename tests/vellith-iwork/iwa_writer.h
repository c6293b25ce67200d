// Writes protobuf fields, archives and `.iwa` chunk streams for the iWork tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace iwtest {

std::string varint(uint64_t v);
std::string field_varint(uint32_t number, uint64_t v);
std::string field_bytes(uint32_t number, const std::string& payload);
std::string field_fixed32(uint32_t number, uint32_t v);
std::string field_fixed64(uint32_t number, uint64_t v);
std::string reference(uint64_t id);  // a message whose field 1 is the identifier

struct Message {
  uint32_t type = 0;
  std::string payload;
};
// One archive: header length, header (identifier, one descriptor per message), payloads.
std::string archive(uint64_t identifier, const std::vector<Message>& messages);

std::string chunk(uint8_t type, const std::string& payload);
std::string stored_chunk(const std::string& data);
std::string snappy_chunk(const std::string& data);

}  // namespace iwtest
