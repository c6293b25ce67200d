/*
 * Builds a conversion error as a chain: the caller's context outside, the user message within, the
 * encryption text as innermost cause.
 */
#include "vellith/backend/encrypted_document.h"

#include <memory>
#include <utility>

namespace vellith {

ConvertError new_backend_error(std::string context, EncryptedDocument document) {
  auto cause = std::make_shared<const InnerError>(InnerError{std::move(document.error.text), true, nullptr});
  return ConvertError::with_context(std::move(context), InnerError{std::move(document.message), true, cause});
}

}  // namespace vellith
