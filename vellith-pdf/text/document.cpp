/*
 * Opens PDF bytes into a document and answers the questions asked before a page's text is read:
 * its box, rotation and resources, and the settings taken from the environment. Opening goes
 * through the tolerant loader; when that fails, the bytes are parsed again just to name the cause.
 * The page lookups climb the Parent chain under a fixed step budget, so a looping page tree still
 * ends. Font stores are shared through one process-wide table guarded by a mutex, while the object
 * model of a long document is replaced from the same bytes as its pages are read.
 */
#include "vellith-pdf/text/document.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "base/env.h"
#include "base/random.h"
#include "base/siphash.h"

namespace vellith::pdf {

namespace {

// The result is a view into the argument, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string quote_value(std::string_view s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o.push_back('\\');
      o.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      o += buf;
    } else {
      o.push_back(static_cast<char>(c));
    }
  }
  o.push_back('"');
  return o;
}

}  // namespace

bool env_flag(const char* name) { return base::env_flag(name); }

std::optional<std::string> env_string(const char* name) { return base::env_string(name); }

bool debug_enabled() {
  // Read once, on the first call; later changes to the environment have no effect in this process.
  static const bool on = env_flag("VELLITH_DEBUG");
  return on;
}

FontSearch font_search_from_environment() {
  FontSearch s;
  s.models_dir = env_string("VELLITH_MODELS_DIR");
  if (auto v = env_string("VELLITH_FONT_DIRS")) {
    size_t start = 0;
    // Empty parts are skipped: "/a::/b" gives /a and /b. For the last part e equals the size, so
    // start moves past it and the loop ends.
    while (start <= v->size()) {
      size_t e = v->find(':', start);
      if (e == std::string::npos) e = v->size();
      if (e > start) s.font_dirs.push_back(v->substr(start, e - start));
      start = e + 1;
    }
  }
  // When env_string reports no value the system fonts stay on; a reported value is judged by
  // env_flag.
  s.system_fonts = !env_string("VELLITH_SYSTEM_FONTS") || env_flag("VELLITH_SYSTEM_FONTS");
  s.home = env_string("HOME");
  return s;
}

bool zero_advance_run_enabled() {
  static const bool on = env_flag("VELLITH_PDF_ZERO_ADVANCE_RUN");
  return on;
}

WordGapParse parse_word_gap(std::string_view text) {
  std::string t = base::ascii_lower(trim(text));
  if (t == "auto" || t == "default" || t == "adaptive") return {WordGap{WordGap::Kind::Adaptive, 0}, {}};
  if (t == "legacy") return {WordGap{WordGap::Kind::Legacy, 0}, {}};
  double v = 0;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // std::from_chars accepts a minus but no plus, so one leading plus is stepped over here.
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  // The number must use up the whole text, so "1.5x" fails. from_chars also reads "inf" and "nan",
  // hence the finite test. 4 is accepted and 0 is not.
  if (!t.empty() && r.ec == std::errc() && r.ptr == e && std::isfinite(v) && v > 0 && v <= 4)
    return {WordGap{WordGap::Kind::Factor, v}, {}};
  return {std::nullopt, "pdf_word_gap must be legacy, adaptive, or a factor in (0, 4], got " + quote_value(text)};
}

WordGap word_gap_from_env() {
  auto v = env_string("VELLITH_PDF_WORD_GAP");
  if (!v) return WordGap{};
  // The raw value keeps its blanks for the message.
  auto raw = base::env("VELLITH_PDF_WORD_GAP");
  auto p = parse_word_gap(raw ? *raw : *v);
  if (p.value) return *p.value;
  // The variable is read again at every open, but a bad value is reported once per process.
  static std::once_flag once;
  std::call_once(
      once, [&] { std::fprintf(stderr, "vellith-pdf: VELLITH_PDF_WORD_GAP: %s; using adaptive\n", p.error.c_str()); });
  return WordGap{};
}

LoadResult load_pdf_bytes(const std::string& bytes, const std::optional<std::string>& password) {
  return load_pdf_bytes(std::make_shared<const std::string>(bytes), password);
}

