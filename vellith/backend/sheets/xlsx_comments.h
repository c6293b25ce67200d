// The notes of a worksheet: the legacy comments part (every note, conversations included) and
// the threaded comments part, whose messages replace a note's line when its cell holds a
// conversation, one line per message in reply order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellith/backend/ooxml/package.h"

namespace vellith::sheets {

struct CellComment {
  std::string ref;  // the note's reference as written
  uint64_t row = 0, col = 0;
  std::string text;
};

struct LegacyComment {
  std::string ref, author, text;
};

struct ThreadedComment {
  std::optional<std::string> id, parent_id;
  std::string author, text;
  std::optional<std::string> time;
};

struct ThreadMessage {
  std::string author, text;
  std::optional<std::string> time;
};

// Cell reference -> its messages in conversation order.
using ThreadedComments = std::unordered_map<std::string, std::vector<ThreadMessage>>;
// Person id -> display name.
using Persons = std::unordered_map<std::string, std::string>;

std::vector<LegacyComment> read_legacy_comments(std::string_view xml);
ThreadedComments read_threaded_comments(std::string_view xml, const Persons& persons);
Persons read_persons(std::string_view xml);
// Roots by time (timeless last), each followed depth first by its replies in the same order;
// messages caught in a loop of parent ids come last, in document order.
std::vector<ThreadMessage> order_comment_thread(const std::vector<ThreadedComment>& messages);
// "2024-03-01T10:20:30.12Z" -> "2024-03-01T10:20:30.120+00:00".
std::string normalise_comment_time(std::string_view dt);

// The comment lines of one worksheet, sorted by cell and line number.
std::vector<CellComment> sheet_comments(const OoxmlPackage& package, std::string_view sheet_part,
                                        const std::vector<Relationship>& sheet_rels, const Persons& persons);

}  // namespace vellith::sheets
