// 8-bit DOS code tables: bytes below 0x80 are ASCII, 0x80-0xFF map through a table.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace vellith {

using HighTable = std::array<char16_t, 128>;  // code point of byte 0x80 + i

enum class HighTableId { kamenicky, cp852, koi8_cs2, cp437, cp850 };

const HighTable& high_table(HighTableId id);
std::string decode_high_table(std::string_view bytes, const HighTable& table);
void decode_high_table(std::string_view bytes, const HighTable& table, std::string& out);

}  // namespace vellith