LoadResult load_pdf_bytes(std::shared_ptr<const std::string> bytes, const std::optional<std::string>& password) {
  LoadResult r;
  if (!bytes) return r;
  r.doc = load_pdf_tolerant(bytes, password);
  if (r.doc) return r;
  // Tell a password problem from damage: qpdf reports a missing or wrong password as such.
  bool password_error = false;
  parse_pdf(bytes, password, &password_error);
  // A password was given, yet the failure was not reported as a password problem. If the file
  // opens without one and turns out to be encrypted, the given password is still named as the
  // cause.
  if (!password_error && password) {
    auto plain = parse_pdf(bytes, std::nullopt, &password_error);
    if (plain && plain->isEncrypted()) password_error = true;
  }
  r.error = password_error ? LoadError::Encrypted : LoadError::Unreadable;
  return r;
}

// Copies the bytes into shared ownership, so the caller's string may go away afterwards.
std::unique_ptr<PdfDocument> open_pdf_document(const std::string& bytes, const std::optional<std::string>& password) {
  return open_pdf_document(std::make_shared<const std::string>(bytes), password);
}

std::unique_ptr<PdfDocument> open_pdf_document(std::shared_ptr<const std::string> bytes,
                                               const std::optional<std::string>& password) {
  auto loaded = load_pdf_bytes(std::move(bytes), password);
  // Null stands for every kind of failure; a caller that needs the reason has to use
  // load_pdf_bytes.
  if (!loaded.doc) return nullptr;
  auto doc = std::make_unique<PdfDocument>();
  // Has to come before the page list, which may be built from the object model now held by the
  // document.
  doc->objects = std::move(*loaded.doc);
  // The loader read the page list while it looked for content; the document takes it.
  doc->pages = doc->objects.pages.ready() ? doc->objects.pages : PageList(*doc->objects.qpdf);
  doc->word_gap = word_gap_from_env();
  doc->keep_typography = env_flag("VELLITH_PDF_KEEP_TYPOGRAPHY");
  return doc;
}

namespace {

// Shares by the bytes' size and keyed digest: the key is drawn once per process, so no file can
// be made to pass for another. Entries hold the stores weakly; a store lives while a handle or a
// document holds it.
struct FontShareEntry {
  size_t size;
  uint64_t digest;
  std::weak_ptr<SharedFontStore> store;
};
struct FontShares {
  // Guards entries. The two key halves do not change after construction, so they are read without
  // the lock.
  std::mutex mu;
  std::vector<FontShareEntry> entries;
  uint64_t k0 = base::random_u64(), k1 = base::random_u64();
};
FontShares& font_shares() {
  static FontShares* shares = new FontShares();  // never destroyed: documents may outlive statics
  return *shares;
}

}  // namespace

std::shared_ptr<SharedFontStore> share_text_fonts(std::string_view bytes) {
  FontShares& s = font_shares();
  // Hashed before the lock is taken, so a large file does not hold up other threads.
  uint64_t digest = base::siphash13(bytes, s.k0, s.k1);
  std::lock_guard lock(s.mu);
  std::erase_if(s.entries, [](const FontShareEntry& e) { return e.store.expired(); });
  // lock() can still fail here if the last holder let go after the clean-up above; a new store is
  // then made and listed.
  for (const auto& e : s.entries)
    if (e.size == bytes.size() && e.digest == digest)
      if (auto store = e.store.lock()) return store;
  auto store = std::make_shared<SharedFontStore>();
  s.entries.push_back({bytes.size(), digest, store});
  return store;
}

SharedFontStore* document_font_store(PdfDocument& doc) {
  if (!doc.caches.shared_fonts_checked) {
    // Set before the search, so a miss is remembered too: a share made later is not picked up by
    // this document.
    doc.caches.shared_fonts_checked = true;
    const std::string* bytes = doc.objects.bytes.get();
    FontShares& s = font_shares();
    bool candidate = false;
    if (bytes) {
      std::lock_guard lock(s.mu);
      for (const auto& e : s.entries) candidate |= e.size == bytes->size() && !e.store.expired();
    }
    // Only a file of a shared size is hashed, so documents nobody shares cost nothing here.
    if (candidate) {
      uint64_t digest = base::siphash13(*bytes, s.k0, s.k1);
      // The lock was released during hashing, so the store may have expired since; the result then
      // stays null.
      std::lock_guard lock(s.mu);
      for (const auto& e : s.entries)
        if (e.size == bytes->size() && e.digest == digest)
          if (auto store = e.store.lock()) {
            doc.caches.shared_fonts = std::move(store);
            break;
          }
    }
  }
  return doc.caches.shared_fonts.get();
}

