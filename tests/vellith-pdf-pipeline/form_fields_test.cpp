// Form PDFs: the widgets a page carries (check boxes with their state, a filled-in text field),
// read from a form typeset by hyperref at test time and from hand-made objects, and the document
// the converter writes from them on the text-layer road: a form-area group holding selected and
// unselected check-box items and the field's value, the rest of the page outside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "vellith-core/json.h"
#include "vellith-pdf/doc/widgets.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/page_text.h"
#include "vellith-pdf/text/document.h"
#include "vellith/converter.h"

namespace pl = vellith::pdf::pipeline;
namespace fs = std::filesystem;
using vellith::pdf::FormWidget;

namespace {

const fs::path& tmp() {
  static const fs::path dir = [] {
    std::string tpl = (fs::temp_directory_path() / "form-pdf-XXXXXX").string();
    return fs::path(mkdtemp(tpl.data()));
  }();
  return dir;
}

// The check box before its label, as paper forms put it.
const char* kFormTex = R"(\documentclass{article}
\usepackage{hyperref}
\pagestyle{empty}
\def\LayoutCheckField#1#2{\leavevmode#2\ #1}
\begin{document}
\noindent Registration form\par\bigskip
\begin{Form}
\noindent\CheckBox[name=agree,checked=true,width=10pt,height=10pt]{I agree to the terms}\par\medskip
\noindent\CheckBox[name=news,width=10pt,height=10pt]{Send me the newsletter}\par\medskip
\noindent\TextField[name=fullname,value={Ada Lovelace},width=2in]{Full name:}\par
\end{Form}
\bigskip
\noindent Thank you for registering.\par
\end{document}
)";

// Empty when pdflatex (or the fonts hyperref's check marks need) is missing.
const std::string& form_pdf() {
  static const std::string pdf = [] {
    std::ofstream(tmp() / "form.tex") << kFormTex;
    base::ProcessOptions o;
    o.argv = {"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "form.tex"};
    o.cwd = tmp();
    auto r = base::run_process(o);
    if (!r || !r->status.success()) return std::string();
    std::ifstream in(tmp() / "form.pdf", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return pdf;
}

// A PDF from numbered object bodies (object 1 the catalog), with a correct cross-reference table.
std::string raw_pdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char buf[32];
  for (size_t o : offsets) {
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", o);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::vector<FormWidget> widgets_of(const std::string& pdf) {
  auto doc = vellith::pdf::open_pdf_document(pdf, std::nullopt);
  if (!doc || doc->pages.size() == 0) return {};
  return vellith::pdf::page_form_widgets(doc->qpdf(), doc->pages[0]);
}

TEST(FormWidgets, TheHyperrefFormsFieldsWithTheirStateAndValue) {
  if (form_pdf().empty()) GTEST_SKIP() << "pdflatex with hyperref and the ZapfDingbats metrics is not installed";
  auto w = widgets_of(form_pdf());
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].kind, FormWidget::Kind::Checkbox);
  EXPECT_EQ(w[0].name, "agree");
  EXPECT_TRUE(w[0].selected);
  EXPECT_EQ(w[1].kind, FormWidget::Kind::Checkbox);
  EXPECT_EQ(w[1].name, "news");
  EXPECT_FALSE(w[1].selected);
  EXPECT_EQ(w[2].kind, FormWidget::Kind::Text);
  EXPECT_EQ(w[2].name, "fullname");
  EXPECT_EQ(w[2].value, "Ada Lovelace");
  // Top-left page coordinates: the boxes go down the page in their order.
  EXPECT_LT(w[0].top, w[1].top);
  EXPECT_LT(w[1].top, w[2].top);
  EXPECT_NEAR(w[0].right - w[0].left, 10 + 2, 2.5);  // the box and its frame
}

// Hand-made objects: inherited type and value, a radio button, a push button, hidden and
// broken widgets left out, and a parent chain that loops ending instead of hanging.
TEST(FormWidgets, InheritanceKindsAndHostileObjects) {
  const std::string pdf = raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 12 0 R] "
      ">>",
      "<< /FT /Tx /T (person) /V (Grace) /Kids [5 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /Parent 4 0 R /T (first) /Rect [10 150 110 170] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 32768 /T (yes) /AS /On /Rect [10 120 20 130] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (send) /Rect [10 100 50 110] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (secret) /F 2 /Rect [10 80 20 90] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (broken) /Rect [10 80 20] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>",
      "<< /T (loop) /Parent 12 0 R >>",
      "<< /Type /Annot /Subtype /Widget /Parent 11 0 R /T (w) /Rect [30 30 40 40] /V /Off >>",
  });
  auto w = widgets_of(pdf);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].kind, FormWidget::Kind::Text);
  EXPECT_EQ(w[0].name, "person.first");
  EXPECT_EQ(w[0].value, "Grace");
  EXPECT_FLOAT_EQ(w[0].top, 30);
  EXPECT_FLOAT_EQ(w[0].bottom, 50);
  EXPECT_EQ(w[1].kind, FormWidget::Kind::Radio);
  EXPECT_TRUE(w[1].selected);
  EXPECT_EQ(w[2].kind, FormWidget::Kind::PushButton);
  EXPECT_EQ(w[3].kind, FormWidget::Kind::Other);
  EXPECT_FALSE(w[3].selected);
}

