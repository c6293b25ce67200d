// PowerPoint 97-2003 presentations: the slide texts (titles, paragraphs, bulleted and numbered
// items) and grids of shapes read as tables, slide after slide.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith/backend/registry.h"

namespace vellith {

ReaderOutcome ppt_convert(const ConvertSource& source);
ReaderOutcome route_ppt(ReaderContext& c);

namespace ppt {

// The edit chain of a saved presentation: persist ids to stream offsets, newest edit first.
struct PersistDirectory {
  std::optional<std::pair<uint32_t, uint64_t>> encryption;  // encryptSessionPersistIdRef, its position
  std::map<uint32_t, uint32_t> offsets;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
};
std::optional<PersistDirectory> read_persist_directory(std::string_view current_user, std::string_view document);
std::optional<std::string_view> find_crypt_container(const PersistDirectory& dir, std::string_view document);

enum class Bullet : uint8_t { unspecified, yes, no };

struct AutoNumber {
  bool numbered = false;
  uint16_t scheme = 0, start = 1;
};

struct ParagraphRun {
  uint64_t count = 0;
  AutoNumber autonumber;
  Bullet bullet = Bullet::unspecified;
  uint8_t level = 0;
};

using MasterStyles = std::map<uint32_t, std::array<Bullet, 5>>;

std::vector<ParagraphRun> paragraph_runs(std::string_view body, uint64_t text_chars);
std::vector<AutoNumber> style9_autonumbers(std::string_view body);
MasterStyles master_styles(std::string_view body);
bool master_bullet(const MasterStyles& styles, int32_t text_type, uint8_t level);
std::string autonumber_marker(uint16_t scheme, uint64_t number);

}  // namespace ppt

}  // namespace vellith
