#include "vellith/backend/djvu/djvu.h"

#include <libdjvu/ddjvuapi.h>
#include <libdjvu/miniexp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <variant>

#include <fmt/format.h>
#include <zlib.h>

#include "base/env.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/png_write.h"

namespace vellith {

namespace {

ConvertError fail(std::string text) { return ConvertError::parse(std::move(text)); }

// One open document with its own context; every wait drains the context's messages and keeps
// the last error text.
class Djvu {
 public:
  ~Djvu() {
    if (page_) ddjvu_page_release(page_);
    if (doc_) ddjvu_document_release(doc_);
    if (ctx_) ddjvu_context_release(ctx_);
  }

  std::expected<void, std::string> open(std::string_view bytes) {
    ctx_ = ddjvu_context_create("vellith");
    if (!ctx_) return std::unexpected(std::string("cannot create a decoding context"));
    // No cache and no file name: the data come from memory only, and an indirect document's
    // other files are never looked for.
    doc_ = ddjvu_document_create(ctx_, nullptr, FALSE);
    if (!doc_) return std::unexpected(std::string("cannot create a document"));
    std::size_t off = 0;
    while (off < bytes.size()) {
      std::size_t n = std::min<std::size_t>(bytes.size() - off, 1 << 20);
      ddjvu_stream_write(doc_, 0, bytes.data() + off, n);
      off += n;
    }
    ddjvu_stream_close(doc_, 0, FALSE);
    while (!ddjvu_document_decoding_done(doc_)) wait();
    drain();
    if (ddjvu_document_decoding_error(doc_))
      return std::unexpected(error_.empty() ? std::string("not a DjVu document") : error_);
    return {};
  }

  int pages() const { return ddjvu_document_get_pagenum(doc_); }

  std::expected<ddjvu_page_t*, std::string> page(int index) {
    if (page_) ddjvu_page_release(page_);
    error_.clear();
    page_ = ddjvu_page_create_by_pageno(doc_, index);
    if (!page_) return std::unexpected(std::string("cannot load the page"));
    while (!ddjvu_page_decoding_done(page_)) wait();
    drain();
    if (ddjvu_page_decoding_error(page_))
      return std::unexpected(error_.empty() ? std::string("page decoding failed") : error_);
    return page_;
  }

  // The page's text zones ("failed" and "stopped" are errors; nil is no text layer).
  std::expected<miniexp_t, std::string> text(int index) {
    miniexp_t r;
    error_.clear();
    while ((r = ddjvu_document_get_pagetext(doc_, index, nullptr)) == miniexp_dummy) wait();
    drain();
    if (miniexp_symbolp(r)) return std::unexpected(error_.empty() ? std::string(miniexp_to_name(r)) : error_);
    return r;
  }
  void release(miniexp_t e) { ddjvu_miniexp_release(doc_, e); }
  const std::string& last_error() const { return error_; }

 private:
  void wait() {
    ddjvu_message_wait(ctx_);
    drain();
  }
  void drain() {
    while (const ddjvu_message_t* m = ddjvu_message_peek(ctx_)) {
      if (m->m_any.tag == DDJVU_ERROR && m->m_error.message) error_ = m->m_error.message;
      ddjvu_message_pop(ctx_);
    }
  }

