// The error of the PDF pipeline and its display texts.
#pragma once

#include <string>

namespace vellith::pdf::pipeline {

// Defines the error value of the pipeline: a kind, a text, and a cause that matters for encrypted
// files alone. Factories pair each kind with its text, and one formatter turns the value into a
// message.
inline constexpr const char* kUnreadablePdf =
    "not a readable PDF: the file is damaged or not a PDF (its structure could not be parsed)";
inline constexpr const char* kDocumentTimeout = "document timeout exceeded";

// A kind added here gets the formatter's plain "pdf: " prefix unless it is given a case of its
// own.
enum class PdfErrorKind { Pdfium, Document, Layout, Ocr, Timeout, Encrypted };
enum class EncryptionKind { NeedPassword, WrongPassword, NotDecryptable, Malformed };

struct PdfError {
  PdfErrorKind kind = PdfErrorKind::Document;
  std::string text;
  EncryptionKind encryption = EncryptionKind::NeedPassword;  // Encrypted only

  // The factories fill the fields by position, so kind, text and encryption must keep their order
  // in the struct.
  static PdfError pdfium(std::string t) { return {PdfErrorKind::Pdfium, std::move(t)}; }
  static PdfError document(std::string t) { return {PdfErrorKind::Document, std::move(t)}; }
  static PdfError layout(std::string t) { return {PdfErrorKind::Layout, std::move(t)}; }
  static PdfError ocr(std::string t) { return {PdfErrorKind::Ocr, std::move(t)}; }
  static PdfError timeout() { return {PdfErrorKind::Timeout, kDocumentTimeout}; }
  static PdfError encrypted(EncryptionKind k, std::string detail = {}) {
    return {PdfErrorKind::Encrypted, std::move(detail), k};
  }
};

std::string fmt_pdf_error(const PdfError& error);

}  // namespace vellith::pdf::pipeline
