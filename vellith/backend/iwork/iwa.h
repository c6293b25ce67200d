// The archive form of Pages, Numbers and Keynote documents: `.iwa` members are chunked streams
// of raw Snappy blocks; the decoded stream is a run of archives, each a header naming an object
// identifier and the message types and lengths of the payloads that follow it. Messages are
// read without a schema, field by field number, in place.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vellith/error.h"

namespace vellith {
struct OoxmlPackage;
}

namespace vellith::iwork {

inline constexpr uint64_t kMaxStreamBytes = 268'435'456;

struct IwaObject {
  std::string_view payload;  // one message, a slice of its stream
  uint64_t identifier = 0;
  uint32_t type = 0;
};

// The decoded streams an object list points into, kept together with it.
struct IwaObjects {
  std::vector<std::string> streams;
  std::vector<IwaObject> objects;
};

enum class FieldKind : uint8_t { varint, bytes, fixed32, fixed64 };

struct ProtoField {
  uint32_t number = 0;
  FieldKind kind = FieldKind::varint;
  uint64_t value = 0;      // varint, fixed32, fixed64
  std::string_view bytes;  // bytes
};

// Reads one field and advances the cursor; none at the end or at the first malformed field,
// after which the message counts as ended (the fields read before stay valid).
std::optional<ProtoField> read_proto_field(std::string_view& cursor);
// One varint (at most 10 bytes, within the data); none when unterminated.
std::optional<uint64_t> read_varint(std::string_view& cursor);

std::optional<std::string_view> find_bytes_field(std::string_view message, uint32_t number);
std::optional<uint64_t> find_varint_field(std::string_view message, uint32_t number);
// A reference is a sub-message whose field 1 is the identifier of another object.
std::optional<uint64_t> read_reference(std::string_view message);
// The reference held in the length-delimited field `number` of a message, if any.
std::optional<uint64_t> read_reference_field(std::string_view message, uint32_t number);
std::vector<uint64_t> read_reference_list(std::string_view message, uint32_t number);
// Entries (position, reference) of the first bytes field with that number, by position (stable).
std::vector<std::pair<uint64_t, uint64_t>> read_reference_table(std::string_view message, uint32_t number);
// Every identifier the message refers to, searched five levels down.
void collect_iwa_references(std::string_view message, int depth, std::unordered_set<uint64_t>& out);

std::expected<std::string, ConvertError> read_iwa_stream(std::string_view bytes, uint64_t budget);
void read_iwa_objects(std::string_view stream, bool keep_all_messages, std::vector<IwaObject>& out);
// Every `.iwa` member of the package, member after member, under the package-wide budget.
std::expected<IwaObjects, ConvertError> load_iwa_objects(const OoxmlPackage& package);

}  // namespace vellith::iwork
