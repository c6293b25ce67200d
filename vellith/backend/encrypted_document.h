// The error of a document that is password-protected and that its reader cannot open.
#pragma once
#include <string>

#include "vellith/error.h"

namespace vellith {

struct EncryptionError {
  enum class Kind { NotDecryptable };
  Kind kind = Kind::NotDecryptable;
  std::string text;  // what protects the document ("WordPerfect encryption")
};

struct EncryptedDocument {
  EncryptionError error;
  std::string message;  // shown to the user
};

// A reader's error for an encrypted input, marked so callers find the encryption through it.
ConvertError new_backend_error(std::string context, EncryptedDocument document);

}  // namespace vellith
