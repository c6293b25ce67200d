// Test support: a PDF typeset by pdflatex at test time, its first page's words from the text
// layer and its page image from the renderer.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/process.h"
#include "vellith-pdf/render/render.h"
#include "vellith-pdf/text_layer.h"

namespace vellith::test {

struct TypesetPage {
  std::string pdf;
  std::vector<pdf::TextCell> words;
  float width = 0, height = 0;
  pdf::render::PageImage image;  // at `scale` px per point
};

// The error text, or "" with `out` filled.
inline std::string typeset_page(const std::filesystem::path& dir, const std::string& latex, double scale,
                                TypesetPage& out) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.tex") << latex;
  auto pdflatex = base::find_program("pdflatex");
  if (!pdflatex) return "pdflatex is not installed (texlive-latex-base)";
  base::ProcessOptions opts;
  opts.argv = {pdflatex->string(), "-interaction=nonstopmode", "-halt-on-error", "page.tex"};
  opts.cwd = dir;
  auto r = base::run_process(opts);
  if (!r || !r->status.success()) return "pdflatex failed: " + (r ? r->out : r.error());
  std::ifstream in(dir / "page.pdf", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  out.pdf = ss.str();
  auto doc = pdf::open_pdf_document(out.pdf, std::nullopt);
  if (!doc) return "the text layer cannot open the PDF";
  auto text = pdf::read_page_text(*doc, 0);
  out.words = text.words;
  out.width = text.width;
  out.height = text.height;
  auto rdoc = pdf::render::open_render_document(out.pdf);
  if (!rdoc) return "the renderer cannot open the PDF: " + rdoc.error();
  auto renderer = pdf::render::new_page_renderer(*rdoc, scale);
  auto img = pdf::render::rasterize_page_scaled(renderer, 0, scale, 20000);
  if (!img) return "the page does not render";
  out.image = std::move(*img);
  return "";
}

}  // namespace vellith::test
