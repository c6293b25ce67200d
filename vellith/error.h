// The failure value of a conversion and its display texts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "vellith/format.h"

namespace vellith {

// An error carried inside another one (a PDF, XML or file-system error). `encryption` marks an
// encrypted-input error, so that callers can find the real cause through the chain.
struct InnerError {
  std::string text;
  bool encryption = false;
  std::shared_ptr<const InnerError> source;
};

enum class ConvertErrorKind : uint8_t {
  Io,
  UnknownFormat,
  NoBackend,
  Parse,
  Message,
  UnsupportedOption,
  StreamingUnsupported,
  BrowserRender,
  Panicked,
  Timeout,
  ParseWithContext,
};

struct ConvertError {
  ConvertErrorKind kind = ConvertErrorKind::Message;
  std::string text;                           // payload text (the hint, the message, the context)
  InputFormat format = InputFormat::unknown;  // NoBackend
  std::shared_ptr<const InnerError> inner;    // Io source chain, ParseWithContext inner error

  static ConvertError io(std::string text, std::shared_ptr<const InnerError> source = nullptr);
  static ConvertError unknown_format(std::string hint);
  static ConvertError no_backend(InputFormat f);
  static ConvertError parse(std::string text);
  static ConvertError message(std::string text);
  static ConvertError unsupported_option(std::string text);
  static ConvertError browser_render(std::string text);
  static ConvertError panicked(std::string text);
  static ConvertError timeout(std::string text);
  static ConvertError with_context(std::string context, InnerError inner);
};

// The text the caller shows the user.
std::string display(const ConvertError& error);
// The error as an inner error of another one (display text; encryption flag kept).
InnerError as_inner(const ConvertError& error);
bool is_encryption_error(const ConvertError& error);
// Context "pdf", "image", "mets-gbs", "svg", "djvu" with a pipeline error; "xml"-type readers alike.
ConvertError pdf_parse_error(std::string context, InnerError error);
ConvertError xml_parse_error(std::string context, InnerError error);

}  // namespace vellith