// Hostile pages: one choice widget named thousands of times over a shared value array of tens of
// thousands of strings, an annotation list naming a hundred thousand times a widget whose rectangle
// holds a hundred thousand numbers, and field kinds and flags of the wrong types. Each reads to a
// bounded result.
TEST(FormWidgets, HugeArraysAndBrokenKindsStayBounded) {
  auto repeat = [](const std::string& item, size_t n) {
    std::string out;
    out.reserve(item.size() * n);
    for (size_t i = 0; i < n; ++i) out += item;
    return out;
  };
  {
    const std::string pdf = raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + repeat("4 0 R ", 20000) + "6 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Ch /T (pick) /V 5 0 R /Rect [10 10 60 20] >>",
        "[" + repeat("(option) ", 50000) + "]",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (late) /V (x) /Rect [10 30 60 40] >>",
    });
    auto w = widgets_of(pdf);
    ASSERT_EQ(w.size(), 4096u);  // the per-page cap: the widget after the repeats is not reached
    for (const auto& x : {w.front(), w.back()}) {
      EXPECT_EQ(x.kind, FormWidget::Kind::Choice);
      EXPECT_EQ(x.name, "pick");
      EXPECT_LE(x.value.size(), 16u * 1024);
      EXPECT_TRUE(x.value.starts_with("option, option, ")) << x.value.substr(0, 40);
    }
  }
  {
    const std::string pdf = raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + repeat("4 0 R ", 100000) + "5 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (long rect) /Rect [" + repeat("1 ", 100000) + "] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (past the cap) /Rect [10 10 20 20] >>",
    });
    EXPECT_TRUE(widgets_of(pdf).empty());
  }
  {
    const std::string pdf = raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT (Btn) /T (type as a string) /Rect [10 10 20 20] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 32768.0 /T (flags as a real) /AS /Yes /Rect [30 10 40 20] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff -1 /T (every flag) /Rect [50 10 60 20] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T 12 /V [(a) 3 /N (b)] /Parent 7 /Rect [70 10 90 20] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (rect of names) /Rect [/a /b /c /d] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (sized rect) /Rect [10 10 10 20] >>",
    });
    auto w = widgets_of(pdf);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].kind, FormWidget::Kind::Other);
    EXPECT_EQ(w[1].kind, FormWidget::Kind::Checkbox);  // a real is no flag word
    EXPECT_TRUE(w[1].selected);
    EXPECT_EQ(w[2].kind, FormWidget::Kind::PushButton);
    EXPECT_EQ(w[3].kind, FormWidget::Kind::Text);
    EXPECT_EQ(w[3].name, "");
    EXPECT_EQ(w[3].value, "a, b");
  }
}

