/*
 * Builds the display text of a pipeline error, with a fixed sentence for each encryption cause and
 * a prefix plus the carried text for the other kinds.
 */
#include "vellith-pdf/pipeline/error.h"

namespace vellith::pdf::pipeline {

std::string fmt_pdf_error(const PdfError& e) {
  switch (e.kind) {
    case PdfErrorKind::Pdfium: return "pdf: pdfium error: " + e.text;
    case PdfErrorKind::Encrypted:
      // The two password cases leave out the detail text; the other two quote it in brackets.
      switch (e.encryption) {
        case EncryptionKind::NeedPassword: return "pdf: the PDF is encrypted: a password is required";
        case EncryptionKind::WrongPassword: return "pdf: the PDF is encrypted and the password is wrong";
        case EncryptionKind::NotDecryptable:
          return "pdf: the PDF is encrypted: document is encrypted with an unsupported scheme (" + e.text + ")";
        case EncryptionKind::Malformed:
          return "pdf: the PDF is encrypted: document is encrypted, but its encryption header is damaged (" + e.text +
                 ")";
      }
      return "pdf: the PDF is encrypted";
    // Document, Layout, Ocr and Timeout share this plain prefix.
    default: return "pdf: " + e.text;
  }
}

}  // namespace vellith::pdf::pipeline
