// The source of one conversion and the decoding of its bytes into text.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/error.h"
#include "vellith/format.h"

namespace vellith {

// A companion file handed in with the source (shared by every copy of the source).
struct SourceResource {
  std::string name;
  std::shared_ptr<const Bytes> bytes;
};

struct ConvertSource {
  std::string name;                           // file name with extension; the document name
  std::shared_ptr<const Bytes> bytes;         // the whole input, shared between copies
  std::optional<std::string> extension;       // after the last "." of name, ASCII-lowercased
  std::optional<std::filesystem::path> path;  // where it was read from
  std::optional<std::string> base_uri;
  std::optional<std::string> encoding;  // declared character-set label
  std::optional<std::string> mime_type;
  std::shared_ptr<std::vector<SourceResource>> resources;
  InputFormat format = InputFormat::unknown;

  std::string_view data() const {
    return bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) : std::string_view();
  }
};

ConvertSource from_bytes(std::string name, InputFormat format, Bytes bytes);
ConvertSource from_bytes(std::string name, InputFormat format, std::string_view bytes);
// The extension rule of from_bytes: none without "." or for a name that is not UTF-8.
std::optional<std::string> extension_of(std::string_view name);

// Decoded text: a view of the input when it was already UTF-8, else an owned buffer.
class DecodedText {
 public:
  static DecodedText borrowed(std::string_view v) {
    DecodedText d;
    d.view_ = v;
    d.borrowed_ = true;
    return d;
  }
  static DecodedText owned(std::string s) {
    DecodedText d;
    d.owned_ = std::move(s);
    return d;
  }
  std::string_view text() const { return borrowed_ ? view_ : std::string_view(owned_); }
  bool is_borrowed() const { return borrowed_; }
  std::string into_string() && { return borrowed_ ? std::string(view_) : std::move(owned_); }

 private:
  bool borrowed_ = false;
  std::string_view view_;
  std::string owned_;
};

using Decoded = std::expected<DecodedText, ConvertError>;

// No declared label: byte-order marks, UTF-8, a recognised legacy encoding, else Windows-1252.
Decoded decode_source_text(std::string_view bytes);
// A declared label decides; input it cannot decode cleanly is refused.
Decoded decode_text_input(std::string_view bytes, std::string_view label);
// `decode_text_input` with the source's label when it has one, else `decode_source_text`.
Decoded decode_source_for_reader(const ConvertSource& source);

std::expected<std::string, std::string> decode_utf32_bytes(std::string_view bytes, bool little_endian);
// Appends the units (4 bytes each) to out; stops with "invalid UTF-32 code point 0x..".
std::expected<void, std::string> decode_utf32(std::string_view units, bool little_endian, std::string& out);
void decode_windows1252(std::string_view bytes, std::string& out);

// A WHATWG encoding, by its canonical name ("UTF-8", "windows-1252", "Shift_JIS").
struct Encoding {
  std::string_view name;
};
std::optional<Encoding> lookup_encoding_label(std::string_view label);
// Decodes with a WHATWG encoding; the flag reports whether any replacement was needed.
std::pair<std::string, bool> decode_with_encoding(Encoding enc, std::string_view bytes);

double utf8_wellformed_share(std::string_view bytes);
// A detected legacy encoding among the accepted ones, with its text; none when unsure.
std::optional<std::pair<Encoding, std::string>> guess_legacy_encoding(std::string_view bytes);

}  // namespace vellith