TEST(FormWidgets, FieldsJoinThePageTextOnce) {
  vellith::pdf::render::PageTextLayer layer;
  layer.checkbox_marks.push_back({10, 10, 20, 20, 0});  // the content draws this box itself
  std::vector<FormWidget> w(3);
  w[0].kind = FormWidget::Kind::Checkbox, w[0].left = 10.5f, w[0].top = 10, w[0].right = 20, w[0].bottom = 20.5f;
  w[0].selected = true;
  w[1].kind = FormWidget::Kind::Radio, w[1].left = 10, w[1].top = 40, w[1].right = 20, w[1].bottom = 50;
  w[1].selected = true;
  w[2].kind = FormWidget::Kind::Text, w[2].left = 60, w[2].top = 40, w[2].right = 160, w[2].bottom = 52;
  w[2].value = "Ada";
  pl::add_form_fields(layer, w);
  ASSERT_EQ(layer.form_field_boxes.size(), 3u);
  ASSERT_EQ(layer.checkbox_marks.size(), 2u);
  EXPECT_EQ(layer.checkbox_marks[1].selected, 1);
  EXPECT_FLOAT_EQ(layer.checkbox_marks[1].top, 40);
  ASSERT_EQ(layer.words.size(), 1u);
  EXPECT_EQ(layer.words[0].text, "Ada");
  EXPECT_EQ(layer.lines.size(), 1u);
}

const base::json::Value* resolve_ref(const base::json::Value& doc, const base::json::Value& ref) {
  std::string path = ref.find("$ref")->as_string();  // "#/texts/3"
  const auto slash = path.rfind('/');
  const std::string list = path.substr(2, slash - 2);
  const size_t index = std::stoul(path.substr(slash + 1));
  return &doc.find(list)->as_array().at(index);
}

TEST(FormPdf, TheTextLayerRoadWritesAFormAreaWithCheckBoxItems) {
  if (form_pdf().empty()) GTEST_SKIP() << "pdflatex with hyperref and the ZapfDingbats metrics is not installed";
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  const vellith::Converter converter(std::move(stages));
  vellith::ConvertOptions o = vellith::default_convert_options();
  o.text_layer_only = 1;
  auto r = vellith::convert_file(converter, vellith::file_bytes("form.pdf", form_pdf(), vellith::InputFormat::pdf), o);
  ASSERT_TRUE(r) << vellith::display(r.error());
  auto json = base::json::parse(vellith::document_to_json(r->document));
  ASSERT_TRUE(json);
  const base::json::Value* area = nullptr;
  for (const auto& g : json->find("groups")->as_array())
    if (g.find("label")->as_string() == "form_area") area = &g;
  ASSERT_TRUE(area) << "no form-area group";
  std::vector<std::pair<std::string, std::string>> inside;  // label, text
  for (const auto& child : area->find("children")->as_array()) {
    const auto* item = resolve_ref(*json, child);
    inside.emplace_back(item->find("label")->as_string(), item->find("text")->as_string());
  }
  ASSERT_GE(inside.size(), 3u);
  EXPECT_EQ(inside[0], (std::pair<std::string, std::string>{"checkbox_selected", "I agree to the terms"}));
  EXPECT_EQ(inside[1], (std::pair<std::string, std::string>{"checkbox_unselected", "Send me the newsletter"}));
  std::string rest;
  for (size_t i = 2; i < inside.size(); ++i) rest += inside[i].second + " ";
  EXPECT_NE(rest.find("Full name:"), std::string::npos) << rest;
  EXPECT_NE(rest.find("Ada Lovelace"), std::string::npos) << rest;
  // The title and the closing line stay outside the group, in the body around it.
  std::vector<std::string> body;
  for (const auto& child : json->find("body")->find("children")->as_array()) {
    const auto* item = resolve_ref(*json, child);
    if (const auto* t = item->find("text")) body.push_back(t->as_string());
    if (item->find("label")->as_string() == "form_area") body.push_back("<form>");
  }
  EXPECT_EQ(body, (std::vector<std::string>{"Registration form", "<form>", "Thank you for registering."}));
}

}  // namespace