  ddjvu_context_t* ctx_ = nullptr;
  ddjvu_document_t* doc_ = nullptr;
  ddjvu_page_t* page_ = nullptr;
  std::string error_;
};

std::expected<std::pair<std::uint64_t, std::uint64_t>, ConvertError> pages_of(const DjvuPageRange& range,
                                                                              std::uint64_t n) {
  if (!range) return std::pair<std::uint64_t, std::uint64_t>{1, n};
  auto [first, last] = *range;
  if (first == 0 || first > last)
    return std::unexpected(
        fail(fmt::format("djvu: invalid page range {}-{} (pages are 1-based, first <= last)", first, last)));
  if (first > n)
    return std::unexpected(
        fail(fmt::format("djvu: page range {}-{} is outside the document ({} page(s))", first, last, n)));
  return std::pair{first, std::min(last, n)};
}

struct Zone {
  std::string kind;
  std::uint32_t x0, y0, x1, y1;  // display orientation, y from the top
};

struct Layer {
  std::string text;         // words, lines by "\n", paragraphs and larger zones by "\n\n"
  std::vector<Zone> zones;  // depth first, a zone before its children
};

using PlaceZone = std::function<Zone(std::string, int, int, int, int)>;

// Walks the zone tree, (kind xmin ymin xmax ymax child... | "text"), and returns the zone's text:
// words joined by spaces, lines by a line feed, paragraphs and larger zones by a blank line.
std::string walk(miniexp_t e, Layer& out, const PlaceZone& place, int depth) {
  if (!miniexp_consp(e) || depth > 64 || !miniexp_symbolp(miniexp_car(e))) return {};
  std::string kind = miniexp_to_name(miniexp_car(e));
  int v[4];
  miniexp_t p = miniexp_cdr(e);
  for (int& x : v) {
    if (!miniexp_numberp(miniexp_car(p))) return {};
    x = miniexp_to_int(miniexp_car(p));
    p = miniexp_cdr(p);
  }
  out.zones.push_back(place(kind, v[0], v[1], v[2], v[3]));
  std::string text;
  for (; miniexp_consp(p); p = miniexp_cdr(p)) {
    miniexp_t c = miniexp_car(p);
    std::string part, sep = "\n\n";
    if (miniexp_stringp(c)) {
      part = miniexp_to_str(c);
      sep = " ";
    } else if (miniexp_consp(c) && miniexp_symbolp(miniexp_car(c))) {
      std::string ck = miniexp_to_name(miniexp_car(c));
      sep = ck == "word" || ck == "char" ? (ck == "char" ? "" : " ") : ck == "line" ? "\n" : "\n\n";
      part = walk(c, out, place, depth + 1);
    }
    if (part.empty()) continue;
    if (!text.empty()) text += sep;
    text += part;
  }
  return text;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  base::utf8::for_each_code_point(s, [&](char32_t c, std::size_t at, std::size_t len) {
    if (base::is_unicode_space(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(at, len));
    }
  });
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

struct Paragraph {
  std::string text;
  std::uint64_t words = 0, lines = 0;
};

std::vector<Paragraph> paragraphs_of(std::string_view text) {
  std::vector<Paragraph> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto words = split_words(piece);
    if (!words.empty()) {
      Paragraph p;
      for (auto& w : words) p.text += (p.text.empty() ? "" : " ") + w;
      p.words = words.size();
      std::size_t ls = 0;
      while (ls <= piece.size()) {
        std::size_t le = piece.find('\n', ls);
        if (base::has_non_space(piece.substr(ls, le == std::string_view::npos ? std::string_view::npos : le - ls)))
          ++p.lines;
        if (le == std::string_view::npos) break;
        ls = le + 1;
      }
      out.push_back(std::move(p));
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

std::uint16_t grid(double v, double size) {
  if (size == 0) return 0;
  double g = std::round(v * 512 / size);
  if (!(g > 0)) return 0;
  return g > 510 ? 511 : std::uint16_t(g);
}

double points_per_pixel(int dpi) { return dpi == 0 ? 0.24 : 72.0 / dpi; }

// The PNG with a pHYs chunk after its header stating `dpi`, so the picture road counts the page
// in the same points as the text layer does (a picture without one counts 72 dpi).
std::string with_resolution(std::string png, double dpi) {
  constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;  // signature and the IHDR chunk
  if (png.size() < kAfterHeader || !(dpi > 0)) return png;
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  const std::uint32_t per_metre = std::uint32_t(std::lround(dpi / 0.0254));
  std::string body = "pHYs" + be32(per_metre) + be32(per_metre) + std::string(1, '\1');  // unit: metre
  const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
  png.insert(kAfterHeader, be32(9) + body + be32(crc));
  return png;
}

// The picture road numbers each picture page 1: the nodes of a DjVu page are moved to its own
// page number, inner nodes included.
void move_to_page(DocNode& n, std::uint64_t page) {
  std::visit(
      [page](auto& k) {
        if constexpr (requires { k.page_no; })
          if (k.page_no != 0) k.page_no = page;
        if constexpr (requires { *k.inner; }) move_to_page(*k.inner, page);
        if constexpr (requires { k.children.begin(); })
          for (auto& c : k.children) move_to_page(c, page);
        if constexpr (requires { k.nodes.begin(); })
          for (auto& c : k.nodes) move_to_page(c, page);
        if constexpr (requires { k.runs.begin(); })
          for (auto& run : k.runs)
            for (auto& box : run.boxes)
              if (box.page_no != 0) box.page_no = page;
      },
      n.kind);
}
}  // namespace

ReaderOutcome djvu_extract_text(const ConvertSource& source, const DjvuPageRange& range) {
  Djvu d;
  if (auto o = d.open(source.data()); !o) return std::unexpected(fail("djvu: " + o.error()));
  auto pr = pages_of(range, std::uint64_t(std::max(d.pages(), 0)));
  if (!pr) return std::unexpected(std::move(pr.error()));
  VellithDocument doc = new_document(source.name);
  for (std::uint64_t p = pr->first; p <= pr->second && pr->second > 0; ++p) {
    if (p != pr->first) push_node(doc, node::PageBreak{});
    auto page = d.page(int(p - 1));
    if (!page) return std::unexpected(fail(fmt::format("djvu: page {}: {}", p, page.error())));
    // Width and height as displayed: the decoder applies the page's own rotation.
    int dw = ddjvu_page_get_width(*page), dh = ddjvu_page_get_height(*page);
    ddjvu_page_rotation_t rot = ddjvu_page_get_rotation(*page);
    int sw = (rot == DDJVU_ROTATE_90 || rot == DDJVU_ROTATE_270) ? dh : dw;
    int sh = (rot == DDJVU_ROTATE_90 || rot == DDJVU_ROTATE_270) ? dw : dh;
    double f = points_per_pixel(ddjvu_page_get_resolution(*page));
    push_node(doc, node::PageInfo{p, float(dw * f), float(dh * f)});
    auto text = d.text(int(p - 1));
    if (!text) return std::unexpected(fail(fmt::format("djvu: page {} text layer: {}", p, text.error())));
    if (*text == miniexp_nil) continue;
    ddjvu_rect_t in{0, 0, unsigned(sw), unsigned(sh)}, outr{0, 0, unsigned(dw), unsigned(dh)};
    ddjvu_rectmapper_t* mapper = ddjvu_rectmapper_create(&in, &outr);
    ddjvu_rectmapper_modify(mapper, int(rot), 0, 0);
    Layer layer;
    layer.text = walk(
        *text, layer,
        [&](std::string kind, int x0, int y0, int x1, int y1) {
          ddjvu_rect_t r{std::min(x0, x1), std::min(y0, y1), unsigned(std::abs(x1 - x0)), unsigned(std::abs(y1 - y0))};
          ddjvu_map_rect(mapper, &r);
          // Text zones count y from the bottom; the grid counts it from the top.
          auto clamp = [](long v) { return std::uint32_t(std::max<long>(v, 0)); };
          return Zone{std::move(kind), clamp(r.x), clamp(long(dh) - long(r.y) - long(r.h)),
                      clamp(long(r.x) + long(r.w)), clamp(long(dh) - long(r.y))};
        },
        0);
    ddjvu_rectmapper_release(mapper);
    d.release(*text);
    auto paras = paragraphs_of(layer.text);
    // The finest zone level whose count matches the paragraphs places them.
    const std::vector<Zone>* level = nullptr;
    std::vector<Zone> chosen;
    for (auto [kind, count_of] : {std::pair{"word", 0}, std::pair{"line", 1}, std::pair{"para", 2}}) {
      std::uint64_t want = 0;
      for (const auto& q : paras) want += count_of == 0 ? q.words : count_of == 1 ? q.lines : 1;
      chosen.clear();
      for (const auto& z : layer.zones)
        if (z.kind == kind) chosen.push_back(z);
      if (!paras.empty() && !chosen.empty() && chosen.size() == want) {
        level = &chosen;
        for (std::size_t i = 0, at = 0; i < paras.size(); ++i) {
          std::uint64_t n = count_of == 0 ? paras[i].words : count_of == 1 ? paras[i].lines : 1;
          Zone box = chosen[at];
          for (std::uint64_t k = 1; k < n; ++k) {
            const Zone& z = chosen[at + k];
            box.x0 = std::min(box.x0, z.x0), box.y0 = std::min(box.y0, z.y0);
            box.x1 = std::max(box.x1, z.x1), box.y1 = std::max(box.y1, z.y1);
          }
          at += n;
          PackedBox packed = std::uint64_t(grid(box.x0, dw)) | (std::uint64_t(grid(box.y0, dh)) << 16) |
                             (std::uint64_t(grid(box.x1, dw)) << 32) | (std::uint64_t(grid(box.y1, dh)) << 48);
          push_node(doc, node::PagePlaced{DocNode(node::Paragraph{std::move(paras[i].text)}), packed});
        }
        break;
      }
    }
    if (!level)
      for (auto& q : paras) push_node(doc, node::Paragraph{std::move(q.text)});
  }
  return doc;
}

std::expected<std::vector<DjvuRenderedPage>, ConvertError> djvu_render_page(std::string_view bytes,
                                                                            const DjvuPageRange& range) {
  // Bounded, so a huge setting cannot ask for an unbounded pixmap.
  std::uint64_t box = base::env_u64("VELLITH_DJVU_RENDER_PX").value_or(2500);
  box = std::clamp<std::uint64_t>(box, 1, kMaxDjvuRenderPx);
  Djvu d;
  if (auto o = d.open(bytes); !o) return std::unexpected(fail("djvu: " + o.error()));
  auto pr = pages_of(range, std::uint64_t(std::max(d.pages(), 0)));
  if (!pr) return std::unexpected(std::move(pr.error()));
  std::vector<DjvuRenderedPage> out;
  for (std::uint64_t p = pr->first; p <= pr->second && pr->second > 0; ++p) {
    auto page = d.page(int(p - 1));
    if (!page) return std::unexpected(fail(fmt::format("djvu: page {}: {}", p, page.error())));
    double dw = ddjvu_page_get_width(*page), dh = ddjvu_page_get_height(*page);
    if (!(dw > 0) || !(dh > 0)) return std::unexpected(fail(fmt::format("djvu: rendering page {}: empty page", p)));
    double scale = std::min(double(box) / dw, double(box) / dh);
    unsigned w = unsigned(std::max(1.0, std::round(dw * scale))), h = unsigned(std::max(1.0, std::round(dh * scale)));
    ddjvu_rect_t rect{0, 0, w, h};
    ddjvu_format_t* fmt = ddjvu_format_create(DDJVU_FORMAT_RGB24, 0, nullptr);
    ddjvu_format_set_row_order(fmt, 1);
    ddjvu_format_set_y_direction(fmt, 1);
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    int ok =
        ddjvu_page_render(*page, DDJVU_RENDER_COLOR, &rect, &rect, fmt, w * 3, reinterpret_cast<char*>(rgb.data()));
    ddjvu_format_release(fmt);
    if (!ok)
      return std::unexpected(fail(fmt::format("djvu: rendering page {}: {}", p,
                                              d.last_error().empty() ? "nothing to render" : d.last_error())));
    auto png = encode_png_pixels(w, h, 3, rgb);
    if (!png) return std::unexpected(fail(fmt::format("djvu: encoding page {}: libpng failed", p)));
    const int dpi = ddjvu_page_get_resolution(*page);
    out.push_back({p, with_resolution(std::string(png->begin(), png->end()), 72.0 / points_per_pixel(dpi) * scale)});
  }
  return out;
}

namespace {
bool holds_text(const std::vector<DocNode>& nodes) {
  for (const auto& n : nodes) {
    if (n.get<node::Paragraph>()) return true;
    if (auto* placed = n.get<node::PagePlaced>(); placed && placed->inner->get<node::Paragraph>()) return true;
  }
  return false;
}
}  // namespace

ReaderOutcome convert_djvu(const ConvertOptions& options, const ConvertSource& source,
                           const DjvuPageConverter& convert_page) {
  auto text = djvu_extract_text(source, options.page_range);
  if (!text) return text;
  if (holds_text(text->nodes)) return text;
  if (options.text_layer_only == 1 || options.no_ocr) {
    std::fprintf(
        stderr,
        "vellith: warning: DjVu '%s' has no text layer and OCR is unavailable/disabled; the document is empty\n",
        source.name.c_str());
    return text;
  }
  auto pages = djvu_render_page(source.data(), options.page_range);
  if (!pages) return std::unexpected(std::move(pages.error()));
  VellithDocument doc = new_document(source.name);
  for (std::size_t i = 0; i < pages->size(); ++i) {
    if (i) push_node(doc, node::PageBreak{});
    auto one = convert_page((*pages)[i]);
    if (!one) return std::unexpected(std::move(one.error()));
    for (auto& n : one->nodes) {
      move_to_page(n, (*pages)[i].page);
      push_node(doc, std::move(n));
    }
    for (auto& entry : one->pages) {
      entry.page_no = (*pages)[i].page;
      doc.pages.push_back(entry);
    }
  }
  return doc;
}

ReaderOutcome convert_djvu(ReaderContext& c) {
  return convert_djvu(c.options, c.source, [&c](const DjvuRenderedPage& page) -> ReaderOutcome {
    if (!c.stages.pipeline_route) return std::unexpected(ConvertError::no_backend(InputFormat::djvu));
    ConvertSource img = c.source;
    img.bytes = std::make_shared<const Bytes>(page.png.begin(), page.png.end());
    img.format = InputFormat::image;
    // The range chose the DjVu pages; each picture is one page of its own.
    ConvertOptions page_options = c.options;
    page_options.page_range.reset();
    auto run = c.stages.pipeline_route(page_options, img, c.reporter, InputFormat::image);
    if (!run) return std::unexpected(pdf_parse_error("djvu", std::move(run.error())));
    return std::move(run->document);
  });
}

}  // namespace vellith
