/*
 * Builds conversion errors by kind, turns them into messages and links them into chains of causes.
 * A factory fills the kind and text, plus a format or a shared inner error where the kind has one,
 * and `display` later picks the wording from the kind. `as_inner` turns a finished error into a
 * link for another error's chain, and `is_encryption_error` walks such a chain for a flag.
 */
#include "vellith/error.h"

#include <fmt/format.h>

namespace vellith {

ConvertError ConvertError::io(std::string t, std::shared_ptr<const InnerError> src) {
  // `display` prints only the text of an Io error, so `src` adds nothing to the message; it is
  // kept for the walk in `is_encryption_error`.
  return {ConvertErrorKind::Io, std::move(t), InputFormat::unknown, std::move(src)};
}
ConvertError ConvertError::unknown_format(std::string h) { return {ConvertErrorKind::UnknownFormat, std::move(h)}; }
ConvertError ConvertError::no_backend(InputFormat f) { return {ConvertErrorKind::NoBackend, {}, f, nullptr}; }
ConvertError ConvertError::parse(std::string t) { return {ConvertErrorKind::Parse, std::move(t)}; }
ConvertError ConvertError::message(std::string t) { return {ConvertErrorKind::Message, std::move(t)}; }
ConvertError ConvertError::unsupported_option(std::string t) {
  return {ConvertErrorKind::UnsupportedOption, std::move(t)};
}
ConvertError ConvertError::browser_render(std::string t) { return {ConvertErrorKind::BrowserRender, std::move(t)}; }
ConvertError ConvertError::panicked(std::string t) { return {ConvertErrorKind::Panicked, std::move(t)}; }
ConvertError ConvertError::timeout(std::string t) { return {ConvertErrorKind::Timeout, std::move(t)}; }
ConvertError ConvertError::with_context(std::string ctx, InnerError in) {
  return {ConvertErrorKind::ParseWithContext, std::move(ctx), InputFormat::unknown,
          std::make_shared<const InnerError>(std::move(in))};
}

std::string display(const ConvertError& e) {
  switch (e.kind) {
    case ConvertErrorKind::Io: return "i/o error: " + e.text;
    case ConvertErrorKind::UnknownFormat: return fmt::format("could not determine input format (hint: {})", e.text);
    case ConvertErrorKind::NoBackend:
      return fmt::format("no backend implemented yet for format '{}'", input_format_name(e.format));
    case ConvertErrorKind::Parse: return "parse error: " + e.text;
    case ConvertErrorKind::Message: return e.text;
    case ConvertErrorKind::UnsupportedOption: return "unsupported option: " + e.text;
    case ConvertErrorKind::StreamingUnsupported: return "streaming not supported: " + e.text;
    case ConvertErrorKind::BrowserRender: return "web-browser render error: " + e.text;
    case ConvertErrorKind::Panicked: return "conversion panicked: " + e.text;
    case ConvertErrorKind::Timeout: return "document timeout: " + e.text;
    case ConvertErrorKind::ParseWithContext: {
      // A null inner error counts as empty text, so context "pdf" alone gives "parse error: pdf:
      // ", while inner text "bad xref" gives "parse error: pdf: bad xref".
      std::string inner = e.inner ? e.inner->text : std::string();
      // An inner text that already names its context is not prefixed twice ("pdf: pdf: ...").
      if (e.text.empty() || inner.starts_with(e.text + ": ")) return "parse error: " + inner;
      return fmt::format("parse error: {}: {}", e.text, inner);
    }
  }
  // Reached only when `kind` holds a value that no case names, since each case returns.
  return e.text;
}

InnerError as_inner(const ConvertError& e) {
  // The new link's own flag is false, but the causes of `e` stay attached behind it, so an
  // encryption flag deeper down is still found after wrapping.
  InnerError in{display(e), false, e.inner};
  return in;
}

bool is_encryption_error(const ConvertError& e) {
  // Other kinds answer false without a look at their chain.
  if (e.kind != ConvertErrorKind::Io && e.kind != ConvertErrorKind::ParseWithContext) return false;
  for (const InnerError* p = e.inner.get(); p; p = p->source.get())
    if (p->encryption) return true;
  return false;
}

// The result has the same kind as one from `xml_parse_error`; only the context text tells them
// apart.
ConvertError pdf_parse_error(std::string context, InnerError error) {
  return ConvertError::with_context(std::move(context), std::move(error));
}
ConvertError xml_parse_error(std::string context, InnerError error) {
  return ConvertError::with_context(std::move(context), std::move(error));
}

}  // namespace vellith
