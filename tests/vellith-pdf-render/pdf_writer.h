// Writes small PDFs for the renderer tests: numbered objects, one page tree, a correct
// cross-reference table.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

namespace render_test {

class PdfWriter {
 public:
  // Objects are numbered from 3 (1 is the catalog, 2 the page tree).
  int add(const std::string& body) {
    objects_.push_back(body);
    return static_cast<int>(objects_.size()) + 2;
  }
  int add_stream(const std::string& dict, const std::string& data) {
    return add("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  }
  static std::string deflate(const std::string& data) {
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
    out.resize(n);
    return out;
  }
  int add_page(const std::string& content, const std::string& resources = "<< >>",
               const std::string& extra = "/MediaBox [0 0 100 100]") {
    int c = add_stream("", content);
    int p = add("<< /Type /Page /Parent 2 0 R " + extra + " /Resources " + resources + " /Contents " +
                std::to_string(c) + " 0 R >>");
    pages_.push_back(p);
    return p;
  }
  // The page object `p` listed once more in the page tree (a damaged tree names a page twice).
  void repeat_page(int p) { pages_.push_back(p); }
  std::string pages_extra;  // entries of the page tree root (e.g. an inherited /Rotate)

  std::string build() const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(objects_.size() + 3, 0);
    auto emit = [&](int num, const std::string& body) {
      offsets[num] = out.size();
      out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    emit(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int p : pages_) kids += std::to_string(p) + " 0 R ";
    emit(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " " + pages_extra + " >>");
    for (size_t i = 0; i < objects_.size(); ++i) emit(static_cast<int>(i) + 3, objects_[i]);
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    for (size_t i = 1; i < offsets.size(); ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
  std::vector<int> pages_;
};

}  // namespace render_test
