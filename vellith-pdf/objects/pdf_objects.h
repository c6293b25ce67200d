// Thin adapter over the qpdf object model: one-step reference resolution, typed readers that
// never throw, stream decoding with an output cap, and the tolerant document loader.
// A QPDF document is used by one thread at a time; each thread opens its own.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith-pdf/limits.h"

namespace vellith::pdf {

using Obj = QPDFObjectHandle;

struct ObjId {
  uint32_t num = 0;
  uint16_t gen = 0;
  bool operator==(const ObjId&) const = default;
};

using limits::kMaxStreamBytes;

// --- readers; none of them throws ---
bool is_present(Obj o);  // not null after resolution
Obj resolve(Obj o);      // follows one indirect reference; null when it does not resolve
std::optional<ObjId> object_id(Obj o);
Obj dict_get(Obj dict, std::string_view key);                 // the stored value, unresolved
Obj dict_get_resolved_value(Obj dict, std::string_view key);  // the value with one reference followed
Obj as_dict(Obj o);  // a dictionary, or a stream's dictionary (reference followed); null otherwise
bool is_dict(Obj o);
bool is_stream(Obj o);
bool is_array(Obj o);
bool is_name(Obj o);
bool is_string(Obj o);
bool is_number(Obj o);
bool is_int(Obj o);
std::optional<std::string> name_of(Obj o);    // name bytes without "/"
std::optional<std::string> string_of(Obj o);  // raw string bytes
std::optional<double> object_number(Obj o);   // integer or real, reals through their decimal text
std::optional<int64_t> object_int(Obj o);     // integers only
int64_t trunc_i64(double v);                  // toward zero, saturating, NaN gives 0
std::vector<Obj> array_items(Obj o);
double array_number(Obj arr, size_t index);
std::vector<float> array_numbers_f32(Obj arr);
// Dictionary entries in the object model's order (keys without "/").
std::vector<std::pair<std::string, Obj>> dict_items(Obj dict);

// Stream data through the object model's filters; none when it cannot be decoded.
std::optional<std::string> stream_data_decoded(Obj stream);
std::optional<std::string> stream_data_raw(Obj stream);
// Zlib inflation in 64 KiB steps; keeps the good prefix of damaged data; stops at `cap` bytes.
std::string inflate_stream(std::string_view compressed, size_t cap = kMaxStreamBytes);
// Content of a form, page or glyph stream (single-Flate fast path, else the object model).
std::optional<std::string> decode_stream_content(Obj stream);

// The document's pages, found lazily. The count is the page tree's Count; a page is found by
// descending through the kids' counts, reading only the tree nodes on the way (and their kids),
// so opening a large file resolves a handful of objects instead of every page. A tree whose
// counts do not add up is walked whole once (cycles and depth bounded), as is one without a
// usable Count. Page objects named more than once stay one object: no copy is made.
// Used by the thread that uses its document; a copy for another document opened from the same
// bytes (`with_objects`) takes what was found so far.
class PageList {
 public:
  PageList() = default;
  explicit PageList(QPDF& q);
  PageList with_objects(QPDF& q) const;
  size_t size() const;
  bool empty() const { return size() == 0; }
  // The page's object id; {0, 0} when the tree holds no page `i`.
  ObjId operator[](size_t i) const;
  std::vector<ObjId> all() const;
  // Made from a document (a default-made list names no document and is empty).
  bool ready() const { return state_ != nullptr; }

  struct Iterator {
    const PageList* list;
    size_t i;
    ObjId operator*() const { return (*list)[i]; }
    Iterator& operator++() { return ++i, *this; }
    bool operator==(const Iterator& o) const { return i == o.i; }
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A loaded document: the bytes must outlive the QPDF that reads them.
struct LoadedPdf {
  std::shared_ptr<const std::string> bytes;
  std::unique_ptr<QPDF> qpdf;
  // What the objects were opened with, so they can be opened again from the same bytes.
  std::optional<std::string> password;
  // The page list the loader read while it looked for content (not ready when it read none):
  // whoever opens the document takes it instead of reading the tree again.
  PageList pages;
};

// --- loading ---
enum class LoadFailure { Unreadable, Encrypted };
// Parses bytes with an optional password; nullptr on failure.
std::unique_ptr<QPDF> parse_pdf(const std::shared_ptr<const std::string>& bytes,
                                const std::optional<std::string>& password, bool* password_error = nullptr);
// True when the bytes lack the end a PDF is written with: no "%%EOF" in the last kilobyte.
bool looks_truncated(std::string_view bytes);
std::optional<LoadedPdf> load_pdf_tolerant(const std::string& bytes, const std::optional<std::string>& password);
// The same on bytes already shared: a document that loads as it is keeps them instead of a copy.
std::optional<LoadedPdf> load_pdf_tolerant(std::shared_ptr<const std::string> bytes,
                                           const std::optional<std::string>& password);
struct XrefResult {
  std::optional<std::string> bytes;
  std::string reason;
};
XrefResult check_xref_table(std::string_view bytes);
std::string patch_stream_lengths(std::string bytes);

// Pages in page-tree order as object ids (the whole tree walked).
std::vector<ObjId> page_ids(QPDF& q);
Obj fetch(QPDF& q, ObjId id);
// The page's content streams decoded and joined, each followed by a line feed.
std::string page_content_bytes(QPDF& q, ObjId page);

}  // namespace vellith::pdf
