// Builds small PDFs for tests: numbered objects, a page tree of one or more pages, a correct
// cross-reference table. Content streams are written uncompressed unless asked otherwise.
#pragma once

#include <zlib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pdftest {

class PdfBuilder {
 public:
  // Adds an object; returns its number.
  int add(const std::string& body) {
    objects_.push_back(body);
    return static_cast<int>(objects_.size()) + 2;  // 1 catalog, 2 pages
  }
  int add_stream(const std::string& dict_entries, const std::string& data, bool flate = false) {
    std::string bytes = data;
    std::string filter;
    if (flate) {
      uLongf n = compressBound(data.size());
      bytes.resize(n);
      compress2(reinterpret_cast<Bytef*>(bytes.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                6);
      bytes.resize(n);
      filter = " /Filter /FlateDecode";
    }
    return add("<< " + dict_entries + filter + " /Length " + std::to_string(bytes.size()) + " >>\nstream\n" + bytes +
               "\nendstream");
  }
  // A page with the given content and resources dictionary text; returns the page object number.
  int add_page(const std::string& content, const std::string& resources,
               const std::string& extra = "/MediaBox [0 0 612 792]") {
    int c = add_stream("", content);
    int p = add("<< /Type /Page /Parent 2 0 R " + extra + " /Resources " + resources + " /Contents " +
                std::to_string(c) + " 0 R >>");
    pages_.push_back(p);
    return p;
  }
  void set_info(const std::string& dict) { info_ = add(dict); }
  // Writes object 2, the page tree's root, as given instead of listing the pages added (for
  // trees of several levels, whose nodes are added as objects of their own).
  void set_page_tree_root(const std::string& dict) { root_ = dict; }
  void set_catalog_extra(const std::string& s) { catalog_extra_ = s; }

  std::string build() const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    auto emit = [&](int num, const std::string& body) {
      offsets.resize(std::max<size_t>(offsets.size(), static_cast<size_t>(num) + 1));
      offsets[static_cast<size_t>(num)] = out.size();
      out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    emit(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra_ + " >>");
    std::string kids;
    for (int p : pages_) kids += std::to_string(p) + " 0 R ";
    emit(2, !root_.empty() ? root_
                           : "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
    for (size_t i = 0; i < objects_.size(); ++i) emit(static_cast<int>(i) + 3, objects_[i]);
    size_t xref = out.size();
    size_t n = objects_.size() + 3;
    out += "xref\n0 " + std::to_string(n) + "\n0000000000 65535 f \n";
    char buf[32];
    for (size_t i = 1; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", offsets[i]);
      out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(n) + " /Root 1 0 R" +
           (info_ ? " /Info " + std::to_string(info_) + " 0 R" : "") + " >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
  std::vector<int> pages_;
  int info_ = 0;
  std::string catalog_extra_;
  std::string root_;
};

// A one-page document showing `content` with Helvetica (WinAnsi) as /F1.
inline std::string simple_page(const std::string& content, const std::string& extra_resources = "") {
  PdfBuilder b;
  int f = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.add_page(content, "<< /Font << /F1 " + std::to_string(f) + " 0 R >> " + extra_resources + " >>");
  return b.build();
}

// Re-writes a document encrypted (AES-256) with the given passwords.
inline std::string encrypt(const std::string& pdf, const char* user, const char* owner) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("in.pdf", pdf.data(), pdf.size());
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setR6EncryptionParameters(user, owner, true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace pdftest