void bound_object_model(PdfDocument& doc) {
  // At most a few openings per pass through the document, so opening costs a small share of the
  // pass however large the file's cross-reference data; a model that warned (damage repaired on
  // the way) stays, since opening it again would repair it again.
  size_t every = doc.pages_per_object_model
                     ? doc.pages_per_object_model
                     : std::max(limits::kPagesPerObjectModel, doc.pages.size() / limits::kObjectModelOpensPerPass);
  // With a bound of 50, calls 1 to 50 keep the model and call 51 opens a new one. The count keeps
  // growing when the model stays.
  if (++doc.pages_read <= every || !doc.objects.bytes || doc.objects.qpdf->anyWarnings()) return;
  auto q = parse_pdf(doc.objects.bytes, doc.objects.password);
  if (!q) return;  // the bytes loaded once; should they not load again, the model stays
  // The page list is moved to the new model while the old one is still alive; the assignment to
  // qpdf below then frees the old one.
  doc.pages = doc.pages.with_objects(*q);
  doc.objects.pages = doc.pages;
  doc.objects.qpdf = std::move(q);
  // The page about to be read is the first one on the new model, so the count restarts at 1, not
  // 0.
  doc.pages_read = 1;
}

std::optional<PageRect> inherited_page_rect(QPDF& q, ObjId page, std::string_view key) {
  Obj cur = fetch(q, page);
  for (int budget = 0; budget < limits::kMaxInheritanceChain; ++budget) {
    if (!is_dict(cur)) return std::nullopt;
    Obj v = dict_get(cur, key);
    // The nearest array decides, even a malformed one: a wrong count or a non-finite number ends
    // the search instead of trying the parent.
    if (is_array(v)) {
      auto n = array_numbers_f32(v);
      if (n.size() != 4 || !std::all_of(n.begin(), n.end(), [](float f) { return std::isfinite(f); }))
        return std::nullopt;
      // The corners may come in any order: 612 792 0 0 becomes 0 0 612 792.
      return PageRect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
    }
    Obj parent = dict_get(cur, "Parent");
    if (!parent.isInitialized() || !parent.isIndirect()) return std::nullopt;
    cur = parent;
  }
  return std::nullopt;
}

PageRect page_box(QPDF& q, ObjId page) {
  PageRect box{0, 0, 612, 792};
  if (auto m = inherited_page_rect(q, page, "MediaBox"); m && m->x1 > m->x0 && m->y1 > m->y0) box = *m;
  if (auto c = inherited_page_rect(q, page, "CropBox")) {
    auto mx = [](float a, float b) { return (a >= b || std::isnan(b)) ? a : b; };
    auto mn = [](float a, float b) { return (a <= b || std::isnan(b)) ? a : b; };
    PageRect i{mx(c->x0, box.x0), mx(c->y0, box.y0), mn(c->x1, box.x1), mn(c->y1, box.y1)};
    // A crop of -10 -10 300 900 on the default page gives 0 0 300 792. A crop that misses the page
    // altogether is ignored.
    if (i.x0 < i.x1 && i.y0 < i.y1) box = i;
  }
  return box;
}

int page_rotation(QPDF& q, ObjId page) {
  Obj cur = fetch(q, page);
  for (int budget = 0; budget < limits::kMaxInheritanceChain; ++budget) {
    if (!is_dict(cur)) return 0;
    Obj r = dict_get(cur, "Rotate");
    // A value that is present but not a number ends the search with 0 rather than inheriting.
    if (is_present(r)) {
      auto v = object_number(r);
      if (!v) return 0;
      int64_t n = trunc_i64(*v) / 90;
      // Masking the two's complement value wraps negative and large turns: -90 gives -1, then 3,
      // so 270; 450 gives 5, then 1, so 90; 45 truncates to 0.
      return static_cast<int>((static_cast<uint64_t>(n) & 3) * 90);
    }
    Obj parent = dict_get(cur, "Parent");
    if (!parent.isInitialized() || !parent.isIndirect()) return 0;
    cur = parent;
  }
  return 0;
}

Obj page_resources(QPDF& q, ObjId page) {
  Obj cur = fetch(q, page);
  for (int budget = 0; budget < limits::kMaxInheritanceChain; ++budget) {
    if (!is_dict(cur)) return Obj::newNull();
    Obj r = dict_get(cur, "Resources");
    // A Resources entry that is not a dictionary is passed over and the parent is tried; an empty
    // dictionary ends the search.
    if (is_dict(r)) return r;
    Obj parent = dict_get(cur, "Parent");
    if (!parent.isInitialized() || !parent.isIndirect()) return Obj::newNull();
    cur = parent;
  }
  return Obj::newNull();
}

}  // namespace vellith::pdf
